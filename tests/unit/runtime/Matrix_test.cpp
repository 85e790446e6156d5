/*
 * Checks the device memory behind a matrix against a simulated driver. The fixture brings up the
 * simulated device first and the runtime second, and matrices then come from the runtime's context
 * and queue. What a matrix reports is compared with what the simulator recorded: live allocations,
 * their bytes and the number of driver calls. Failures come either from a size the driver refuses
 * or from a status injected into a named driver call, which has to be done before the operation
 * under test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "SimDeviceTest.hxx"
#include "device_api.h"
#include "gpu_matrix.hxx"
#include "gpu_runtime.hxx"
#include "simdevice/test_api.h"

namespace sim = simdevice::test;

namespace {

using CudaMatrix = Matrix<ModeDefinition<0>, double>;

class MatrixBufferTest : public SimDeviceTest {
protected:
    void SetUp() override
    {
        SimDeviceTest::SetUp();
        ASSERT_EQ(gpuInit(0, 0), 0);
    }

    std::shared_ptr<CudaMatrix> create(int count, const double* hostData)
    {
        return getCudaContext()->createMatrix(getCudaQueue(), count, hostData);
    }

    // Reads device memory through the driver instead of getData, so an upload can be judged on its
    // own. The -1 fill makes doubles that were not copied visible. The check is EXPECT because
    // ASSERT returns without a value, which a function returning a vector cannot do.
    static std::vector<double> readRaw(CUdeviceptr address, std::size_t count)
    {
        std::vector<double> values(count, -1.0);
        EXPECT_EQ(cuMemcpyDtoH(values.data(), address, count * sizeof(double)), CUDA_SUCCESS);
        return values;
    }
};

// A complex 3 x 2 matrix: element k holds (k + 0.25, -k) as real, imaginary.
std::vector<double> complexThreeByTwo()
{
    std::vector<double> packed;
    for (int k = 0; k < 6; ++k) {
        packed.push_back(k + 0.25);
        packed.push_back(-k);
    }
    return packed;
}

TEST_F(MatrixBufferTest, HostDataIsCopiedDoubleForDouble)
{
    const std::vector<double> host = complexThreeByTwo();
    // The count is in doubles, not complex elements: 6 elements x 2 parts = 12 doubles, 12 x 8 =
    // 96 bytes.
    const auto matrix = create(12, host.data());
    EXPECT_EQ(matrix->getCount(), 12);
    const auto live = sim::liveAllocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].bytes, 96u);
    EXPECT_EQ(reinterpret_cast<CUdeviceptr>(live[0].address), matrix->getPtr());
    EXPECT_EQ(readRaw(matrix->getPtr(), 12), host);
    // Element (1, 1) is element 4: real part at double 8, imaginary at double 9.
    EXPECT_EQ(readRaw(matrix->getPtr() + 8 * sizeof(double), 2), (std::vector<double>{4.25, -4.0}));

    std::vector<double> back(12, 0.0);
    matrix->getData(back.data());
    EXPECT_EQ(back, host);
}

TEST_F(MatrixBufferTest, NullHostDataAllocatesOnly)
{
    const auto matrix = create(5, nullptr);
    EXPECT_NE(matrix->getPtr(), 0u);
    EXPECT_EQ(sim::liveBytes(), 40u);
    EXPECT_EQ(sim::callCount("cuMemcpyHtoD_v2"), 0);
}

TEST_F(MatrixBufferTest, CountZeroIsRefusedByTheDriver)
{
    try {
        create(0, nullptr);
        FAIL() << "no GpuError";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), CUDA_ERROR_INVALID_VALUE);
        EXPECT_STREQ(e.what(), "Cuda error : One or more of the parameters passed to the API call is not within an "
                               "acceptable range of values.\n");
    }
    EXPECT_TRUE(sim::liveAllocations().empty());
}

TEST_F(MatrixBufferTest, MoreThanTheDeviceHoldsIsOutOfMemory)
{
    ASSERT_EQ(gpuExit(), 0);
    sim::DeviceSpec small;
    // 1 << 20 is 1048576 bytes; the request below is 131072 + 1 = 131073 doubles, 1048584 bytes,
    // so it passes the device's total by one double.
    small.totalMemory = 1 << 20;
    useDevices({small});
    ASSERT_EQ(gpuInit(0, 0), 0);
    try {
        create((1 << 20) / 8 + 1, nullptr);
        FAIL() << "no GpuError";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), CUDA_ERROR_OUT_OF_MEMORY);
    }
    EXPECT_TRUE(sim::liveAllocations().empty());
}

TEST_F(MatrixBufferTest, FailedUploadReleasesTheBlock)
{
    const std::vector<double> host(4, 1.0);
    // The allocation succeeds and the copy after it fails. The caller gets no matrix to release,
    // so the block has to be freed before the exception leaves createMatrix.
    sim::injectFault("cuMemcpyHtoD_v2", 1, CUDA_ERROR_INVALID_VALUE);
    EXPECT_THROW(create(4, host.data()), GpuError);
    EXPECT_TRUE(sim::liveAllocations().empty());
}

TEST_F(MatrixBufferTest, FailedReadBackThrows)
{
    const std::vector<double> host(4, 1.0);
    const auto matrix = create(4, host.data());
    sim::injectFault("cuMemcpyDtoH_v2", 1, CUDA_ERROR_UNKNOWN);
    std::vector<double> back(4);
    try {
        matrix->getData(back.data());
        FAIL() << "no GpuError";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 999);
        EXPECT_STREQ(e.what(), "Cuda error : unknown internal error has occurred.\n");
    }
}

TEST_F(MatrixBufferTest, SetPtrFreesTheOldBlockExactlyOnce)
{
    auto matrix = create(3, nullptr);
    CUdeviceptr replacement = 0;
    ASSERT_EQ(cuMemAlloc(&replacement, 6 * sizeof(double)), CUDA_SUCCESS);

    matrix->setPtr(replacement);
    EXPECT_EQ(matrix->getPtr(), replacement);
    // The count stays at 3 although the new block has room for 6 doubles: setPtr does not touch
    // it.
    EXPECT_EQ(matrix->getCount(), 3);
    auto live = sim::liveAllocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(reinterpret_cast<CUdeviceptr>(live[0].address), replacement);
    EXPECT_EQ(sim::callCount("cuMemFree_v2"), 1);

    matrix.reset();
    EXPECT_TRUE(sim::liveAllocations().empty());
    EXPECT_EQ(sim::callCount("cuMemFree_v2"), 2);
}

TEST_F(MatrixBufferTest, FailedReleaseInSetPtrKeepsTheNewBlock)
{
    auto matrix = create(3, nullptr);
    CUdeviceptr replacement = 0;
    ASSERT_EQ(cuMemAlloc(&replacement, 6 * sizeof(double)), CUDA_SUCCESS);
    sim::injectFault("cuMemFree_v2", 1, CUDA_ERROR_INVALID_VALUE);
    // The new address is kept even though freeing the old one throws, so the matrix still owns the
    // replacement.
    EXPECT_THROW(matrix->setPtr(replacement), GpuError);
    EXPECT_EQ(matrix->getPtr(), replacement);
}

TEST_F(MatrixBufferTest, BlockLivesUntilTheLastOwnerLetsGo)
{
    auto first = create(2, nullptr);
    auto second = first;
    first.reset();
    EXPECT_EQ(sim::liveAllocations().size(), 1u);
    second.reset();
    EXPECT_TRUE(sim::liveAllocations().empty());
}

TEST_F(MatrixBufferTest, FailedReleaseInTheDestructorIsDropped)
{
    auto matrix = create(2, nullptr);
    sim::injectFault("cuMemFree_v2", 1, CUDA_ERROR_INVALID_VALUE);
    // An exception leaving a destructor would end the program, so the error is swallowed; the
    // count of 1 shows that the free was attempted once and not repeated.
    EXPECT_NO_THROW(matrix.reset());
    EXPECT_EQ(sim::callCount("cuMemFree_v2"), 1);
}

}  // namespace
