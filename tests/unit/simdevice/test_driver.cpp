// Driver interface of the simulated device: initialisation, devices,
// context stacks and the statuses of misuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "simdevice/cuda_driver.h"
#include "simdevice/test_api.h"

namespace {

using simdevice::test::DeviceSet;
using simdevice::test::DeviceSpec;

// One row of a status table. The call is stored as a function, so it runs when expectAll reaches
// the row and not while the table is being built.
struct Call {
    const char* what;
    std::function<CUresult()> call;
    CUresult expected;
};

// Runs the rows in order, so a row sees the effects of those before it. EXPECT_EQ lets the
// remaining rows run after a mismatch, and the label tells which one failed.
void expectAll(const std::vector<Call>& calls)
{
    for (const Call& c : calls) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
    }
}

// Builds two devices that differ in name, capability, memory and flags, so an answer taken from
// the wrong device is noticed. Fields not set here keep their defaults, such as capability 2.0 on
// the first device.
DeviceSet twoDevices()
{
    DeviceSet set;
    set.devices.resize(2);
    set.devices[0].name = "First";
    set.devices[0].totalMemory = 64 << 20;
    set.devices[1].name = "Second";
    set.devices[1].major = 1;
    set.devices[1].minor = 2;
    set.devices[1].totalMemory = 32 << 20;
    set.devices[1].canMapHostMemory = false;
    set.devices[1].gpuOverlap = false;
    return set;
}

// Configuring on both sides of a test drops contexts, allocations, call counts and the initialised
// state. Each test therefore starts before cuInit and has to call it, directly or through
// initAndCreate.
class Driver : public ::testing::Test {
protected:
    void SetUp() override { simdevice::test::configure(DeviceSet{}); }
    void TearDown() override { simdevice::test::configure(DeviceSet{}); }

    // Uses EXPECT_EQ because the ASSERT macros need a function returning void. If creation fails,
    // the caller may get a null context. On success the new context is current on the calling
    // thread.
    CUcontext initAndCreate(CUdevice device = 0)
    {
        EXPECT_EQ(cuInit(0), CUDA_SUCCESS);
        CUcontext context = nullptr;
        EXPECT_EQ(cuCtxCreate(&context, 0, device), CUDA_SUCCESS);
        return context;
    }
};

TEST_F(Driver, EveryCallBeforeInitIsRefused)
{
    int value = 0;
    size_t bytes = 0;
    char name[32];
    CUdevice device = 0;
    CUcontext context = nullptr;
    CUdeviceptr address = 0;
    // The arguments are valid, so the missing cuInit is the sole reason for refusal. The last row
    // differs: cuInit itself rejects non-zero flags with an invalid value status.
    expectAll({
        {"count", [&] { return cuDeviceGetCount(&value); }, CUDA_ERROR_NOT_INITIALIZED},
        {"get", [&] { return cuDeviceGet(&device, 0); }, CUDA_ERROR_NOT_INITIALIZED},
        {"capability", [&] { return cuDeviceComputeCapability(&value, &value, 0); }, CUDA_ERROR_NOT_INITIALIZED},
        {"total", [&] { return cuDeviceTotalMem(&bytes, 0); }, CUDA_ERROR_NOT_INITIALIZED},
        {"attribute", [&] { return cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_GPU_OVERLAP, 0); },
         CUDA_ERROR_NOT_INITIALIZED},
        {"name", [&] { return cuDeviceGetName(name, 32, 0); }, CUDA_ERROR_NOT_INITIALIZED},
        {"create", [&] { return cuCtxCreate(&context, 0, 0); }, CUDA_ERROR_NOT_INITIALIZED},
        {"current", [&] { return cuCtxGetCurrent(&context); }, CUDA_ERROR_NOT_INITIALIZED},
        {"pop", [&] { return cuCtxPopCurrent(&context); }, CUDA_ERROR_NOT_INITIALIZED},
        {"alloc", [&] { return cuMemAlloc(&address, 8); }, CUDA_ERROR_NOT_INITIALIZED},
        {"info", [&] { return cuMemGetInfo(&bytes, &bytes); }, CUDA_ERROR_NOT_INITIALIZED},
        {"init flags", [&] { return cuInit(1); }, CUDA_ERROR_INVALID_VALUE},
    });
    // The rejected cuInit(1) above does not prevent a proper start.
    EXPECT_EQ(cuInit(0), CUDA_SUCCESS);
    EXPECT_EQ(cuInit(0), CUDA_SUCCESS) << "a second cuInit is harmless";
}

