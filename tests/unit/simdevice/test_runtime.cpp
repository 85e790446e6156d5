// Runtime interface of the simulated device: implicit start and primary
// context, memory and copies, properties, versions and the pending error.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simdevice/cuda_driver.h"
#include "simdevice/cuda_runtime.h"
#include "simdevice/test_api.h"

namespace {

using simdevice::test::DeviceSet;
using simdevice::test::DeviceSpec;

// Exercises the simulated CUDA runtime through its public calls and checks results against what
// the test controls in simdevice::test report. The fixture installs a default DeviceSet before and
// after each test; tests needing another machine build a DeviceSet and pass it to configure before
// their first runtime call. Device set, live allocations, call counts and faults are process-wide
// state, while the pending error belongs to a thread. Several tests leave blocks allocated and
// still expect exact live counts, so they depend on configure starting afresh.
class Runtime : public ::testing::Test {
protected:
    void SetUp() override { simdevice::test::configure(DeviceSet{}); }
    // Puts the defaults back even when an ASSERT has left the test early, so a changed device set
    // does not outlive it.
    void TearDown() override { simdevice::test::configure(DeviceSet{}); }
};

TEST_F(Runtime, FirstCallStartsTheDriverOnAPrimaryContext)
{
    // No cuInit comes first on purpose: cuCtxGetCurrent below can succeed only because cudaMalloc
    // has initialised the driver. Querying the context before allocating would defeat the test.
    void* block = nullptr;
    ASSERT_EQ(cudaMalloc(&block, 100), cudaSuccess);
    CUcontext current = nullptr;
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS) << "the driver is initialised";
    ASSERT_NE(current, nullptr) << "the primary context is current";
    auto live = simdevice::test::liveAllocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].context, static_cast<const void*>(current));
    EXPECT_EQ(live[0].origin, "cudaMalloc");

    // The new thread has no context current until its own cudaMalloc binds one. If that call fails
    // the handle stays null and the comparison fails, since current is known to be non-null. The
    // join comes before the read, so the captured variable is not raced on.
    CUcontext seenByWorker = nullptr;
    std::thread([&] {
        void* other = nullptr;
        if (cudaMalloc(&other, 8) == cudaSuccess) {
            cuCtxGetCurrent(&seenByWorker);
        }
    }).join();
    EXPECT_EQ(seenByWorker, current) << "one primary context per device";
}

TEST_F(Runtime, UsesTheContextCurrentOnTheThread)
{
    // cuCtxCreate needs an initialised driver and makes the new context current on the calling
    // thread. The allocation that follows must therefore belong to it and not to a primary
    // context.
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    CUcontext own = nullptr;
    ASSERT_EQ(cuCtxCreate(&own, 0, 0), CUDA_SUCCESS);
    void* block = nullptr;
    ASSERT_EQ(cudaMalloc(&block, 16), cudaSuccess);
    ASSERT_EQ(simdevice::test::liveAllocations().size(), 1u);
    EXPECT_EQ(simdevice::test::liveAllocations()[0].context, static_cast<const void*>(own));
    // The block goes with its context, so the later cudaFree gets a pointer the runtime no longer
    // knows and must report an error.
    ASSERT_EQ(cuCtxDestroy(own), CUDA_SUCCESS);
    EXPECT_EQ(cudaFree(block), cudaErrorInvalidDevicePointer) << "destroying the context freed it";
}

TEST_F(Runtime, MallocAndFreeFollowTheRuntimeRules)
{
    // Starts as a non-null value so that the null seen after the zero-byte request must have been
    // written by cudaMalloc.
    void* block = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaMalloc(&block, 0), cudaSuccess);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaMalloc(nullptr, 8), cudaErrorInvalidValue);
    // Asks for 5 GiB, which has to exceed the memory of the default DeviceSpec; raising that
    // default to 5 GiB or more would break this expectation.
    EXPECT_EQ(cudaMalloc(&block, size_t(5) << 30), cudaErrorMemoryAllocation);
    ASSERT_EQ(cudaMalloc(&block, 64), cudaSuccess);
    // A pointer 8 bytes into the block is not a valid handle for it. The refusal must leave the
    // block allocated, because the next line frees it successfully, and only the free after that
    // fails as a repeat.
    EXPECT_EQ(cudaFree(static_cast<char*>(block) + 8), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaFree(block), cudaSuccess);
    EXPECT_EQ(cudaFree(block), cudaErrorInvalidDevicePointer);
    EXPECT_TRUE(simdevice::test::liveAllocations().empty());
}

