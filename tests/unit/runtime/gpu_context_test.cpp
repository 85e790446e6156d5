/*
 * Drives gpuInit, isGpuInit, gpuExit and the getters against simulated devices, and checks the
 * state they share: the library's context record and the driver context that is current on a
 * thread. The plain tests follow the normal life cycle. The parameterised ones pass bad ordinals
 * or make one driver call fail, then require that no context or allocation is left and that a
 * later gpuInit succeeds. Devices and faults are set up before the call under test, and faults are
 * cleared before the retry.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "SimDeviceTest.hxx"
#include "device_api.h"
#include "gpu_backend.h"
#include "gpu_runtime.hxx"
#include "simdevice/test_api.h"

namespace sim = simdevice::test;

namespace {

// Taken while the library loads, before any test has run gpuInit.
const Queue<ModeDefinition<0>> queueAtLoad = getCudaQueue();

using GpuContextTest = SimDeviceTest;

// Shared end state of a failed init, a failed exit and a normal exit. The EXPECT forms let all
// three checks run, so one failure shows the complete picture.
void expectUninitialised()
{
    EXPECT_EQ(isGpuInit(), 0);
    EXPECT_EQ(getCudaContext(), nullptr);
    EXPECT_TRUE(sim::liveAllocations().empty());
}

// The driver keeps the current context per thread, so the answer holds for the caller alone.
// Starting from null gives a defined result if the query fails.
CUcontext currentOnThisThread()
{
    CUcontext current = nullptr;
    cuCtxGetCurrent(&current);
    return current;
}

// Reads the copy taken at load time instead of calling getCudaQueue, so the result does not depend
// on which tests ran earlier.
TEST(GpuContextAtLoad, QueueIsZeroBeforeTheFirstInit)
{
    EXPECT_EQ(queueAtLoad.cuContext, nullptr);
    EXPECT_EQ(queueAtLoad.device, 0);
}

TEST_F(GpuContextTest, InitOnOneDeviceDescribesIt)
{
    sim::DeviceSpec spec = device("Zelvan Test Device", 2, 0);
    spec.totalMemory = std::size_t(3) << 30;
    // The two flags are set to opposite values, so reading one attribute in place of the other is
    // noticed.
    spec.gpuOverlap = false;
    spec.canMapHostMemory = true;
    useDevices({spec});

    ASSERT_EQ(gpuInit(0, 0), 0);
    EXPECT_EQ(isGpuInit(), 1);
    EXPECT_EQ(gpuWhatGpuUsed(), 0);
    EXPECT_EQ(gpuWhatPlatformUsed(), 0);
    EXPECT_EQ(gpuWhatGpuName(), "Zelvan Test Device");

    const Context<ModeDefinition<0>>* context = getCudaContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->deviceList.size(), 1u);
    const auto& record = *context->deviceList[0];
    // The current device must be the very record in the list, not a copy of it.
    EXPECT_EQ(context->currentDevice, &record);
    EXPECT_EQ(record.computeMajor, 2);
    EXPECT_EQ(record.computeMinor, 0);
    EXPECT_EQ(record.totalMemory, std::uint64_t(3) << 30);
    EXPECT_FALSE(record.gpuOverlap);
    EXPECT_TRUE(record.canMapHostMemory);
    EXPECT_NE(context->cuContext, nullptr);
    EXPECT_TRUE(context->moduleMap.empty());

    // The queue has to carry the same driver context and device handle as the context record, so
    // work sent through either reaches the same device.
    const Queue<ModeDefinition<0>> queue = getCudaQueue();
    EXPECT_EQ(queue.cuContext, context->cuContext);
    EXPECT_EQ(queue.device, record.handle);
    // The backend switch does not depend on the GPU state.
    EXPECT_EQ(with_cuda(), 1);
    EXPECT_EQ(with_opencl(), 0);
}

TEST_F(GpuContextTest, InitOnTheSecondOfTwoDevices)
{
    useDevices({device("First", 2, 0), device("Second", 1, 3)});
    // Ordinal and platform differ, so exchanging the two arguments would fail the checks below.
    ASSERT_EQ(gpuInit(1, 4), 0);
    EXPECT_EQ(gpuWhatGpuUsed(), 1);
    EXPECT_EQ(gpuWhatPlatformUsed(), 4);
    EXPECT_EQ(gpuWhatGpuName(), "Second");
    const Context<ModeDefinition<0>>* context = getCudaContext();
    ASSERT_EQ(context->deviceList.size(), 2u);
    EXPECT_EQ(context->deviceList[0]->deviceName, "First");
    EXPECT_EQ(context->currentDevice, context->deviceList[1].get());
    EXPECT_EQ(context->currentDevice->computeMinor, 3);
}

struct OrdinalCase {
    int deviceCount;
    int ordinal;
};

std::ostream& operator<<(std::ostream& out, const OrdinalCase& c)
{
    return out << c.deviceCount << " devices, ordinal " << c.ordinal;
}

class WrongOrdinal : public SimDeviceTest, public ::testing::WithParamInterface<OrdinalCase> {
};

// A bad ordinal is reported by the return value 1, not by an exception, and must be rejected
// before a driver context is created. The last call shows that the refusal does not block a valid
// init.
TEST_P(WrongOrdinal, ReturnsOneAndStaysUninitialised)
{
    // Builds the requested number of default devices; only their count matters here.
    useDevices(std::vector<sim::DeviceSpec>(GetParam().deviceCount));
    EXPECT_EQ(gpuInit(GetParam().ordinal, 0), 1);
    expectUninitialised();
    EXPECT_EQ(sim::callCount("cuCtxCreate_v2"), 0);
    EXPECT_EQ(gpuInit(0, 0), 0);
}

// Covers the first ordinal past the end, the one just below zero and the smallest int, for which a
// check of the upper bound alone would not do.
INSTANTIATE_TEST_SUITE_P(Ordinals, WrongOrdinal,
                         ::testing::Values(OrdinalCase{1, 1}, OrdinalCase{1, -1}, OrdinalCase{2, 2},
                                           OrdinalCase{2, -1}, OrdinalCase{2, -2147483647 - 1}));

// The call counts fix the order: the driver is initialised first, then the platform is checked,
// and the devices are not counted if that check fails.
TEST_F(GpuContextTest, NegativePlatformFailsAfterDriverInit)
{
    try {
        gpuInit(0, -1);
        FAIL() << "no GpuError";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 999);
        EXPECT_STREQ(e.what(), "Initialization failed : Wrong platform ID.\n");
    }
    EXPECT_EQ(sim::callCount("cuInit"), 1);
    EXPECT_EQ(sim::callCount("cuDeviceGetCount"), 0);
    expectUninitialised();
}

TEST_F(GpuContextTest, AnyNonNegativePlatformIsReportedBack)
{
    ASSERT_EQ(gpuInit(0, 7), 0);
    EXPECT_EQ(gpuWhatPlatformUsed(), 7);
}

// -1 means that there is no device to ask, which keeps it apart from the answer 0 for a device
// without double precision.
TEST_F(GpuContextTest, DoubleCapabilityNeedsInit)
{
    EXPECT_EQ(gpuDoubleCapability(), -1);
}

struct CapabilityCase {
    int major;
    int minor;
    int expected;
};

std::ostream& operator<<(std::ostream& out, const CapabilityCase& c)
{
    return out << "cc " << c.major << "." << c.minor;
}

class DoubleCapability : public SimDeviceTest, public ::testing::WithParamInterface<CapabilityCase> {
};

TEST_P(DoubleCapability, FollowsComputeCapabilityOfTheDeviceInUse)
{
    // The other device has the opposite answer, so the ordinal in use matters.
    const CapabilityCase& c = GetParam();
    // For 1.3, where 1 is expected, the other device is 1.0; for 1.2, where 0 is expected, it is
    // 2.0. Reading device 0 by mistake would therefore give the wrong answer in each case.
    useDevices({device("Other", c.expected == 1 ? 1 : 2, 0), device("In use", c.major, c.minor)});
    ASSERT_EQ(gpuInit(1, 0), 0);
    EXPECT_EQ(gpuDoubleCapability(), c.expected);
}

// The limit lies between 1.2 and 1.3. The 2.0 row guards against comparing the minor number alone,
// which would reject it.
INSTANTIATE_TEST_SUITE_P(Capabilities, DoubleCapability,
                         ::testing::Values(CapabilityCase{1, 0, 0}, CapabilityCase{1, 2, 0}, CapabilityCase{1, 3, 1},
                                           CapabilityCase{2, 0, 1}, CapabilityCase{3, 5, 1}));

// Exit without init must succeed, since the fixture's TearDown calls gpuExit after tests that
// never initialised or have already exited.
TEST_F(GpuContextTest, ExitWhenUninitialisedOnlyShutsCublasDown)
{
    EXPECT_EQ(gpuExit(), 0);
    EXPECT_EQ(sim::callCount("cublasShutdown"), 1);
    EXPECT_EQ(sim::callCount("cuCtxDestroy_v2"), 0);
    expectUninitialised();
}

TEST_F(GpuContextTest, ExitReleasesTheContext)
{
    ASSERT_EQ(gpuInit(0, 0), 0);
    EXPECT_EQ(gpuExit(), 0);
    EXPECT_EQ(sim::callCount("cuCtxDestroy_v2"), 1);
    expectUninitialised();
    // A second init must work after exit, so exit may not leave a stale record that makes the
    // library look initialised.
    EXPECT_EQ(gpuInit(0, 0), 0);
    EXPECT_EQ(isGpuInit(), 1);
}

TEST_F(GpuContextTest, IsGpuInitMakesTheContextCurrentOnTheCallingThread)
{
    EXPECT_EQ(isGpuInit(), 0);
    ASSERT_EQ(gpuInit(0, 0), 0);
    const CUcontext context = getCudaContext()->cuContext;
    CUcontext popped = nullptr;
    // Takes the context off this thread while the library still holds it, so the next isGpuInit
    // has to make it current again.
    cuCtxPopCurrent(&popped);
    EXPECT_EQ(popped, context);
    EXPECT_EQ(isGpuInit(), 1);
    EXPECT_EQ(currentOnThisThread(), context);

    // A new thread starts with no current context, so the worker sees this one only if isGpuInit
    // binds it there. The results are read after join, which orders the worker's writes before the
    // checks.
    CUcontext seenByWorker = nullptr;
    int workerAnswer = -1;
    std::thread worker([&] {
        workerAnswer = isGpuInit();
        seenByWorker = currentOnThisThread();
    });
    worker.join();
    EXPECT_EQ(workerAnswer, 1);
    EXPECT_EQ(seenByWorker, context);
}

// One failing driver call. The nthCall field counts from 1, and the status is both the value
// injected and the id expected in the GpuError.
struct FaultCase {
    const char* entryPoint;
    int nthCall;
    int status;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c)
{
    return out << c.entryPoint << " call " << c.nthCall << " status " << c.status;
}

// These texts match the kind 0 entries of the checkGpuStatus tests, so a change of wording there
// has to be repeated here.
const char* const invalidValue =
    "Cuda error : One or more of the parameters passed to the API call is not within an acceptable range of values.\n";
const char* const outOfMemory =
    "Cuda error : The API call failed because it was unable to allocate enough memory to perform the requested "
    "operation.\n";
const char* const notInitialised =
    "Cuda error : CUDA driver has not been initialized with cuInit() or that initialization has failed.\n";
const char* const noDevice = "Cuda error : no CUDA-capable devices were detected by the installed CUDA driver.\n";
const char* const invalidDevice =
    "Cuda error : the device ordinal supplied by the user does not correspond to a valid CUDA device.\n";
const char* const invalidContext = "Cuda error : there is no context bound to the current thread.\n";
const char* const unknown = "Cuda error : unknown internal error has occurred.\n";

class InitFault : public SimDeviceTest, public ::testing::WithParamInterface<FaultCase> {
};

// Checks the clean-up on each failing step of init: the library record, the allocations and the
// current context must all be gone.
TEST_P(InitFault, ThrowsTheDriverStatusAndLeavesNothingBehind)
{
    // Two devices, so that faults in the second device's queries are reached too.
    useDevices({device("First", 2, 0), device("Second", 2, 0)});
    const FaultCase& c = GetParam();
    sim::injectFault(c.entryPoint, c.nthCall, c.status);
    try {
        gpuInit(0, 0);
        FAIL() << "no GpuError";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), c.status);
        EXPECT_STREQ(e.what(), c.message);
    }
    expectUninitialised();
    EXPECT_EQ(currentOnThisThread(), nullptr);
    sim::clearFaults();
    ASSERT_EQ(gpuInit(0, 0), 0);
    // Exactly two records: a device list kept from the failed attempt would make the retry end
    // with more.
    EXPECT_EQ(getCudaContext()->deviceList.size(), 2u);
}

// A second call of a per-device query belongs to the second device, after the first one has
// already been recorded. The fault on the fourth cuDeviceGetAttribute call requires init to make
// at least four of them for two devices.
INSTANTIATE_TEST_SUITE_P(
    DriverCalls, InitFault,
    ::testing::Values(FaultCase{"cuInit", 1, 3, notInitialised}, FaultCase{"cuInit", 1, 100, noDevice},
                      FaultCase{"cuDeviceGetCount", 1, 999, unknown},
                      FaultCase{"cuDeviceGet", 1, 101, invalidDevice}, FaultCase{"cuDeviceGet", 2, 101, invalidDevice},
                      FaultCase{"cuDeviceComputeCapability", 1, 101, invalidDevice},
                      FaultCase{"cuDeviceComputeCapability", 2, 1, invalidValue},
                      FaultCase{"cuDeviceTotalMem_v2", 1, 1, invalidValue},
                      FaultCase{"cuDeviceTotalMem_v2", 2, 101, invalidDevice},
                      FaultCase{"cuDeviceGetAttribute", 1, 1, invalidValue},
                      FaultCase{"cuDeviceGetAttribute", 2, 1, invalidValue},
                      FaultCase{"cuDeviceGetAttribute", 4, 999, unknown},
                      FaultCase{"cuDeviceGetName", 1, 1, invalidValue},
                      FaultCase{"cuDeviceGetName", 2, 3, notInitialised},
                      FaultCase{"cuCtxCreate_v2", 1, 2, outOfMemory}, FaultCase{"cuCtxCreate_v2", 1, 101, invalidDevice},
                      FaultCase{"cuCtxCreate_v2", 1, 999, unknown}));

class DestroyFault : public SimDeviceTest, public ::testing::WithParamInterface<FaultCase> {
};

// Even when the driver refuses to destroy the context, the library must forget it and report the
// error, so that a new init can follow.
TEST_P(DestroyFault, ExitThrowsAndLeavesNoCurrentContext)
{
    const FaultCase& c = GetParam();
    ASSERT_EQ(gpuInit(0, 0), 0);
    // Every isGpuInit pushes the context once more.
    isGpuInit();
    isGpuInit();
    // Saved now because getCudaContext returns null after the exit. Later the handle is only
    // compared, not used.
    const CUcontext context = getCudaContext()->cuContext;
    sim::injectFault(c.entryPoint, c.nthCall, c.status);
    try {
        gpuExit();
        FAIL() << "no GpuError";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), c.status);
        EXPECT_STREQ(e.what(), c.message);
    }
    expectUninitialised();
    // The extra pushes above mean that removing one entry from the thread's stack is not enough:
    // another copy of the same context would then become current.
    EXPECT_NE(currentOnThisThread(), context);
    sim::clearFaults();
    ASSERT_EQ(gpuInit(0, 0), 0);
    EXPECT_EQ(isGpuInit(), 1);
}

INSTANTIATE_TEST_SUITE_P(DriverCalls, DestroyFault,
                         ::testing::Values(FaultCase{"cuCtxDestroy_v2", 1, 201, invalidContext},
                                           FaultCase{"cuCtxDestroy_v2", 1, 1, invalidValue},
                                           FaultCase{"cuCtxDestroy_v2", 1, 999, unknown}));

}  // namespace
