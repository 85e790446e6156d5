// Device memory of the simulated device: copies, range checks, accounting,
// out-of-memory and the reuse of large blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "memory.h"
#include "simdevice/cuda_driver.h"
#include "simdevice/test_api.h"

namespace {

using simdevice::test::DeviceSet;

// Drives the driver's allocate, copy and free calls against a simulated device and checks that its
// accounting is exact to the byte. The fixture configures a device and creates a context before
// each test, and used() turns the free-memory query into the number of bytes taken. Freed blocks
// can be kept and handed out again, so the reuse tests compare addresses and cachedBytes() as well
// as sizes.
constexpr size_t kMiB = size_t(1) << 20;

class Memory : public ::testing::Test {
protected:
    void SetUp() override { useDevice(size_t(4) << 30); }
    void TearDown() override { simdevice::test::configure(DeviceSet{}); }

    // Configures first, then initialises and creates the context, so the context belongs to the
    // device of the requested size. A test may call it again to swap the 4 GiB device from SetUp
    // for another.
    void useDevice(size_t totalMemory)
    {
        DeviceSet set;
        set.devices[0].totalMemory = totalMemory;
        simdevice::test::configure(set);
        ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
        CUcontext context = nullptr;
        ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
    }

    static size_t used()
    {
        size_t freeBytes = 0, total = 0;
        EXPECT_EQ(cuMemGetInfo(&freeBytes, &total), CUDA_SUCCESS);
        return total - freeBytes;
    }
};

TEST_F(Memory, BlocksAreAlignedAndHoldWhatIsCopiedIn)
{
    // The sizes include ones that are not multiples of the 64-byte alignment and lie on both sides
    // of 1 MiB.
    for (size_t bytes : {size_t(1), size_t(8), size_t(63), size_t(1000), kMiB - 8, kMiB, 3 * kMiB + 8}) {
        SCOPED_TRACE(bytes);
        CUdeviceptr block = 0;
        ASSERT_EQ(cuMemAlloc(&block, bytes), CUDA_SUCCESS);
        EXPECT_EQ(block % 64, 0u);
        std::vector<unsigned char> in(bytes), out(bytes, 0);
        // The pattern starts at the low byte of the size and wraps after 255, so 1000 bytes start
        // at 232. For size 1 the single byte is 1, which differs from the zero in out.
        std::iota(in.begin(), in.end(), static_cast<unsigned char>(bytes));
        ASSERT_EQ(cuMemcpyHtoD(block, in.data(), bytes), CUDA_SUCCESS);
        ASSERT_EQ(cuMemcpyDtoH(out.data(), block, bytes), CUDA_SUCCESS);
        EXPECT_EQ(in, out);
        EXPECT_EQ(used(), bytes);
        ASSERT_EQ(cuMemFree(block), CUDA_SUCCESS);
        EXPECT_EQ(used(), 0u);
    }
}

TEST_F(Memory, CopiesOutsideOneLiveBlockAreRefused)
{
    CUdeviceptr a = 0, b = 0, gone = 0;
    ASSERT_EQ(cuMemAlloc(&a, 256), CUDA_SUCCESS);
    ASSERT_EQ(cuMemAlloc(&b, 256), CUDA_SUCCESS);
    ASSERT_EQ(cuMemAlloc(&gone, 256), CUDA_SUCCESS);
    ASSERT_EQ(cuMemFree(gone), CUDA_SUCCESS);
    // The allocator may place the blocks in either order. Sorting them keeps upper - lower from
    // wrapping, as the addresses are unsigned.
    CUdeviceptr lower = a < b ? a : b;
    CUdeviceptr upper = a < b ? b : a;
    // Long enough for the widest finite range below, from the start of the lower block to the end
    // of the upper one, so the host side of that copy is valid and the device range alone decides.
    std::vector<unsigned char> host(upper - lower + 256, 7);
    // In the wrapping case a + 8 plus SIZE_MAX - 4 comes round to a + 3, which lies inside the
    // block. A check that merely compared that sum with the block's end would accept it.
    struct {
        const char* what;
        CUdeviceptr address;
        size_t bytes;
        CUresult expected;
    } cases[] = {
        {"whole block", a, 256, CUDA_SUCCESS},
        {"inner part", a + 8, 240, CUDA_SUCCESS},
        {"last byte", a + 255, 1, CUDA_SUCCESS},
        {"one byte past the end", a + 1, 256, CUDA_ERROR_INVALID_VALUE},
        {"starting before", a - 8, 16, CUDA_ERROR_INVALID_VALUE},
        {"spanning two blocks", lower, upper - lower + 256, CUDA_ERROR_INVALID_VALUE},
        {"freed block", gone, 8, CUDA_ERROR_INVALID_VALUE},
        {"address 0", 0, 8, CUDA_ERROR_INVALID_VALUE},
        {"host address", reinterpret_cast<CUdeviceptr>(host.data()), 8, CUDA_ERROR_INVALID_VALUE},
        {"length wrapping around", a + 8, SIZE_MAX - 4, CUDA_ERROR_INVALID_VALUE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cuMemcpyHtoD(c.address, host.data(), c.bytes), c.expected) << "to device: " << c.what;
        EXPECT_EQ(cuMemcpyDtoH(host.data(), c.address, c.bytes), c.expected) << "to host: " << c.what;
    }
    EXPECT_EQ(cuMemcpyHtoD(a, nullptr, 8), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuMemcpyDtoH(nullptr, a, 8), CUDA_ERROR_INVALID_VALUE);
    // Length 0 is accepted even at address 0, where the table above expects 8 bytes to be refused.
    EXPECT_EQ(cuMemcpyHtoD(0, host.data(), 0), CUDA_SUCCESS) << "an empty copy touches nothing";
}

TEST_F(Memory, BadFreesAreRefusedAndChangeNothing)
{
    CUdeviceptr block = 0;
    ASSERT_EQ(cuMemAlloc(&block, 512), CUDA_SUCCESS);
    double onStack = 0;
    // Only the start of a live block may be freed. block + 64 is as well aligned as a real start,
    // so it has to be refused by lookup and not by alignment.
    struct {
        const char* what;
        CUdeviceptr address;
    } cases[] = {{"address 0", 0},
                 {"inside the block", block + 64},
                 {"host memory", reinterpret_cast<CUdeviceptr>(&onStack)}};
    for (const auto& c : cases) {
        EXPECT_EQ(cuMemFree(c.address), CUDA_ERROR_INVALID_VALUE) << c.what;
    }
    EXPECT_EQ(used(), 512u);
    ASSERT_EQ(cuMemFree(block), CUDA_SUCCESS);
    EXPECT_EQ(cuMemFree(block), CUDA_ERROR_INVALID_VALUE) << "double free";
    EXPECT_EQ(used(), 0u);
}

TEST_F(Memory, SmallDeviceRunsOutOfMemoryExactlyAtItsSize)
{
    useDevice(kMiB);
    CUdeviceptr first = 0, second = 0;
    ASSERT_EQ(cuMemAlloc(&first, 600 * 1024), CUDA_SUCCESS);
    // 600 KiB are taken, so 424 KiB of the 1024 are left.
    EXPECT_EQ(cuMemAlloc(&second, 600 * 1024), CUDA_ERROR_OUT_OF_MEMORY);
    // Adding SIZE_MAX to the 614400 bytes in use would wrap to 614399, below the device's size, so
    // the comparison has to be made without that sum.
    EXPECT_EQ(cuMemAlloc(&second, SIZE_MAX), CUDA_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(cuMemAlloc(&second, kMiB - 600 * 1024), CUDA_SUCCESS) << "the rest still fits, to the byte";
    CUdeviceptr none = 0;
    EXPECT_EQ(cuMemAlloc(&none, 1), CUDA_ERROR_OUT_OF_MEMORY);
    // Only the two successful requests are listed; the refused ones leave no record.
    EXPECT_EQ(simdevice::test::liveAllocations().size(), 2u);
    ASSERT_EQ(cuMemFree(first), CUDA_SUCCESS);
    ASSERT_EQ(cuMemFree(second), CUDA_SUCCESS);
    EXPECT_EQ(cuMemAlloc(&first, kMiB), CUDA_SUCCESS) << "the whole device once all is freed";
}

TEST_F(Memory, LargeBlocksAreReusedWithExactAccounting)
{
    CUdeviceptr block = 0;
    ASSERT_EQ(cuMemAlloc(&block, 8 * kMiB), CUDA_SUCCESS);
    CUdeviceptr first = block;
    ASSERT_EQ(cuMemFree(block), CUDA_SUCCESS);
    EXPECT_EQ(used(), 0u);
    // The freed block no longer counts as used but stays mapped for reuse, so the two figures
    // differ by design.
    EXPECT_GE(simdevice::memory::cachedBytes(), 8 * kMiB);

    // A slightly smaller request takes the same mapped block.
    ASSERT_EQ(cuMemAlloc(&block, 7 * kMiB + 3), CUDA_SUCCESS);
    EXPECT_EQ(block, first);
    // The whole mapping leaves the cache even though the request is smaller, while used() counts
    // just the bytes asked for.
    EXPECT_EQ(simdevice::memory::cachedBytes(), 0u);
    EXPECT_EQ(used(), 7 * kMiB + 3);
    EXPECT_EQ(simdevice::test::liveBytes(), 7 * kMiB + 3);
    std::vector<char> host(16);
    // The copy would end at 7 MiB + 16, still inside the reused 8 MiB mapping but past the 7 MiB +
    // 3 requested.
    EXPECT_EQ(cuMemcpyHtoD(block + 7 * kMiB, host.data(), 16), CUDA_ERROR_INVALID_VALUE)
        << "the range is the requested size, not the mapping";

    // A much smaller one does not.
    CUdeviceptr other = 0;
    ASSERT_EQ(cuMemFree(block), CUDA_SUCCESS);
    ASSERT_EQ(cuMemAlloc(&other, 2 * kMiB), CUDA_SUCCESS);
    EXPECT_NE(other, first);
    ASSERT_EQ(cuMemFree(other), CUDA_SUCCESS);

    simdevice::test::configure(DeviceSet{});
    EXPECT_EQ(simdevice::memory::cachedBytes(), 0u) << "configure returns the cache to the system";
}

TEST_F(Memory, SmallBlocksAreReusedWithExactAccounting)
{
    CUdeviceptr block = 0;
    ASSERT_EQ(cuMemAlloc(&block, 1000), CUDA_SUCCESS);
    const CUdeviceptr first = block;
    ASSERT_EQ(cuMemFree(block), CUDA_SUCCESS);
    EXPECT_EQ(used(), 0u);
    EXPECT_EQ(simdevice::test::liveAllocations().size(), 0u);

    // A request of the same aligned size takes the released block back, and
    // is exactly as large as asked.
    ASSERT_EQ(cuMemAlloc(&block, 999), CUDA_SUCCESS);
    EXPECT_EQ(block, first);
    EXPECT_EQ(used(), 999u);
    std::vector<unsigned char> host(2, 7);
    // Two bytes from 998 end at 1000, one past the 999 requested, although the block held 1000
    // before. From 997 they end exactly at 999.
    EXPECT_EQ(cuMemcpyHtoD(block + 998, host.data(), 2), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuMemcpyHtoD(block + 997, host.data(), 2), CUDA_SUCCESS);

    // While it is live, another request gets a block of its own.
    CUdeviceptr other = 0;
    ASSERT_EQ(cuMemAlloc(&other, 1000), CUDA_SUCCESS);
    EXPECT_NE(other, block);
    // 999 + 1000, the requested sizes without rounding.
    EXPECT_EQ(used(), 1999u);
    ASSERT_EQ(cuMemFree(other), CUDA_SUCCESS);
    ASSERT_EQ(cuMemFree(block), CUDA_SUCCESS);
    EXPECT_EQ(cuMemFree(block), CUDA_ERROR_INVALID_VALUE) << "a kept block is not live";
    EXPECT_EQ(used(), 0u);
}

TEST_F(Memory, ReportNamesSizeOwnerAndOrigin)
{
    CUcontext context = nullptr;
    ASSERT_EQ(cuCtxGetCurrent(&context), CUDA_SUCCESS);
    CUdeviceptr block = 0;
    ASSERT_EQ(cuMemAlloc(&block, 24), CUDA_SUCCESS);
    auto live = simdevice::test::liveAllocations();
    // The context that SetUp created adds no entry of its own.
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].address, reinterpret_cast<const void*>(block));
    EXPECT_EQ(live[0].bytes, 24u);
    EXPECT_EQ(live[0].context, static_cast<const void*>(context));
    // The recorded name carries the _v2 suffix although the call above is written cuMemAlloc.
    EXPECT_EQ(live[0].origin, "cuMemAlloc_v2");
}

}  // namespace