TEST_F(Driver, MisuseAnswersTheDriverStatus)
{
    CUcontext context = initAndCreate();
    CUcontext destroyed = nullptr;
    // Created on top of the first context and destroyed at once, which leaves a dead handle to
    // test with and the first context current again.
    ASSERT_EQ(cuCtxCreate(&destroyed, 0, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxDestroy(destroyed), CUDA_SUCCESS);
    // A non-null handle that cuCtxCreate did not return; it is merely the address of a local
    // variable.
    CUcontext forged = reinterpret_cast<CUcontext>(&context);
    int value = 0;
    size_t bytes = 0;
    char name[8];
    CUdevice device = 0;
    CUdeviceptr address = 0;
    // The rows fall into three groups. Null pointers, zero sizes, unknown attributes and bad flags
    // give an invalid value; ordinals outside the set give an invalid device; dead or forged
    // handles give an invalid context. The default set has one device, so ordinal 1 is already out
    // of range.
    expectAll({
        {"count null", [&] { return cuDeviceGetCount(nullptr); }, CUDA_ERROR_INVALID_VALUE},
        {"get null", [&] { return cuDeviceGet(nullptr, 0); }, CUDA_ERROR_INVALID_VALUE},
        {"ordinal 1", [&] { return cuDeviceGet(&device, 1); }, CUDA_ERROR_INVALID_DEVICE},
        {"ordinal -1", [&] { return cuDeviceGet(&device, -1); }, CUDA_ERROR_INVALID_DEVICE},
        {"capability null", [&] { return cuDeviceComputeCapability(nullptr, &value, 0); },
         CUDA_ERROR_INVALID_VALUE},
        {"capability bad device", [&] { return cuDeviceComputeCapability(&value, &value, 7); },
         CUDA_ERROR_INVALID_DEVICE},
        {"total null", [&] { return cuDeviceTotalMem(nullptr, 0); }, CUDA_ERROR_INVALID_VALUE},
        {"total bad device", [&] { return cuDeviceTotalMem(&bytes, -3); }, CUDA_ERROR_INVALID_DEVICE},
        {"attribute null", [&] { return cuDeviceGetAttribute(nullptr, CU_DEVICE_ATTRIBUTE_WARP_SIZE, 0); },
         CUDA_ERROR_INVALID_VALUE},
        {"attribute unknown", [&] { return cuDeviceGetAttribute(&value, static_cast<CUdevice_attribute>(9999), 0); },
         CUDA_ERROR_INVALID_VALUE},
        {"attribute bad device", [&] { return cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_WARP_SIZE, 1); },
         CUDA_ERROR_INVALID_DEVICE},
        {"name null", [&] { return cuDeviceGetName(nullptr, 8, 0); }, CUDA_ERROR_INVALID_VALUE},
        {"name length 0", [&] { return cuDeviceGetName(name, 0, 0); }, CUDA_ERROR_INVALID_VALUE},
        {"name bad device", [&] { return cuDeviceGetName(name, 8, 2); }, CUDA_ERROR_INVALID_DEVICE},
        {"create null", [&] { return cuCtxCreate(nullptr, 0, 0); }, CUDA_ERROR_INVALID_VALUE},
        {"create bad device", [&] { CUcontext c; return cuCtxCreate(&c, 0, 1); }, CUDA_ERROR_INVALID_DEVICE},
        {"create bad flags", [&] { CUcontext c; return cuCtxCreate(&c, 0x100, 0); }, CUDA_ERROR_INVALID_VALUE},
        {"current null", [&] { return cuCtxGetCurrent(nullptr); }, CUDA_ERROR_INVALID_VALUE},
        {"push null", [&] { return cuCtxPushCurrent(nullptr); }, CUDA_ERROR_INVALID_VALUE},
        {"push destroyed", [&] { return cuCtxPushCurrent(destroyed); }, CUDA_ERROR_INVALID_CONTEXT},
        {"push forged", [&] { return cuCtxPushCurrent(forged); }, CUDA_ERROR_INVALID_CONTEXT},
        {"destroy null", [&] { return cuCtxDestroy(nullptr); }, CUDA_ERROR_INVALID_VALUE},
        {"destroy twice", [&] { return cuCtxDestroy(destroyed); }, CUDA_ERROR_INVALID_CONTEXT},
        {"destroy forged", [&] { return cuCtxDestroy(forged); }, CUDA_ERROR_INVALID_CONTEXT},
        {"alloc null", [&] { return cuMemAlloc(nullptr, 8); }, CUDA_ERROR_INVALID_VALUE},
        {"alloc zero bytes", [&] { return cuMemAlloc(&address, 0); }, CUDA_ERROR_INVALID_VALUE},
        {"info null", [&] { return cuMemGetInfo(nullptr, &bytes); }, CUDA_ERROR_INVALID_VALUE},
    });
    // The refused cuMemAlloc rows must not have left a block behind.
    EXPECT_TRUE(simdevice::test::liveAllocations().empty());
    CUcontext current = nullptr;
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, context) << "failed calls leave the stack alone";
}

