// The gpuFFT gateway: its argument walk and every message, the warning for a
// fourth argument, the one-element copy, results, and device failures
// reported with their ids and nothing left behind.
#include <functional>

#include "arith_fixture.hxx"
#include "console.hxx"
#include "gateways.hxx"

namespace {

using simdevice::test::liveFftPlans;

// Builds a 1 x n matrix; without im it is real.
types::Double* row(const std::vector<double>& re, const std::vector<double>& im = {})
{
    return host({1, static_cast<int>(re.size())}, re, im);
}

// One call that gpuFFT must refuse, with the exact message expected.
struct Refusal {
    const char* label;
    bool initialise;
    // Called inside the test, after the GPU has been initialised if the case asks for that, so the
    // table itself creates no host values.
    std::function<Inputs()> inputs;
    int nOut;
    const wchar_t* message;
};

const Refusal refusals[] = {
    {"CountsBeforeInitialisation", false, [] { return Inputs{}; }, 1,
     L"gpuFFT: Wrong number of input argument(s): 1 to 4 expected.\n"},
    {"NotInitialised", false, [] { return Inputs{row({1, 2})}; }, 1,
     L"gpuFFT: gpu is not initialised. Please launch gpuInit() before use this function."},
    {"FiveInputs", true, [] { return Inputs{row({1, 2}), row({1}), row({2}), row({3}), row({4})}; }, 1,
     L"gpuFFT: Wrong number of input argument(s): 1 to 4 expected.\n"},
    {"TwoOutputs", true, [] { return Inputs{row({1, 2})}; }, 2,
     L"gpuFFT: Wrong number of output argument(s): 1 expected.\n"},
    {"OperandString", true, [] { return Inputs{new types::String("x")}; }, 1,
     L"gpuFFT: Wrong type for input argument #1: Matrix or Device Datatype matrix expected.\n"},
    {"DirectionString", true, [] { return Inputs{row({1, 2}), new types::String("x")}; }, 1,
     L"gpuFFT: Wrong type for input argument #2: A matrix expected.\n"},
    {"DirectionNotScalar", true, [] { return Inputs{row({1, 2}), row({1, 1})}; }, 1,
     L"gpuFFT: Wrong size for input argument #2: Scalar expected.\n"},
    {"DirectionEmpty", true, [] { return Inputs{row({1, 2}), new types::Double(0, 0)}; }, 1,
     L"gpuFFT: Wrong size for input argument #2: Scalar expected.\n"},
    {"DirectionZero", true, [] { return Inputs{row({1, 2}), row({0})}; }, 1,
     L"gpuFFT: Wrong value for input argument #2: 1 or -1 expected.\n"},
    {"DirectionTruncatedToZero", true, [] { return Inputs{row({1, 2}), row({-0.9})}; }, 1,
     L"gpuFFT: Wrong value for input argument #2: 1 or -1 expected.\n"},
    {"DirectionTwo", true, [] { return Inputs{row({1, 2}), row({2})}; }, 1,
     L"gpuFFT: Wrong value for input argument #2: 1 or -1 expected.\n"},
    {"DirectionBeforeExtents", true, [] { return Inputs{row({1, 2}), row({3}), new types::Bool(1)}; }, 1,
     L"gpuFFT: Wrong value for input argument #2: 1 or -1 expected.\n"},
    {"ExtentsBoolean", true, [] { return Inputs{row({1, 2}), row({1}), new types::Bool(1)}; }, 1,
     L"gpuFFT: Wrong type for input argument #3: A matrix expected.\n"},
    {"FourExtents", true, [] { return Inputs{row({1, 2}), row({-1}), row({2, 3, 4, 5})}; }, 1,
     L"gpuFFT: Wrong size for input argument #3: At most 3 expected.\n"},
    {"FourthNotAMatrix", true, [] { return Inputs{row({1, 2}), row({-1}), row({2}), new types::String("x")}; }, 1,
     L"gpuFFT: Wrong type for input argument #4: A matrix expected.\n"},
    {"ExtentsBeyondTheElements", true, [] { return Inputs{row({1, 2, 3, 4}), row({-1}), row({5})}; }, 1,
     L"gpuFFT: Wrong size for FFT extents: their product exceeds the 4 elements of the operand.\n\n"},
    {"ExtentsBeyondTheElementsAfterTruncation", true,
     [] { return Inputs{row({1, 2, 3}), row({1}), row({2.9, 2.5})}; }, 1,
     L"gpuFFT: Wrong size for FFT extents: their product exceeds the 3 elements of the operand.\n\n"},
};

// Based on GatewayTest, which leaves the GPU uninitialised, so that a row can decide whether
// gpuInit runs.
class FftRefusal : public GatewayTest, public testing::WithParamInterface<Refusal> {};

TEST_P(FftRefusal, ReportsTheMessageAndLeavesNothing)
{
    const Refusal& r = GetParam();
    if (r.initialise) {
        ASSERT_EQ(gpuInit(0, 0), 0);
    }
    std::string printed;
    // Collects console output in a local string. The previous sink is put back straight after the
    // call, since the lambda refers to a variable that dies with the test.
    const auto previous = orvane::setConsoleSink([&](const std::string& text) { printed += text; });
    Call call = callGateway(orvane_gpuFFT, r.inputs(), r.nOut);
    orvane::setConsoleSink(previous);
    EXPECT_EQ(call.result, types::Function::Error);
    EXPECT_EQ(call.message, r.message);
    EXPECT_EQ(call.number, 999);
    EXPECT_TRUE(call.outputs.empty());
    // A refused call must not print the warning about a fourth argument, even when that argument
    // is the one refused.
    EXPECT_EQ(printed, "");
    EXPECT_EQ(liveBlocks(), 0u);
    EXPECT_EQ(liveFftPlans(), 0);
}

INSTANTIATE_TEST_SUITE_P(Messages, FftRefusal, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal>& i) { return i.param.label; });