TEST_F(Runtime, MemcpyKindsAndRangeChecks)
{
    double* device = nullptr;
    double* other = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), 4 * sizeof(double)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&other), 4 * sizeof(double)), cudaSuccess);
    double in[4] = {1, 2, 3, 4};
    double out[4] = {0, 0, 0, 0};
    double host[8] = {};
    const size_t all = sizeof in;
    // Rows run in order and feed each other: in goes to device, device to other, and other to out
    // and to the upper half of host. The range rows start one double late, so 32 bytes from offset
    // 8 would end at 40 in a 32-byte block.
    struct {
        const char* what;
        void* destination;
        const void* source;
        size_t bytes;
        // Held as int so that the table can carry 7 and -1, which name no copy direction; the cast
        // happens only at the call.
        int kind;
        cudaError_t expected;
    } cases[] = {
        {"to device", device, in, all, cudaMemcpyHostToDevice, cudaSuccess},
        {"device to device", other, device, all, cudaMemcpyDeviceToDevice, cudaSuccess},
        {"to host", out, other, all, cudaMemcpyDeviceToHost, cudaSuccess},
        {"host to host", host, in, all, cudaMemcpyHostToHost, cudaSuccess},
        {"default", host + 4, other, all, cudaMemcpyDefault, cudaSuccess},
        {"to device past the end", device + 1, in, all, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"from device past the end", out, device + 1, all, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"host pointer as device destination", host, in, all, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"host pointer as device source", out, in, all, cudaMemcpyDeviceToDevice, cudaErrorInvalidValue},
        {"null host", nullptr, device, all, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"bad direction", out, device, all, 7, cudaErrorInvalidMemcpyDirection},
        {"negative direction", out, device, all, -1, cudaErrorInvalidMemcpyDirection},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cudaMemcpy(c.destination, c.source, c.bytes, static_cast<cudaMemcpyKind>(c.kind)), c.expected)
            << c.what;
        // Reading also clears the error, so each row starts with none pending and a success row
        // really sees cudaSuccess.
        EXPECT_EQ(cudaGetLastError(), c.expected) << c.what;
    }
    // Checked after the failing rows, so a rejected copy that still wrote would show: reading from
    // device + 1 into out would make out[0] 2 instead of 1.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i], in[i]);
        EXPECT_EQ(host[i], in[i]);
        EXPECT_EQ(host[4 + i], in[i]);
    }
}

// Large copies are spread over workers; overlapping ones must still behave as
// memmove, and disjoint ones must move every byte.
TEST_F(Runtime, LargeDeviceCopiesMoveEveryElementAlsoWhenOverlapping)
{
    // 131072 doubles are 1 MiB, so this is 6 MiB plus 40 bytes; the 5 extra elements leave an
    // uneven tail when the copy is split.
    const std::size_t n = 6 * 131072 + 5;  // several MiB of doubles
    void* block = nullptr;
    ASSERT_EQ(cudaMalloc(&block, 2 * n * sizeof(double)), cudaSuccess);
    double* d = static_cast<double*>(block);
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = double(i);
    ASSERT_EQ(cudaMemcpy(d, values.data(), n * sizeof(double), cudaMemcpyHostToDevice), cudaSuccess);
    // Shift by one element inside the same allocation.
    ASSERT_EQ(cudaMemcpy(d + 1, d, n * sizeof(double), cudaMemcpyDeviceToDevice), cudaSuccess);
    // One element longer than the input, because the shifted data now fills d[1] to d[n] while
    // d[0] keeps its 0.0. A plain forward copy would read elements it had just overwritten and
    // spread that 0.0 along the block; a correct one gives back[i + 1] == i.
    std::vector<double> back(n + 1);
    ASSERT_EQ(cudaMemcpy(back.data(), d, (n + 1) * sizeof(double), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back[0], 0.0);
    EXPECT_TRUE(std::equal(values.begin(), values.end(), back.begin() + 1));
    EXPECT_EQ(cudaFree(block), cudaSuccess);
}

TEST_F(Runtime, PendingErrorIsKeptUntilReadPerThread)
{
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaFree(reinterpret_cast<void*>(64)), cudaErrorInvalidDevicePointer);
    int count = 0;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess) << "success leaves the pending error";
    // Begins as an error so that the cudaSuccess expected below must come from the other thread's
    // own, empty error slot.
    cudaError_t otherThread = cudaErrorUnknown;
    std::thread([&] { otherThread = cudaGetLastError(); }).join();
    EXPECT_EQ(otherThread, cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading clears it";

    // Leaves a fresh error pending, so that configure has something to clear.
    EXPECT_EQ(cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue);
    simdevice::test::configure(DeviceSet{});
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "configure clears it";
}

