// Device memory around the data gateways: what a call leaves allocated on
// success and on failure, and GPU values that outlive their GPU context.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GpuPointer.hxx"
#include "gateway_fixture.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "simdevice/test_api.h"

namespace sim = simdevice::test;

namespace {

// Converts char by char, which is enough for the plain ASCII of gateway names and messages.
std::wstring widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Fills by linear index with first, first + 1 and so on, so host(2, 3, 10) holds 10 to 15. The
// caller owns the result; the tests hand it to Inputs, which deletes it.
types::Double* host(int rows, int cols, double first = 1)
{
    auto* m = new types::Double(rows, cols);
    for (int k = 0; k < rows * cols; ++k) {
        m->set(k, first + k);
    }
    return m;
}

// Gives element k the imaginary part -k, so every element after the first has a non-zero one. The
// matrix is made complex before setImg writes to that part.
types::Double* complexHost(int rows, int cols)
{
    types::Double* m = host(rows, cols);
    m->setComplex(true);
    for (int k = 0; k < rows * cols; ++k) {
        m->setImg(k, -k);
    }
    return m;
}

// Counts the blocks the simulated device still has allocated. Tests compare it before and after a
// call, so a leak shows as a difference and not as an absolute number.
std::size_t liveBlocks()
{
    return sim::liveAllocations().size();
}

// The base SetUp resets the simulated device, so it has to run before gpuInit; the base TearDown
// shuts the GPU down again.
class DataLifetimeTest : public GatewayTest {
protected:
    void SetUp() override
    {
        GatewayTest::SetUp();
        ASSERT_EQ(gpuInit(0, 0), 0);
    }
};

// One gateway with one device call made to fail. The same row drives a run without the fault and a
// run with it.
struct LeakCase {
    const char* label;
    types::Function::GW_FUNC gateway;
    // Expected prefix of the error message, before the colon.
    const char* name;
    // A factory and not a list of values: the test needs two separate sets, and createGpuPointer
    // must run after SetUp has initialised the GPU, not when the table is built.
    std::function<Inputs()> inputs;
    const char* entryPoint;
    // Counted from the moment the fault is injected. The successful run has already used the same
    // entry points, yet 1 still means the next call.
    int nthCall;
    // Serves both as the status the device call returns and as the error number the gateway must
    // report.
    int status;
};

class DataLeakTest : public DataLifetimeTest, public ::testing::WithParamInterface<LeakCase> {
};

// Inputs that are GPU values stay; temporaries and abandoned results go.
TEST_P(DataLeakTest, OnlyLiveValuesHoldDeviceMemory)
{
    // The first half runs without a fault and the second with one, so a row whose inputs the
    // gateway would refuse anyway fails early instead of looking like a device failure.
    const LeakCase& c = GetParam();
    {
        // The inner scope destroys the result and the inputs at its end, which is what lets the
        // check after it expect no blocks at all.
        Inputs in = c.inputs();
        const std::size_t before = liveBlocks();
        Call ok = callGateway(c.gateway, in, 1);
        ASSERT_EQ(ok.result, 0) << std::string(ok.message.begin(), ok.message.end());
        ASSERT_EQ(ok.outputs.size(), 1u);
        // The one extra block is the result. With host inputs before is 0, so a temporary device
        // copy that was not freed would make the count 2 instead of 1.
        EXPECT_EQ(liveBlocks(), before + 1);
    }
    EXPECT_EQ(liveBlocks(), 0u);

    // The first inputs died with the scope above, so a new set is built. This comes before the
    // fault is injected, because creating GPU inputs may use the entry point that is about to
    // fail.
    Inputs in = c.inputs();
    const std::size_t before = liveBlocks();
    sim::injectFault(c.entryPoint, c.nthCall, c.status);
    Call failed = callGateway(c.gateway, in, 1);
    EXPECT_EQ(failed.result, 2);
    EXPECT_TRUE(failed.outputs.empty());
    EXPECT_EQ(failed.number, c.status);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(failed.message.rfind(widen(c.name) + L": ", 0), 0u);
    // Device failures end in two newlines, whereas the refusals of a released value further down
    // end in one.
    EXPECT_EQ(failed.message.substr(failed.message.size() - 2), L"\n\n");
    // A failed call must free its temporaries and its unfinished result but keep the blocks of its
    // GPU inputs, hence before and not 0.
    EXPECT_EQ(liveBlocks(), before);
}

// The call number selects how far a gateway gets. In MatrixCloneOfTemporary the first allocation
// is the device copy of the host matrix, so failing the second leaves that copy to be freed.
// ComplexResultAlloc lets two allocations through and fails the third.
INSTANTIATE_TEST_SUITE_P(
    Faults, DataLeakTest,
    ::testing::Values(
        LeakCase{"SetDataAlloc", orvane_gpuSetData, "gpuSetData", [] { return Inputs{host(2, 3)}; },
                 "cuMemAlloc_v2", 1, 2},
        LeakCase{"SetDataUpload", orvane_gpuSetData, "gpuSetData", [] { return Inputs{host(2, 3)}; },
                 "cuMemcpyHtoD_v2", 1, 1},
        LeakCase{"SetDataPacking", orvane_gpuSetData, "gpuSetData", [] { return Inputs{complexHost(2, 3)}; },
                 "cudaMemcpy", 2, 11},
        LeakCase{"AllocAlloc", orvane_gpuAlloc, "gpuAlloc",
                 [] { return Inputs{new types::Double(2), new types::Double(3)}; }, "cuMemAlloc_v2", 1, 2},
        LeakCase{"OnesFill", orvane_gpuOnes, "gpuOnes",
                 [] { return Inputs{new types::Double(2), new types::Double(3)}; }, "initMatrix_kernel", 1, 7},
        LeakCase{"CloneCopy", orvane_gpuClone, "gpuClone", [] { return Inputs{createGpuPointer(2, 3, true)}; },
                 "cublasGetError", 1, 14},
        LeakCase{"MatrixCloneOfTemporary", orvane_gpuMatrix, "gpuMatrix",
                 [] { return Inputs{host(2, 3), new types::Double(3), new types::Double(2)}; }, "cuMemAlloc_v2", 2,
                 2},
        LeakCase{"MatrixCopyOfTemporary", orvane_gpuMatrix, "gpuMatrix",
                 [] { return Inputs{host(2, 3), new types::Double(3), new types::Double(2)}; }, "cublasDcopy", 1,
                 13},
        LeakCase{"ComplexPairing", orvane_gpuComplex, "gpuComplex", [] { return Inputs{host(2, 3), host(2, 3)}; },
                 "writeToCucomplex", 1, 7},
        LeakCase{"ComplexSecondTemporary", orvane_gpuComplex, "gpuComplex",
                 [] { return Inputs{host(2, 3), host(2, 3)}; }, "cuMemAlloc_v2", 2, 2},
        LeakCase{"ComplexSpreadFill", orvane_gpuComplex, "gpuComplex",
                 [] { return Inputs{host(2, 3), new types::Double(4)}; }, "initMatrix_kernel", 1, 7},
        LeakCase{"ComplexResultAlloc", orvane_gpuComplex, "gpuComplex",
                 [] { return Inputs{new types::Double(4), host(2, 3)}; }, "cuMemAlloc_v2", 3, 2},
        LeakCase{"ComplexOfGpuValues", orvane_gpuComplex, "gpuComplex",
                 [] { return Inputs{createGpuPointer(2, 3, false), createGpuPointer(2, 3, false)}; },
                 "cuMemAlloc_v2", 1, 2}),
    [](const ::testing::TestParamInfo<LeakCase>& info) { return info.param.label; });

// Reading back fails after the input has been accepted. The remaining block belongs to the input,
// which in still owns, so the gateway must not free it on its error path.
TEST_F(DataLifetimeTest, GetDataReadBackFailureKeepsTheValue)
{
    Inputs in{createGpuPointer(2, 3, true)};
    sim::injectFault("readInCucomplex", 1, 7);
    Call failed = callGateway(orvane_gpuGetData, in, 1);
    EXPECT_EQ(failed.result, 2);
    EXPECT_EQ(failed.number, 7);
    EXPECT_EQ(liveBlocks(), 1u);
}

// Each refusal concerns the second argument: a string, extents that do not fit, a complex matrix,
// or a different shape. For instance host(1, 2, 4) holds 4 and 5, which ask for 20 elements where
// the operand has 6.
TEST_F(DataLifetimeTest, RefusedArgumentsLeaveNoTemporaryBehind)
{
    // The first argument is copied to the device before the second is refused.
    const struct {
        types::Function::GW_FUNC gateway;
        std::function<Inputs()> inputs;
    } cases[] = {
        {orvane_gpuMatrix, [] { return Inputs{host(2, 3), new types::String("a")}; }},
        {orvane_gpuMatrix, [] { return Inputs{host(2, 3), host(1, 2, 4)}; }},
        {orvane_gpuComplex, [] { return Inputs{host(2, 3), complexHost(2, 3)}; }},
        {orvane_gpuComplex, [] { return Inputs{host(2, 3), host(3, 2)}; }},
    };
    for (const auto& c : cases) {
        Call failed = callGateway(c.gateway, c.inputs(), 1);
        EXPECT_EQ(failed.result, 2);
        // Argument refusals carry 999, while device failures carry the status of the failed call.
        EXPECT_EQ(failed.number, 999);
        EXPECT_EQ(liveBlocks(), 0u);
    }
}

// --- values of a released GPU context -------------------------------------

class ReleasedValueTest : public GatewayTest {
protected:
    // The two devices must be configured after the base reset and before gpuInit, so that device 1
    // is there to switch to later. The value is then made on device 0.
    void SetUp() override
    {
        GatewayTest::SetUp();
        sim::DeviceSet set;
        set.devices.resize(2);
        sim::configure(set);
        ASSERT_EQ(callGateway(orvane_gpuInit, Inputs{new types::Double(0)}, 1).result, 0);
        Call made = callGateway(orvane_gpuSetData, Inputs{host(2, 3)}, 1);
        ASSERT_EQ(made.result, 0);
        // Held outside the current variables (as by a caller's scope), so the
        // switch of device does not clear it.
        owner = std::move(made.outputs[0]);
        // A plain pointer to the value that owner keeps alive; it must not be passed to a gateway
        // after owner.reset().
        stale = owner.get();
    }

