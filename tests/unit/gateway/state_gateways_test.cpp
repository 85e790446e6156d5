// gpuInit, gpuExit, gpuUsed and gpuUseCuda.
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>

#include "gateway_fixture.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "simdevice/test_api.h"

namespace {

using simdevice::test::callCount;

// Tests the gateways that change or report the GPU state: gpuInit, gpuExit, gpuUsed and
// gpuUseCuda. A test configures simulated devices where the default set is not enough, calls a
// gateway, and then checks the result together with the state behind it: isGpuInit(), the number
// of contexts created and the variables in the symbol context. The variables matter because
// gpuExit removes GPU values, while a new initialisation leaves them in place. Loops that
// initialise the GPU end an iteration with gpuExit(), so the next one starts clean.
simdevice::test::DeviceSet devices(std::initializer_list<simdevice::test::DeviceSpec> specs)
{
    simdevice::test::DeviceSet set;
    set.devices = specs;
    return set;
}

// The default version 2.0 lies above 1.3, the lowest one that RequiresDoublePrecision sees
// accepted, so a test that does not care about the version gets a device gpuInit will take.
simdevice::test::DeviceSpec device(const char* name, int major = 2, int minor = 0)
{
    simdevice::test::DeviceSpec spec;
    spec.name = name;
    spec.major = major;
    spec.minor = minor;
    return spec;
}

// Stores the value in the global symbol context, the place where gpuExit looks for GPU values to
// remove.
void putVariable(const wchar_t* name, types::InternalType* value)
{
    symbol::Context::getInstance()->put(symbol::Symbol(name), value);
}

// A null result of the lookup means that no variable has this name, which is how the tests notice
// a removal.
bool hasVariable(const wchar_t* name)
{
    return symbol::Context::getInstance()->get(symbol::Symbol(name)) != nullptr;
}

// Captures std::wcout for the life of the object.
class WcoutCapture {
public:
    // Calling rdbuf with an argument installs the new stream buffer and returns the old one. The
    // member buffer is declared first, so it is already constructed at that point.
    WcoutCapture() : previous(std::wcout.rdbuf(buffer.rdbuf())) {}
    // Must run before buffer dies, or std::wcout would keep writing to a destroyed stream buffer.
    // The destructor body comes before the members are destroyed, which gives that order.
    ~WcoutCapture() { std::wcout.rdbuf(previous); }
    std::wstring text() const { return buffer.str(); }

private:
    std::wostringstream buffer;
    std::wstreambuf* previous;
};

// --- gpuInit ---------------------------------------------------------------

struct InitArgumentCase {
    const char* label;
    // Builds new argument objects on each call, so the static table itself owns no interpreter
    // values.
    std::function<Inputs()> inputs;
    int nOut;
    const wchar_t* message;
};

// The range rows sit right at the limits of a 32-bit int: 2147483648 is one too large and
// -2147483649 one too small, both refused as not being integers. -2147483648 still fits, passes
// that check and fails later as a device that does not exist. With 1.5 and 0.5 given together the
// message names argument #2, so the platform is tested before the device. A Bool is refused by
// type although it is a scalar.
const InitArgumentCase initArgumentCases[] = {
    {"fraction", [] { return Inputs{new types::Double(0.5)}; }, 1,
     L"gpuInit: Wrong type for input argument #1: An integer value expected.\n"},
    {"fractional platform", [] { return Inputs{new types::Double(0), new types::Double(1.5)}; }, 1,
     L"gpuInit: Wrong type for input argument #2: An integer value expected.\n"},
    {"platform tested first",
     [] { return Inputs{new types::Double(1.5), new types::Double(0.5)}; }, 1,
     L"gpuInit: Wrong type for input argument #2: An integer value expected.\n"},
    {"NaN", [] { return Inputs{new types::Double(std::nan(""))}; }, 1,
     L"gpuInit: Wrong type for input argument #1: An integer value expected.\n"},
    {"above int range", [] { return Inputs{new types::Double(2147483648.0)}; }, 1,
     L"gpuInit: Wrong type for input argument #1: An integer value expected.\n"},
    {"below int range", [] { return Inputs{new types::Double(0), new types::Double(-2147483649.0)}; },
     1, L"gpuInit: Wrong type for input argument #2: An integer value expected.\n"},
    {"infinity",
     [] { return Inputs{new types::Double(std::numeric_limits<double>::infinity())}; }, 1,
     L"gpuInit: Wrong type for input argument #1: An integer value expected.\n"},
    {"string", [] { return Inputs{new types::String("a")}; }, 1,
     L"gpuInit: Wrong type for input argument #1: Scalar expected.\n"},
    {"boolean platform", [] { return Inputs{new types::Double(0), new types::Bool(1)}; }, 1,
     L"gpuInit: Wrong type for input argument #2: Scalar expected.\n"},
    {"row vector", [] { return Inputs{matrix(1, 2, 0)}; }, 1,
     L"gpuInit: Wrong size for input argument #1: Scalar expected.\n"},
    {"empty platform", [] { return Inputs{new types::Double(0), matrix(0, 0, 0)}; }, 1,
     L"gpuInit: Wrong size for input argument #2: Scalar expected.\n"},
    {"three inputs",
     [] { return Inputs{new types::Double(0), new types::Double(0), new types::Double(0)}; }, 1,
     L"gpuInit: Wrong number of input argument(s): 0 to 2 expected.\n"},
    {"three outputs", [] { return Inputs{}; }, 3,
     L"gpuInit: Wrong number of output argument(s): 0 to 2 expected.\n"},
    {"missing device", [] { return Inputs{new types::Double(1)}; }, 1,
     L"gpuInit: Initialization of Device 1 failed.\n"},
    {"lowest int device", [] { return Inputs{new types::Double(-2147483648.0)}; }, 1,
     L"gpuInit: Initialization of Device -2147483648 failed.\n"},
    {"negative platform", [] { return Inputs{new types::Double(0), new types::Double(-1)}; }, 1,
     L"gpuInit: Initialization failed : Wrong platform ID.\n\n"},
};

using GpuInitGateway = GatewayTest;

TEST_F(GpuInitGateway, RefusesBadArgumentsAndLeavesTheGpuUninitialised)
{
    for (const InitArgumentCase& c : initArgumentCases) {
        SCOPED_TRACE(c.label);
        const Call call = callGateway(orvane_gpuInit, c.inputs(), c.nOut);
        EXPECT_EQ(call.result, types::Function::Error);
        EXPECT_TRUE(call.hasError);
        EXPECT_EQ(call.message, c.message);
        EXPECT_EQ(call.number, 999);
        EXPECT_TRUE(call.outputs.empty());
        // No row may leave a context behind, which also keeps the rows independent, as nothing
        // resets the GPU between them.
        EXPECT_EQ(isGpuInit(), 0);
    }
}

TEST_F(GpuInitGateway, ReturnsDeviceAndPlatformAndKeepsAnEqualState)
{
    // Device 0 with platform 3: two different values, so outputs in the wrong order would be seen.
    Call call = callGateway(orvane_gpuInit, {new types::Double(0), new types::Double(3)}, 2);
    ASSERT_EQ(call.result, types::Function::OK);
    EXPECT_FALSE(call.hasError);
    ASSERT_EQ(call.outputs.size(), 2u);
    EXPECT_EQ(call.scalar(0), 0);
    EXPECT_EQ(call.scalar(1), 3);
    EXPECT_EQ(callCount("cuCtxCreate_v2"), 1);

    // The same pair again. The context count below stays at 1, so the gateway kept the running
    // context, and with one requested output only the device number comes back.
    call = callGateway(orvane_gpuInit, {new types::Double(0), new types::Double(3)}, 1);
    ASSERT_EQ(call.result, types::Function::OK);
    ASSERT_EQ(call.outputs.size(), 1u);
    EXPECT_EQ(call.scalar(0), 0);
    EXPECT_EQ(callCount("cuCtxCreate_v2"), 1);

    // Another platform on the same device starts again.
    call = callGateway(orvane_gpuInit, {}, 2);
    ASSERT_EQ(call.result, types::Function::OK);
    // Without arguments both numbers default to 0, so the platform changes from 3 to 0 while the
    // device stays the same.
    EXPECT_EQ(call.scalar(1), 0);
    // The changed platform alone was enough for a second context.
    EXPECT_EQ(callCount("cuCtxCreate_v2"), 2);
    EXPECT_EQ(gpuWhatPlatformUsed(), 0);
}

// Values of the old context stay in their variables; they are refused when
// used and release nothing of the new context (data_lifetime_test).
TEST_F(GpuInitGateway, SwitchingDeviceKeepsTheVariables)
{
    // Two devices are needed for a real switch, and their names tell later which one is active.
    simdevice::test::configure(devices({device("first"), device("second")}));
    ASSERT_EQ(callGateway(orvane_gpuInit, {}, 1).result, types::Function::OK);
    int destroyed = 0;
    // The type name is one that gpuExit would remove, so the survival of this variable shows that
    // a switch does not go through the same clearing.
    putVariable(L"a", new CountedValue(L"DeviceDataType", destroyed));
    putVariable(L"m", matrix(2, 2, 1));

    const Call call = callGateway(orvane_gpuInit, {new types::Double(1)}, 1);
    ASSERT_EQ(call.result, types::Function::OK);
    EXPECT_EQ(call.scalar(0), 1);
    EXPECT_EQ(gpuWhatGpuName(), "second");
    // The counter covers the case where the name is still there but the value has been replaced or
    // freed.
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(hasVariable(L"a"));
    EXPECT_TRUE(hasVariable(L"m"));
}

// The GPU ran on device 0 before the call. After the failed switch to device 4 it does not fall
// back to it; a new gpuInit is required.
TEST_F(GpuInitGateway, AFailedSwitchLeavesTheGpuUninitialised)
{
    ASSERT_EQ(callGateway(orvane_gpuInit, {}, 1).result, types::Function::OK);
    const Call call = callGateway(orvane_gpuInit, {new types::Double(4)}, 1);
    EXPECT_EQ(call.message, L"gpuInit: Initialization of Device 4 failed.\n");
    EXPECT_EQ(isGpuInit(), 0);
}

TEST_F(GpuInitGateway, RequiresDoublePrecision)
{
    struct Case {
        int major, minor;
        bool accepted;
    };
    // Versions on both sides of the limit: 1.2 is refused, 1.3 is the first accepted, and 2.0
    // shows that major and minor are compared together, since its minor number 0 is below 3.
    for (const Case c : {Case{1, 2, false}, Case{1, 3, true}, Case{2, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        simdevice::test::configure(devices({device("dev", c.major, c.minor)}));
        const Call call = callGateway(orvane_gpuInit, {}, 1);
        // The device exists in all three cases, so a refusal has to come from the version and must
        // leave no initialised state.
        EXPECT_EQ(isGpuInit(), c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(call.result, types::Function::OK);
            EXPECT_FALSE(call.hasError);
        } else {
            EXPECT_EQ(call.result, types::Function::Error);
            EXPECT_EQ(call.message, L"gpuInit: Device 0 not support double precision.\n");
            EXPECT_EQ(call.number, 999);
            EXPECT_TRUE(call.outputs.empty());
        }
        // The next case configures another device set, and an equal device and platform would
        // otherwise be kept without testing the new version.
        gpuExit();
    }
}

TEST_F(GpuInitGateway, ReportsDriverFailuresWithTheirStatus)
{
    struct Case {
        const char* entry;
        int status;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"cuCtxCreate_v2", 2,
         L"gpuInit: Cuda error : The API call failed because it was unable to allocate enough "
         L"memory to perform the requested operation.\n\n"},
        {"cuInit", 3,
         L"gpuInit: Cuda error : CUDA driver has not been initialized with cuInit() or that "
         L"initialization has failed.\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Makes the first call of the named driver entry fail with the given status, once.
        simdevice::test::injectFault(c.entry, 1, c.status);
        const Call call = callGateway(orvane_gpuInit, {}, 1);
        EXPECT_EQ(call.result, types::Function::Error);
        EXPECT_EQ(call.message, c.message);
        // Driver failures pass their own status on as the error number; 999 is kept for errors the
        // gateway finds itself.
        EXPECT_EQ(call.number, c.status);
        EXPECT_EQ(isGpuInit(), 0);
        // The fault was used up: the next call succeeds.
        EXPECT_EQ(callGateway(orvane_gpuInit, {}, 1).result, types::Function::OK);
        // The successful retry left the GPU initialised. Without this call the next case would
        // find an equal state, keep it, and never reach the faulty driver entry.
        gpuExit();
    }
}

// --- gpuExit ---------------------------------------------------------------

using GpuExitGateway = GatewayTest;

// The GPU is off throughout, so a correct call succeeds without effect, but wrong counts are still
// refused: the check does not depend on the state.
TEST_F(GpuExitGateway, ChecksCountsAndDoesNothingWhenUninitialised)
{
    Call call = callGateway(orvane_gpuExit, {}, 1);
    EXPECT_EQ(call.result, types::Function::OK);
    EXPECT_FALSE(call.hasError);
    EXPECT_TRUE(call.outputs.empty());

    call = callGateway(orvane_gpuExit, {new types::Double(1)}, 1);
    EXPECT_EQ(call.message, L"gpuExit: Wrong number of input argument(s): 0 expected.\n");
    EXPECT_EQ(call.number, 999);
    call = callGateway(orvane_gpuExit, {}, 2);
    EXPECT_EQ(call.message, L"gpuExit: Wrong number of output argument(s): 0 expected.\n");
}

TEST_F(GpuExitGateway, RemovesOnlyGpuValues)
{
    ASSERT_EQ(gpuInit(0, 0), 0);
    // Separate counters for GPU values and others, so a wrong removal cannot be balanced by a
    // missing one.
    int gpuDestroyed = 0;
    int otherDestroyed = 0;
    putVariable(L"a", new CountedValue(L"DeviceDataType", gpuDestroyed));
    putVariable(L"k", new CountedValue(L"DeviceKernel", gpuDestroyed));
    putVariable(L"u", new CountedValue(L"OtherType", otherDestroyed));
    putVariable(L"m", matrix(3, 4, 2));
    // A string whose text equals a GPU type name. It must survive, because removal goes by the
    // type of the value and not by its content.
    putVariable(L"s", new types::String("DeviceDataType"));

    const Call call = callGateway(orvane_gpuExit, {}, 1);
    EXPECT_EQ(call.result, types::Function::OK);
    EXPECT_FALSE(call.hasError);
    EXPECT_TRUE(call.outputs.empty());
    // Both kinds of GPU value went, the data under "a" and the kernel under "k".
    EXPECT_EQ(gpuDestroyed, 2);
    EXPECT_EQ(otherDestroyed, 0);
    EXPECT_FALSE(hasVariable(L"a"));
    EXPECT_FALSE(hasVariable(L"k"));
    EXPECT_TRUE(hasVariable(L"u"));
    EXPECT_TRUE(hasVariable(L"m"));
    EXPECT_TRUE(hasVariable(L"s"));
    EXPECT_EQ(isGpuInit(), 0);
}

TEST_F(GpuExitGateway, AFailedRemovalStopsAndKeepsTheGpu)
{
    ASSERT_EQ(gpuInit(0, 0), 0);
    int destroyed = 0;
    putVariable(L"a", new CountedValue(L"DeviceDataType", destroyed));
    putVariable(L"b", new CountedValue(L"DeviceDataType", destroyed));
    putVariable(L"c", new CountedValue(L"DeviceKernel", destroyed));
    // Makes the removal of "b" fail, the middle one of three, so that the values before and after
    // it can be told apart.
    symbol::Context::getInstance()->setRemoveFailure(L"b");

    Call call;
    std::wstring printed;
    {
        // The gateway prints the failed name to std::wcout. The text is copied out while the
        // capture lives, and the closing brace restores the stream before the checks run.
        WcoutCapture capture;
        call = callGateway(orvane_gpuExit, {}, 1);
        printed = capture.text();
    }
    // Switched off again right after the call, so the simulated failure does not outlast it.
    symbol::Context::getInstance()->setRemoveFailure(L"b", false);

    EXPECT_EQ(printed, L"remove var: b   FAILED\n");
    EXPECT_EQ(call.result, types::Function::Error);
    // This message has no space after the colon, unlike the count errors, and is compared as it
    // stands.
    EXPECT_EQ(call.message, L"gpuExit:GPU variables clear failed.\n");
    EXPECT_EQ(call.number, 999);
    // Names are visited in order: a went, b failed, c was not visited.
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(hasVariable(L"a"));
    EXPECT_TRUE(hasVariable(L"b"));
    EXPECT_TRUE(hasVariable(L"c"));
    // The variables are cleared before the GPU is shut down, so a failed removal leaves the
    // context usable for the values that remain.
    EXPECT_EQ(isGpuInit(), 1);
}

// --- gpuUsed ---------------------------------------------------------------

using GpuUsedGateway = GatewayTest;

TEST_F(GpuUsedGateway, ChecksInitialisationBeforeCounts)
{
    // With one input the count is wrong too, but the answer is the same, so initialisation is
    // checked first. The count errors are tested below on a running GPU.
    for (int nIn : {0, 1}) {
        Inputs inputs;
        if (nIn == 1) {
            inputs.values.emplace_back(new types::Double(1));
        }
        const Call call = callGateway(orvane_gpuUsed, inputs, 1);
        EXPECT_EQ(call.result, types::Function::Error);
        EXPECT_EQ(call.message, L"gpuUsed: gpu is not initialised. Please launch gpuInit() "
                                L"before use this function.");
        EXPECT_EQ(call.number, 999);
    }
}

TEST_F(GpuUsedGateway, ReturnsDevicePlatformAndName)
{
    simdevice::test::configure(devices({device("first"), device("second")}));
    // Device 1 and platform 5 differ from each other and from the defaults, so neither a swap nor
    // a fixed 0 would pass.
    ASSERT_EQ(gpuInit(1, 5), 0);

    Call call = callGateway(orvane_gpuUsed, {}, 3);
    ASSERT_EQ(call.result, types::Function::OK);
    ASSERT_EQ(call.outputs.size(), 3u);
    EXPECT_EQ(call.scalar(0), 1);
    EXPECT_EQ(call.scalar(1), 5);
    auto* name = dynamic_cast<types::String*>(call.outputs[2].get());
    ASSERT_NE(name, nullptr);
    // Makes sure that there is exactly one string before element 0 is read.
    ASSERT_TRUE(name->isScalar());
    EXPECT_EQ(std::wstring(name->get(0)), L"second");

    // Fewer requested outputs cut the list from the end: only the device number is left.
    call = callGateway(orvane_gpuUsed, {}, 1);
    ASSERT_EQ(call.outputs.size(), 1u);
    EXPECT_EQ(call.scalar(0), 1);

    // Four is one more than the gateway offers. The GPU is initialised here, so the count check is
    // reached.
    call = callGateway(orvane_gpuUsed, {}, 4);
    EXPECT_EQ(call.message, L"gpuUsed: Wrong number of output argument(s): 1 to 3 expected.\n");
    call = callGateway(orvane_gpuUsed, {new types::Double(1)}, 1);
    EXPECT_EQ(call.message, L"gpuUsed: Wrong number of input argument(s): 0 expected.\n");
}

// --- gpuUseCuda ------------------------------------------------------------

using GpuUseCudaGateway = GatewayTest;

// Reads the single Bool of a successful call. EXPECT is used because the ASSERT macros need a
// function returning void. So the code runs on after a failure, and the null tests stop it from
// reading a missing output or one of another type; the result is then false.
bool boolResult(const Call& call)
{
    EXPECT_EQ(call.outputs.size(), 1u);
    auto* value = call.outputs.empty() ? nullptr : dynamic_cast<types::Bool*>(call.outputs[0].get());
    EXPECT_TRUE(value != nullptr && value->isScalar());
    return value != nullptr && value->get(0) != 0;
}

TEST_F(GpuUseCudaGateway, RefusesBadArguments)
{
    struct Case {
        const char* label;
        std::function<Inputs()> inputs;
        int nOut;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"double", [] { return Inputs{new types::Double(1)}; }, 1,
         L"gpuUseCuda: Wrong type for input argument #1: Boolean expected.\n"},
        {"boolean row", [] { return Inputs{new types::Bool(1, 2)}; }, 1,
         L"gpuUseCuda: Wrong size for input argument #1: Scalar expected.\n"},
        {"two inputs", [] { return Inputs{new types::Bool(1), new types::Bool(1)}; }, 1,
         L"gpuUseCuda: Wrong number of input argument(s): 0 to 1 expected.\n"},
        {"two outputs", [] { return Inputs{}; }, 2,
         L"gpuUseCuda: Wrong number of output argument(s): 0 to 1 expected.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Call call = callGateway(orvane_gpuUseCuda, c.inputs(), c.nOut);
        EXPECT_EQ(call.result, types::Function::Error);
        EXPECT_EQ(call.message, c.message);
        EXPECT_EQ(call.number, 999);
        EXPECT_TRUE(call.outputs.empty());
    }
}

TEST_F(GpuUseCudaGateway, AlwaysAnswersCuda)
{
    EXPECT_TRUE(boolResult(callGateway(orvane_gpuUseCuda, {}, 1)));
    EXPECT_TRUE(boolResult(callGateway(orvane_gpuUseCuda, {new types::Bool(1)}, 1)));
    // Asking for false on an uninitialised GPU changes nothing: the answer is still true, and it
    // is delivered even with 0 requested outputs.
    EXPECT_TRUE(boolResult(callGateway(orvane_gpuUseCuda, {new types::Bool(0)}, 0)));
    // The query must not start the GPU as a side effect.
    EXPECT_EQ(isGpuInit(), 0);
    EXPECT_EQ(callCount("cuCtxCreate_v2"), 0);

    ASSERT_EQ(gpuInit(0, 4), 0);
    EXPECT_TRUE(boolResult(callGateway(orvane_gpuUseCuda, {new types::Bool(1)}, 1)));
    // The one context is that of the gpuInit above; passing true leaves a running GPU alone.
    EXPECT_EQ(callCount("cuCtxCreate_v2"), 1);
}

TEST_F(GpuUseCudaGateway, FalseReinitialisesOnTheSameDeviceAndPlatform)
{
    simdevice::test::configure(devices({device("first"), device("second")}));
    // Neither number is the default 0, so a restart that forgot the current device or platform
    // would be seen below.
    ASSERT_EQ(gpuInit(1, 4), 0);
    int destroyed = 0;
    putVariable(L"a", new CountedValue(L"DeviceDataType", destroyed));

    const Call call = callGateway(orvane_gpuUseCuda, {new types::Bool(0)}, 1);
    ASSERT_EQ(call.result, types::Function::OK);
    EXPECT_TRUE(boolResult(call));
    // One context from gpuInit and one from the restart.
    EXPECT_EQ(callCount("cuCtxCreate_v2"), 2);
    ASSERT_EQ(isGpuInit(), 1);
    EXPECT_EQ(gpuWhatGpuUsed(), 1);
    EXPECT_EQ(gpuWhatPlatformUsed(), 4);
    // The restart keeps the variables, as a switch of device by gpuInit does; only gpuExit clears
    // them.
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(hasVariable(L"a"));
}

TEST_F(GpuUseCudaGateway, ReportsAFailedReinitialisation)
{
    ASSERT_EQ(gpuInit(0, 0), 0);
    // Set after gpuInit has created its context, so the fault hits the creation during the
    // restart.
    simdevice::test::injectFault("cuCtxCreate_v2", 1, 2);
    const Call call = callGateway(orvane_gpuUseCuda, {new types::Bool(0)}, 1);
    EXPECT_EQ(call.result, types::Function::Error);
    EXPECT_EQ(call.message,
              L"gpuUseCuda: Cuda error : The API call failed because it was unable to allocate "
              L"enough memory to perform the requested operation.\n\n");
    // The driver status comes through here as it does for gpuInit, with this gateway's own name in
    // the text.
    EXPECT_EQ(call.number, 2);
    EXPECT_TRUE(call.outputs.empty());
    // The old context is given up before the new one exists, so a failed restart ends without an
    // initialised GPU.
    EXPECT_EQ(isGpuInit(), 0);
}

}  // namespace