TEST_F(Driver, DefaultDeviceDescribesASimulatedCapability20Device)
{
    simdevice::test::reset();
    initAndCreate();
    int count = 0;
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    EXPECT_EQ(count, 1);
    int major = 0, minor = 0;
    ASSERT_EQ(cuDeviceComputeCapability(&major, &minor, 0), CUDA_SUCCESS);
    // Joins the version into one number: major 2 and minor 0 give 20.
    EXPECT_EQ(major * 10 + minor, 20);
    size_t total = 0;
    ASSERT_EQ(cuDeviceTotalMem(&total, 0), CUDA_SUCCESS);
    EXPECT_EQ(total, size_t(4) << 30);
    char name[256];
    ASSERT_EQ(cuDeviceGetName(name, 256, 0), CUDA_SUCCESS);
    EXPECT_STREQ(name, "Zelvan Simulated Device (CPU)");
    // A buffer of 5 holds four characters and the terminator.
    ASSERT_EQ(cuDeviceGetName(name, 5, 0), CUDA_SUCCESS);
    EXPECT_STREQ(name, "Zelv") << "the name is cut to the buffer, terminated";
    // Attributes are kept as plain ints so that named constants and bare numbers share one table;
    // the loop casts them back for the call.
    struct {
        int attribute;
        int expected;
    } attributes[] = {{CU_DEVICE_ATTRIBUTE_GPU_OVERLAP, 1}, {CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY, 1},
                      {CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK, 1024}, {CU_DEVICE_ATTRIBUTE_WARP_SIZE, 32},
                      {CU_DEVICE_ATTRIBUTE_INTEGRATED, 0}, {2, 1024}, {4, 64}, {5, 65535}, {8, 48 * 1024},
                      {75, 2}, {76, 0}};
    for (const auto& a : attributes) {
        // None of the expected values is -1, so a call that reports success without writing its
        // result is caught.
        int value = -1;
        EXPECT_EQ(cuDeviceGetAttribute(&value, static_cast<CUdevice_attribute>(a.attribute), 0), CUDA_SUCCESS);
        EXPECT_EQ(value, a.expected) << "attribute " << a.attribute;
    }
}