using FftGateway = ArithGatewayTest;

// Forward is the default and is not scaled: element 0 is the sum 1 + 2 + 3 + 4 = 10, and element 1
// is 1 - 2i - 3 + 4i = -2 + 2i. The inverse divides by the number of elements, so its first value
// is (10 - 2 - 2 - 2) / 4 = 1.
TEST_F(FftGateway, ForwardByDefaultInverseWhenAskedWithTruncatedValues)
{
    Call forward = callGateway(orvane_gpuFFT, Inputs{row({1, 2, 3, 4})}, 1);
    ASSERT_EQ(forward.result, types::Function::OK);
    EXPECT_EQ(elements(forward.outputs.at(0).get()), (std::vector<cplx>{{10, 0}, {-2, 2}, {-2, 0}, {-2, -2}}));

    // 1.7 is the inverse; extents [4.9] are [4].
    Inputs back{device(row({10, -2, -2, -2}, {0, 2, 0, -2})), row({1.7}), row({4.9})};
    Call inverse = callGateway(orvane_gpuFFT, back, 1);
    ASSERT_EQ(inverse.result, types::Function::OK);
    auto* result = dynamic_cast<GpuPointer*>(inverse.outputs.at(0).get());
    ASSERT_NE(result, nullptr);
    // The result stays complex although its imaginary parts are all zero.
    EXPECT_TRUE(result->isGpuComplex());
    EXPECT_EQ(elements(result), (std::vector<cplx>{1, 2, 3, 4}));
    EXPECT_EQ(liveFftPlans(), 0);
}

TEST_F(FftGateway, AFourthArgumentIsIgnoredWithAWarningOnStandardOutput)
{
    // Captures the real standard output, so the default console sink is tested here and not a
    // replacement. The capture ends before the checks, so a failed assertion cannot leave it
    // running.
    testing::internal::CaptureStdout();
    Call call = callGateway(orvane_gpuFFT, Inputs{row({1, 2, 3, 4}), row({-1}), row({4}), row({7})}, 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "WARNING : Argument #4 will not be used to compute the FFT.\n You can remove it.\n");
    ASSERT_EQ(call.result, types::Function::OK);
    // The warning is console text only; no error is left pending.
    EXPECT_FALSE(call.hasError);
    EXPECT_EQ(elements(call.outputs.at(0).get()), (std::vector<cplx>{{10, 0}, {-2, 2}, {-2, 0}, {-2, -2}}));
}