TEST_F(Runtime, PropertiesComeFromTheDeviceDescription)
{
    DeviceSet set;
    DeviceSpec d;
    d.name = "Props";
    d.major = 1;
    d.minor = 3;
    d.totalMemory = size_t(6) << 30;
    d.maxThreadsPerBlock = 512;
    d.maxThreadsDim[0] = 512; d.maxThreadsDim[1] = 256; d.maxThreadsDim[2] = 32;
    d.maxGridSize[0] = 1000; d.maxGridSize[1] = 2000; d.maxGridSize[2] = 1;
    d.sharedMemPerBlock = 16 * 1024;
    d.totalConstMem = 32 * 1024;
    d.regsPerBlock = 16384;
    d.warpSize = 16;
    d.memPitch = 1 << 20;
    d.textureAlignment = 256;
    d.multiProcessorCount = 7;
    d.clockRate = 1545000;
    d.gpuOverlap = false;
    d.kernelExecTimeout = true;
    d.integrated = true;
    d.canMapHostMemory = false;
    d.computeMode = 2;
    d.concurrentKernels = true;
    d.eccEnabled = true;
    // The described device sits at index 1 behind a default one, so a query that ignored its index
    // would return the wrong values.
    set.devices = {DeviceSpec{}, d};
    simdevice::test::configure(set);

    cudaDeviceProp p;
    // Filling with 0xff makes a field the call forgets read as -1 or a huge number, which also
    // exposes the fields expected to be 0.
    std::memset(&p, 0xff, sizeof p);
    ASSERT_EQ(cudaGetDeviceProperties(&p, 1), cudaSuccess);
    EXPECT_STREQ(p.name, "Props");
    EXPECT_EQ(p.totalGlobalMem, size_t(6442450944));
    EXPECT_EQ(p.major, 1);
    EXPECT_EQ(p.minor, 3);
    EXPECT_EQ(p.maxThreadsPerBlock, 512);
    EXPECT_EQ(p.maxThreadsDim[1], 256);
    EXPECT_EQ(p.maxThreadsDim[2], 32);
    EXPECT_EQ(p.maxGridSize[0], 1000);
    EXPECT_EQ(p.maxGridSize[2], 1);
    EXPECT_EQ(p.sharedMemPerBlock, 16u * 1024);
    EXPECT_EQ(p.totalConstMem, 32u * 1024);
    EXPECT_EQ(p.regsPerBlock, 16384);
    EXPECT_EQ(p.warpSize, 16);
    EXPECT_EQ(p.memPitch, size_t(1) << 20);
    EXPECT_EQ(p.textureAlignment, 256u);
    EXPECT_EQ(p.multiProcessorCount, 7);
    EXPECT_EQ(p.clockRate, 1545000);
    EXPECT_EQ(p.deviceOverlap, 0);
    EXPECT_EQ(p.kernelExecTimeoutEnabled, 1);
    EXPECT_EQ(p.integrated, 1);
    EXPECT_EQ(p.canMapHostMemory, 0);
    EXPECT_EQ(p.computeMode, 2);
    EXPECT_EQ(p.concurrentKernels, 1);
    EXPECT_EQ(p.ECCEnabled, 1);

    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 2);
    // With two devices the valid indices are 0 and 1, so 2 and -1 are the nearest values outside
    // the range.
    EXPECT_EQ(cudaGetDeviceProperties(&p, 2), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDeviceProperties(&p, -1), cudaErrorInvalidDevice);
}