TEST_F(Driver, TwoDevicesKeepTheirOwnDescriptionAndMemory)
{
    simdevice::test::configure(twoDevices());
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    int count = 0;
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    ASSERT_EQ(count, 2);
    // These arrays are indexed by device ordinal and must stay in the order used by twoDevices().
    // Capability 12 stands for version 1.2.
    const char* names[] = {"First", "Second"};
    int capabilities[] = {20, 12};
    // One array serves both the overlap and the host mapping checks, because twoDevices() turns
    // both off for the second device.
    int flags[] = {1, 0};
    for (int i = 0; i < 2; ++i) {
        CUdevice device = -1;
        ASSERT_EQ(cuDeviceGet(&device, i), CUDA_SUCCESS);
        char name[256];
        ASSERT_EQ(cuDeviceGetName(name, 256, device), CUDA_SUCCESS);
        EXPECT_STREQ(name, names[i]);
        int major = 0, minor = 0;
        ASSERT_EQ(cuDeviceComputeCapability(&major, &minor, device), CUDA_SUCCESS);
        EXPECT_EQ(major * 10 + minor, capabilities[i]);
        int overlap = -1, map = -1;
        ASSERT_EQ(cuDeviceGetAttribute(&overlap, CU_DEVICE_ATTRIBUTE_GPU_OVERLAP, device), CUDA_SUCCESS);
        ASSERT_EQ(cuDeviceGetAttribute(&map, CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY, device), CUDA_SUCCESS);
        EXPECT_EQ(overlap, flags[i]);
        EXPECT_EQ(map, flags[i]);
    }
    CUcontext first = nullptr, second = nullptr;
    ASSERT_EQ(cuCtxCreate(&first, 0, 0), CUDA_SUCCESS);
    CUdeviceptr block = 0;
    ASSERT_EQ(cuMemAlloc(&block, 1 << 20), CUDA_SUCCESS);
    // Creating this context makes it current, so the cuMemGetInfo below answers for device 1
    // although the block was allocated on device 0.
    ASSERT_EQ(cuCtxCreate(&second, 0, 1), CUDA_SUCCESS);
    size_t freeBytes = 0, total = 0;
    ASSERT_EQ(cuMemGetInfo(&freeBytes, &total), CUDA_SUCCESS);
    EXPECT_EQ(total, size_t(32) << 20);
    EXPECT_EQ(freeBytes, total) << "an allocation on device 0 does not use device 1";
    // Popping the second context makes the first current again, so the next query answers for
    // device 0. The popped handle is not needed, and null is accepted for it.
    ASSERT_EQ(cuCtxPopCurrent(nullptr), CUDA_SUCCESS);
    ASSERT_EQ(cuMemGetInfo(&freeBytes, &total), CUDA_SUCCESS);
    // Exactly the one block of 1 << 20 bytes is missing from the free memory of device 0.
    EXPECT_EQ(total - freeBytes, size_t(1) << 20);
}

TEST_F(Driver, ContextStackPushesAndPopsOnTheCallingThread)
{
    CUcontext a = initAndCreate();
    CUcontext b = nullptr;
    ASSERT_EQ(cuCtxCreate(&b, 0, 0), CUDA_SUCCESS);
    EXPECT_NE(a, b);
    CUcontext current = nullptr;
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, b) << "cuCtxCreate makes the new context current";
    // Repeated pushes need as many pops.
    ASSERT_EQ(cuCtxPushCurrent(a), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxPushCurrent(a), CUDA_SUCCESS);
    // From the bottom up the stack holds a and b from creation, then a twice from the pushes, so
    // the pops return a, a, b, a.
    CUcontext expected[] = {a, a, b, a};
    for (CUcontext e : expected) {
        CUcontext popped = nullptr;
        ASSERT_EQ(cuCtxPopCurrent(&popped), CUDA_SUCCESS);
        EXPECT_EQ(popped, e);
    }
    // With the stack empty, a pop is an error, but asking for the current context succeeds and
    // yields null. Calls that need a context, such as cuMemAlloc, are refused.
    EXPECT_EQ(cuCtxPopCurrent(&current), CUDA_ERROR_INVALID_CONTEXT);
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, nullptr);
    CUdeviceptr address = 0;
    EXPECT_EQ(cuMemAlloc(&address, 8), CUDA_ERROR_INVALID_CONTEXT);
}

TEST_F(Driver, AnotherThreadHasNoContextUntilItPushes)
{
    CUcontext context = initAndCreate();
    // Starts out non-null, so finding null afterwards proves that the worker's query wrote it.
    CUcontext seen = context;
    // Both statuses start at a value the checks below reject, so a worker that failed to store
    // them could not pass.
    CUresult allocBeforePush = CUDA_SUCCESS, allocAfterPush = CUDA_ERROR_UNKNOWN;
    // The worker only records results; the checks run on the main thread after the join, which
    // also makes the worker's writes visible there.
    std::thread worker([&] {
        cuCtxGetCurrent(&seen);
        CUdeviceptr address = 0;
        allocBeforePush = cuMemAlloc(&address, 64);
        cuCtxPushCurrent(context);
        allocAfterPush = cuMemAlloc(&address, 64);
        cuCtxPopCurrent(nullptr);
    });
    worker.join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(allocBeforePush, CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(allocAfterPush, CUDA_SUCCESS);
    CUcontext current = nullptr;
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, context) << "the worker's pop does not touch this thread's stack";
    // Only the allocation after the push succeeded. It belongs to the context and not to the
    // thread, so it outlives both the pop and the worker.
    auto live = simdevice::test::liveAllocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].context, static_cast<const void*>(context));
}