    // Builds the full expected message, with the position counted from 1 as the gateways report
    // it.
    static std::wstring released(const char* name, int position)
    {
        char text[256];
        std::snprintf(text, sizeof text,
                      "%s: Wrong value for input argument #%d: GPU matrix of a released GPU context.\n", name,
                      position);
        return widen(text);
    }

    // Calls the gateway with the stale value at position (1-based) and the
    // other inputs; the variable keeps the stale value.
    Call callWithStale(types::Function::GW_FUNC gateway, std::vector<types::InternalType*> others, int position,
                       int nOut = 1)
    {
        Inputs in;
        for (types::InternalType* value : others) {
            in.values.emplace_back(value);
        }
        // Position 1 puts the stale value first; position 2 with one other input gives that input,
        // then the stale value. The position may be at most one more than the number of others.
        in.values.emplace(in.values.begin() + (position - 1), stale);
        Call call = callGateway(gateway, in, nOut);
        // The list would otherwise delete the stale value on return, although owner still holds
        // it.
        in.values[position - 1].release();
        return call;
    }

    std::unique_ptr<types::InternalType> owner;
    types::InternalType* stale = nullptr;
};

TEST_F(ReleasedValueTest, ValuesOfTheOldDeviceAreRefusedAndReleaseNothingNew)
{
    // Switching to device 1 releases the context that the stale value was made in.
    ASSERT_EQ(callGateway(orvane_gpuInit, Inputs{new types::Double(1)}, 1).result, 0);
    Call fresh = callGateway(orvane_gpuSetData, Inputs{host(2, 3, 10)}, 1);
    ASSERT_EQ(fresh.result, 0);
    const auto before = sim::liveAllocations();
    // The block of the stale value went with its context, so the single block left is that of
    // fresh.
    ASSERT_EQ(before.size(), 1u);

    const struct {
        types::Function::GW_FUNC gateway;
        const char* name;
        std::function<std::vector<types::InternalType*>()> others;
        // For gpuComplex the stale value is second, so a valid host matrix precedes the refused
        // argument; the final block count also covers what was done with that matrix.
        int position;
    } cases[] = {
        {orvane_gpuGetData, "gpuGetData", [] { return std::vector<types::InternalType*>{}; }, 1},
        {orvane_gpuClone, "gpuClone", [] { return std::vector<types::InternalType*>{}; }, 1},
        {orvane_gpuSize, "gpuSize", [] { return std::vector<types::InternalType*>{}; }, 1},
        {orvane_gpuPtrInfo, "gpuPtrInfo", [] { return std::vector<types::InternalType*>{}; }, 1},
        {orvane_gpuOnes, "gpuOnes", [] { return std::vector<types::InternalType*>{}; }, 1},
        {orvane_gpuMatrix, "gpuMatrix", [] { return std::vector<types::InternalType*>{host(1, 2, 3)}; }, 1},
        {orvane_gpuComplex, "gpuComplex", [] { return std::vector<types::InternalType*>{host(2, 3)}; }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Call call = callWithStale(c.gateway, c.others(), c.position);
        EXPECT_EQ(call.result, 2);
        EXPECT_EQ(call.number, 999);
        EXPECT_EQ(call.message, released(c.name, c.position));
    }
    // isGpuPointer is the exception: it accepts a stale value and still answers true.
    Call is = callWithStale(orvane_isGpuPointer, {}, 1);
    ASSERT_EQ(is.result, 0);
    EXPECT_TRUE(static_cast<types::Bool*>(is.outputs[0].get())->get(0) != 0);

    // Deleting the stale value leaves the new context's block alone.
    owner.reset();
    const auto after = sim::liveAllocations();
    ASSERT_EQ(after.size(), 1u);
    // The same address shows that the block of fresh itself survived, which the count alone would
    // not.
    EXPECT_EQ(after[0].address, before[0].address);
}

// No other device is chosen here; the gpuUseCuda call is enough to make the earlier value stale.
// The one block at the end is that of fresh, after the stale value has been deleted.
TEST_F(ReleasedValueTest, ReinitialisingTheSameDeviceReleasesTheOldValuesToo)
{
    ASSERT_EQ(callGateway(orvane_gpuUseCuda, Inputs{new types::Bool(0)}, 1).result, 0);
    Call fresh = callGateway(orvane_gpuOnes, Inputs{new types::Double(3)}, 1);
    ASSERT_EQ(fresh.result, 0);
    Call call = callWithStale(orvane_gpuGetData, {}, 1);
    EXPECT_EQ(call.message, released("gpuGetData", 1));
    owner.reset();
    EXPECT_EQ(liveBlocks(), 1u);
}

}  // namespace