TEST_F(FftGateway, OneElementIsCopiedWithoutATransform)
{
    GpuPointer* operand = device(host({1, 1}, {5}));
    // Extents of 7 would exceed the single element, but the copy is made before that check can
    // refuse the call.
    Inputs real{operand, row({1}), row({7})};
    Call copy = callGateway(orvane_gpuFFT, real, 1);
    ASSERT_EQ(copy.result, types::Function::OK);
    auto* result = dynamic_cast<GpuPointer*>(copy.outputs.at(0).get());
    ASSERT_NE(result, nullptr);
    // Both the input list and the call own their values, so returning the operand itself would
    // have it deleted twice.
    EXPECT_NE(result, operand);
    EXPECT_FALSE(result->isGpuComplex()) << "a real scalar stays real";
    EXPECT_EQ(elements(result), (std::vector<cplx>{5}));

    Call complex = callGateway(orvane_gpuFFT, Inputs{host({1, 1}, {2}, {3})}, 1);
    ASSERT_EQ(complex.result, types::Function::OK);
    EXPECT_EQ(elements(complex.outputs.at(0).get()), (std::vector<cplx>{{2, 3}}));
    // Covers both calls above: neither the real nor the complex scalar creates a plan.
    EXPECT_EQ(simdevice::test::callCount("cufftPlanMany"), 0);
}

// A matrix is transformed in two dimensions, its column-major sequence in one
// when the extents say so; extents short of the elements leave the rest of
// a real operand as it was widened, and make it zero for a complex one.
TEST_F(FftGateway, ExtentsChooseTheTransform)
{
    // Column-major, so the columns are (1, 2), (3, 4) and (5, 6).
    const std::vector<double> m{1, 2, 3, 4, 5, 6};  // 2 x 3
    Call twoD = callGateway(orvane_gpuFFT, Inputs{host({2, 3}, m)}, 1);
    Call oneD = callGateway(orvane_gpuFFT, Inputs{host({2, 3}, m), row({-1}), row({6})}, 1);
    // Two extents' worth of a complex operand: 1+i and 2+i give 3+2i and -1, and the other four
    // elements become zero.
    Call leading = callGateway(orvane_gpuFFT, Inputs{host({2, 3}, m, {1, 1, 1, 1, 1, 1}), row({-1}), row({2})}, 1);
    ASSERT_EQ(twoD.result, types::Function::OK);
    ASSERT_EQ(oneD.result, types::Function::OK);
    ASSERT_EQ(leading.result, types::Function::OK);
    const double h = std::sqrt(3.0);
    // Index 1 is the odd columns' counterpart along the rows: (1 + 3 + 5) - (2 + 4 + 6) = -3.
    // Index 2 transforms the column sums 3, 7 and 11, giving -6 + 2 sqrt(3) i, written here as 6 /
    // h.
    const std::vector<cplx> expected2d{{21, 0}, {-3, 0}, {-6, 6 / h}, {0, 0}, {-6, -6 / h}, {0, 0}};
    const std::vector<cplx> got2d = elements(twoD.outputs.at(0).get());
    const std::vector<cplx> got1d = elements(oneD.outputs.at(0).get());
    for (std::size_t k = 0; k < 6; ++k) {
        // The factors of a length 3 or 6 transform involve sqrt(3) and are not exact in binary,
        // hence a tolerance; the lengths 2 and 4 used elsewhere need just 1, -1, i and -i.
        EXPECT_NEAR(std::abs(got2d[k] - expected2d[k]), 0.0, 1e-12) << k;
    }
    EXPECT_NEAR(std::abs(got1d[1] - cplx(-3, 3 * h)), 0.0, 1e-12);
    EXPECT_EQ(elements(leading.outputs.at(0).get()), (std::vector<cplx>{{3, 2}, {-1, 0}, 0, 0, 0, 0}));
    Call leadingReal = callGateway(orvane_gpuFFT, Inputs{host({2, 3}, m), row({-1}), row({2})}, 1);
    ASSERT_EQ(leadingReal.result, types::Function::OK);
    // The first two elements are transformed to 1 + 2 = 3 and 1 - 2 = -1, while 3 to 6 keep their
    // widened values.
    EXPECT_EQ(elements(leadingReal.outputs.at(0).get()), (std::vector<cplx>{3, -1, 3, 4, 5, 6}));
}