TEST_F(Driver, DestroyReleasesEveryAllocationOfTheContext)
{
    // The calls below build the stack doomed, survivor, doomed. The destroyed context thus sits
    // both on top and beneath the survivor, and both entries have to go.
    CUcontext doomed = initAndCreate();
    CUdeviceptr small = 0, large = 0;
    ASSERT_EQ(cuMemAlloc(&small, 100), CUDA_SUCCESS);
    ASSERT_EQ(cuMemAlloc(&large, 5 << 20), CUDA_SUCCESS);
    CUcontext survivor = nullptr;
    ASSERT_EQ(cuCtxCreate(&survivor, 0, 0), CUDA_SUCCESS);
    CUdeviceptr kept = 0;
    // Survivor is current here, so this block belongs to it and must outlast the destruction of
    // the other context on the same device.
    ASSERT_EQ(cuMemAlloc(&kept, 300), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxPushCurrent(doomed), CUDA_SUCCESS);

    ASSERT_EQ(cuCtxDestroy(doomed), CUDA_SUCCESS);
    auto live = simdevice::test::liveAllocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].address, reinterpret_cast<const void*>(kept));
    // Live bytes count the size asked for: 300, with no rounding.
    EXPECT_EQ(simdevice::test::liveBytes(), 300u);
    CUcontext current = nullptr;
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, survivor) << "every entry of the destroyed context left the stack";
    // Addresses from the destroyed context are no longer known, so neither freeing one nor copying
    // from one is accepted.
    EXPECT_EQ(cuMemFree(small), CUDA_ERROR_INVALID_VALUE);
    double host = 0;
    EXPECT_EQ(cuMemcpyDtoH(&host, large, sizeof host), CUDA_ERROR_INVALID_VALUE);
    size_t freeBytes = 0, total = 0;
    ASSERT_EQ(cuMemGetInfo(&freeBytes, &total), CUDA_SUCCESS);
    // The device's own accounting agrees: the 100 bytes and the 5 << 20 bytes came back, and only
    // the survivor's 300 remain in use.
    EXPECT_EQ(total - freeBytes, 300u);
}

TEST_F(Driver, ContextDestroyedOnAnotherThreadIsNoLongerUsable)
{
    CUcontext context = initAndCreate();
    // Used here first, so this thread knows it as live.
    CUdeviceptr address = 0;
    ASSERT_EQ(cuMemAlloc(&address, 8), CUDA_SUCCESS);
    // Joined in the same statement, so the destruction is complete before this thread tries the
    // context again.
    std::thread([context] { cuCtxDestroy(context); }).join();
    // The context was never popped on this thread, yet its destruction elsewhere must be noticed
    // here, at the next allocation as well as at a push.
    EXPECT_EQ(cuMemAlloc(&address, 8), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(cuCtxPushCurrent(context), CUDA_ERROR_INVALID_CONTEXT);
}

TEST_F(Driver, DeviceSetsWithoutDriverOrWithoutDevices)
{
    // Without a driver cuInit itself fails, and the calls after it behave as if it had not been
    // made.
    DeviceSet noDriver;
    noDriver.driverPresent = false;
    simdevice::test::configure(noDriver);
    int count = -1;
    EXPECT_EQ(cuInit(0), CUDA_ERROR_NO_DEVICE);
    EXPECT_EQ(cuDeviceGetCount(&count), CUDA_ERROR_NOT_INITIALIZED);

    // A driver without devices is a different case: cuInit succeeds and the count is 0, so even
    // ordinal 0 is out of range.
    DeviceSet empty;
    empty.devices.clear();
    simdevice::test::configure(empty);
    EXPECT_EQ(cuInit(0), CUDA_SUCCESS);
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    EXPECT_EQ(count, 0);
    CUdevice device = 0;
    EXPECT_EQ(cuDeviceGet(&device, 0), CUDA_ERROR_INVALID_DEVICE);
}

TEST_F(Driver, ConfigureForgetsContextsMemoryAndInitialisation)
{
    initAndCreate();
    CUdeviceptr address = 0;
    ASSERT_EQ(cuMemAlloc(&address, 4 << 20), CUDA_SUCCESS);
    // Reconfiguring while a context and its 4 << 20 byte block are still live must drop both
    // without an explicit destroy or free.
    simdevice::test::configure(DeviceSet{});
    EXPECT_TRUE(simdevice::test::liveAllocations().empty());
    CUcontext current = nullptr;
    EXPECT_EQ(cuCtxGetCurrent(&current), CUDA_ERROR_NOT_INITIALIZED);
    // Initialising again starts with an empty stack; the earlier context does not come back as
    // current.
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, nullptr);
}