TEST_F(Runtime, VersionsAndDeviceCountFollowTheDeviceSet)
{
    // Having no device and having no driver differ: without devices the count succeeds with 0 and
    // only calls that need a device fail, while without a driver the count itself fails. The last
    // row still lists one device, so its errors come from the driver alone.
    struct {
        const char* what;
        bool driver;
        int devices;
        cudaError_t countStatus;
        int count;
        int driverVersion;
        cudaError_t mallocStatus;
    } cases[] = {
        {"one device", true, 1, cudaSuccess, 1, 7050, cudaSuccess},
        {"no device", true, 0, cudaSuccess, 0, 7050, cudaErrorNoDevice},
        {"no driver", false, 1, cudaErrorInsufficientDriver, -1, 0, cudaErrorInsufficientDriver},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceSet set;
        set.driverPresent = c.driver;
        set.devices.resize(static_cast<size_t>(c.devices));
        set.driverVersion = 7050;
        set.runtimeVersion = 6050;
        simdevice::test::configure(set);
        // The -1 doubles as a marker: the "no driver" row expects it back, meaning a failed count
        // leaves the output untouched.
        int count = -1;
        EXPECT_EQ(cudaGetDeviceCount(&count), c.countStatus);
        EXPECT_EQ(count, c.count);
        int version = -1;
        // Succeeds in every row; a missing driver is reported as version 0, not as an error.
        EXPECT_EQ(cudaDriverGetVersion(&version), cudaSuccess);
        EXPECT_EQ(version, c.driverVersion);
        ASSERT_EQ(cudaRuntimeGetVersion(&version), cudaSuccess);
        EXPECT_EQ(version, 6050);
        void* block = nullptr;
        EXPECT_EQ(cudaMalloc(&block, 8), c.mallocStatus);
        EXPECT_EQ(cudaThreadSynchronize(), c.mallocStatus);
    }
    // A default set replaces the previous one entirely, so the version returns to 7000 and 7050
    // does not linger.
    simdevice::test::configure(DeviceSet{});
    int version = 0;
    ASSERT_EQ(cudaDriverGetVersion(&version), cudaSuccess);
    EXPECT_EQ(version, 7000);
}

TEST_F(Runtime, EveryStatusHasItsOwnText)
{
    const cudaError_t statuses[] = {
        cudaSuccess, cudaErrorMissingConfiguration, cudaErrorMemoryAllocation, cudaErrorInitializationError,
        cudaErrorLaunchFailure, cudaErrorPriorLaunchFailure, cudaErrorLaunchTimeout,
        cudaErrorLaunchOutOfResources, cudaErrorInvalidDeviceFunction, cudaErrorInvalidConfiguration,
        cudaErrorInvalidDevice, cudaErrorInvalidValue, cudaErrorInvalidPitchValue, cudaErrorInvalidSymbol,
        cudaErrorInvalidHostPointer, cudaErrorInvalidDevicePointer, cudaErrorInvalidMemcpyDirection,
        cudaErrorUnknown, cudaErrorInvalidResourceHandle, cudaErrorNotReady, cudaErrorInsufficientDriver,
        cudaErrorNoDevice, cudaErrorStartupFailure, cudaErrorApiFailureBase};
    // 12345 is in no row of the list, so this is the text for unknown codes. Keeping it as
    // std::string makes the later comparisons go by content, not by address.
    const std::string fallback = cudaGetErrorString(static_cast<cudaError_t>(12345));
    std::set<std::string> texts;
    for (cudaError_t s : statuses) {
        const char* text = cudaGetErrorString(s);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(text, fallback) << s;
        texts.insert(text);
    }
    // The set drops duplicates, so two statuses sharing a text would leave it smaller than the 24
    // listed.
    EXPECT_EQ(texts.size(), sizeof statuses / sizeof statuses[0]);
    EXPECT_EQ(std::string(cudaGetErrorString(cudaErrorInvalidValue)), "invalid argument");
    EXPECT_EQ(std::string(cudaGetErrorString(static_cast<cudaError_t>(-1))), fallback);
}

TEST_F(Runtime, InjectedFaultsFailTheCallAndBecomePending)
{
    // The number picks which call fails, counting from 1: the first cudaMalloc passes and the
    // second fails, while cudaThreadSynchronize fails at once.
    simdevice::test::injectFault("cudaMalloc", 2, cudaErrorMemoryAllocation);
    simdevice::test::injectFault("cudaThreadSynchronize", 1, cudaErrorLaunchFailure);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 8), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 8), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(simdevice::test::liveAllocations().size(), 1u);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaThreadSynchronize(), cudaErrorLaunchFailure);
    // The fault is spent after one hit, and this success does not wipe the launch failure still
    // pending from the call before.
    EXPECT_EQ(cudaThreadSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    // A call that fails by injection is counted too, hence 2 with only one block live.
    EXPECT_EQ(simdevice::test::callCount("cudaMalloc"), 2);
}

}  // namespace