// One device call to fail inside gpuFFT, with the operand and direction that lead the gateway to
// that call.
struct Fault {
    const char* name;
    // Selects the path: a real operand is first widened to complex and then transformed in place,
    // while a complex one is transformed out of place.
    bool complex;
    int direction;
    std::vector<double> extents;  // none when empty
    const char* entryPoint;
    int status;
    const wchar_t* message;
};

// The scaling rows need direction 1, because the inverse is the one that is scaled. ZeroingTheRest
// uses extent 3 on 6 complex elements, so that a remainder exists to be zeroed. The message names
// the library whose call failed, Cufft, Cublas or Cuda, and the error number is the raw status.
const Fault faults[] = {
    {"PlanCreation", true, -1, {}, "cufftPlanMany", 2, L"gpuFFT: Cufft error : CUFFT failed to allocate GPU memory.\n\n"},
    {"ExecutionOutOfPlace", true, -1, {}, "cufftExecZ2Z", 6,
     L"gpuFFT: Cufft error : CUFFT failed to execute an FFT on the GPU.\n\n"},
    {"ExecutionInPlace", false, 1, {}, "cufftExecZ2Z", 5, L"gpuFFT: Cufft error : Used for all internal driver errors.\n\n"},
    {"Widening", false, -1, {}, "writeToCucomplex", 2,
     L"gpuFFT: Cuda error : The API call failed because it was unable to allocate enough memory to perform the "
     L"requested operation.\n\n"},
    {"Scaling", true, 1, {}, "cublasZdscal", 13, L"gpuFFT: Cublas error : GPU program failed to execute.\n\n"},
    {"ScalingStatus", false, 1, {}, "cublasGetError", 14, L"gpuFFT: Cublas error : an internal CUBLAS operation failed.\n\n"},
    {"ResultAllocation", true, -1, {}, "cuMemAlloc_v2", 2,
     L"gpuFFT: Cuda error : The API call failed because it was unable to allocate enough memory to perform the "
     L"requested operation.\n\n"},
    {"ZeroingTheRest", true, -1, {3}, "initMatrix_kernel", 2,
     L"gpuFFT: Cuda error : The API call failed because it was unable to allocate enough memory to perform the "
     L"requested operation.\n\n"},
};

class FftFault : public ArithGatewayTest, public testing::WithParamInterface<Fault> {};

TEST_P(FftFault, ReportsTheIdAndReleasesResultAndPlan)
{
    const Fault& f = GetParam();
    const std::vector<double> re{1, 2, 3, 4, 5, 6}, im{0, 1, 0, -1, 2, 0};
    types::InternalType* operand = device(host({2, 3}, re, f.complex ? im : std::vector<double>{}));
    // The list is kept in a variable because the same operand is used again for the second call.
    Inputs inputs{operand, row({static_cast<double>(f.direction)})};
    // Extents are the third argument, so they can be appended only because the direction is always
    // given.
    if (!f.extents.empty()) inputs.values.emplace_back(row(f.extents));
    // Taken once the operand is on the device, so its block counts as expected and anything above
    // it is a leak.
    const std::size_t operands = liveBlocks();

    simdevice::test::injectFault(f.entryPoint, 1, f.status);
    Call call = callGateway(orvane_gpuFFT, inputs, 1);
    EXPECT_EQ(call.result, types::Function::Error);
    EXPECT_EQ(call.number, f.status);
    EXPECT_EQ(call.message, f.message);
    EXPECT_TRUE(call.outputs.empty());
    EXPECT_EQ(liveBlocks(), operands);
    EXPECT_EQ(liveFftPlans(), 0);
    EXPECT_EQ(simdevice::test::callCount(f.entryPoint) > 0, true) << "the fault was reached";

    // The same call succeeds once the fault is gone.
    simdevice::test::clearFaults();
    // Reusing the operand shows that the failed call neither freed it nor left the gateway in a
    // state that blocks further transforms.
    Call again = callGateway(orvane_gpuFFT, inputs, 1);
    EXPECT_EQ(again.result, types::Function::OK);
    // Deletes the result so that its block is gone before the count is compared with the operand's
    // alone.
    again.outputs.clear();
    EXPECT_EQ(liveBlocks(), operands);
    EXPECT_EQ(liveFftPlans(), 0);
}

INSTANTIATE_TEST_SUITE_P(DeviceCalls, FftFault, testing::ValuesIn(faults),
                         [](const testing::TestParamInfo<Fault>& i) { return i.param.name; });

}  // namespace