TEST_F(Driver, InjectedFaultHitsExactlyTheNthCall)
{
    initAndCreate();
    // Faults and call counts go by entry point name, and calls written as cuMemAlloc are counted
    // under "cuMemAlloc_v2". The fault fires once, on the third call from here, so the fourth
    // succeeds again.
    simdevice::test::injectFault("cuMemAlloc_v2", 3, CUDA_ERROR_OUT_OF_MEMORY);
    std::vector<CUresult> results;
    for (int i = 0; i < 4; ++i) {
        CUdeviceptr address = 0;
        results.push_back(cuMemAlloc(&address, 16));
    }
    EXPECT_EQ(results, (std::vector<CUresult>{CUDA_SUCCESS, CUDA_SUCCESS, CUDA_ERROR_OUT_OF_MEMORY, CUDA_SUCCESS}));
    EXPECT_EQ(simdevice::test::liveAllocations().size(), 3u) << "the failed call did no work";
    // The call that was made to fail is counted as well, hence 4 calls against 3 live allocations.
    EXPECT_EQ(simdevice::test::callCount("cuMemAlloc_v2"), 4);

    // Counted from the request; cleared faults never fire.
    simdevice::test::injectFault("cuCtxDestroy_v2", 1, CUDA_ERROR_UNKNOWN);
    simdevice::test::injectFault("cuMemFree_v2", 1, CUDA_ERROR_INVALID_VALUE);
    simdevice::test::clearFaults();
    CUcontext current = nullptr;
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
    // This would be the first cuCtxDestroy since the request, so its success shows that the fault
    // was really cleared.
    EXPECT_EQ(cuCtxDestroy(current), CUDA_SUCCESS);

    // cuInit already ran in initAndCreate, yet 1 means the next call, because counting starts at
    // the request.
    simdevice::test::injectFault("cuInit", 1, CUDA_ERROR_NO_DEVICE);
    EXPECT_EQ(cuInit(0), CUDA_ERROR_NO_DEVICE);
    simdevice::test::configure(DeviceSet{});
    // configure() also sets the call counts back to zero.
    EXPECT_EQ(simdevice::test::callCount("cuInit"), 0);
}

TEST_F(Driver, FaultCountingIsExactAcrossThreads)
{
    initAndCreate();
    // Eight threads make 500 calls each, 4000 in all. Call 2500 lies within that total but beyond
    // what one thread makes alone, so the count has to be shared between threads.
    simdevice::test::injectFault("cuDeviceGetCount", 2500, CUDA_ERROR_UNKNOWN);
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The index is captured by value because the loop changes t while threads are running.
        // Each thread writes only its own element of failures, so no lock is needed.
        threads.emplace_back([t, &failures] {
            int count = 0;
            for (int i = 0; i < 500; ++i) {
                failures[t] += cuDeviceGetCount(&count) == CUDA_ERROR_UNKNOWN ? 1 : 0;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    int total = 0;
    for (int f : failures) {
        total += f;
    }
    // Which thread meets the fault depends on scheduling, so only the sum is checked: exactly one
    // call out of 4000 fails.
    EXPECT_EQ(total, 1);
    // An exact total shows that no increment was lost between threads.
    EXPECT_EQ(simdevice::test::callCount("cuDeviceGetCount"), 4000);
}

}  // namespace
