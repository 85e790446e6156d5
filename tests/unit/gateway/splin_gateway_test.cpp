// The gpuSplin2d gateway: every refusal to the letter with nothing left on
// the device, the keyword table (case included), and device failures.
#include <functional>
#include <string>
#include <vector>

#include "arith_fixture.hxx"
#include "gateways.hxx"
#include "string.hxx"

namespace {

// Drives the gpuSplin2d gateway with host and device arguments and compares error texts, error
// numbers, results and the count of live device blocks. The helpers up to keyword() build the
// interpreter values. A parameterised test walks the table of refusals, while the remaining tests
// cover the keyword table, arguments already on the device and a kernel that fails. Block counts
// are taken after the inputs exist and again after the call, so a copy left behind by the gateway
// shows up as a difference.
types::Double* rowOf(const std::vector<double>& v)
{
    return host({1, static_cast<int>(v.size())}, v);
}

// Fills the matrix with 3 * sin(1 + 0.7k), starting near 2.52 for k = 0. The values are
// reproducible but follow no straight line, which lets the spline types give different
// coefficients.
types::Double* grid(int rows, int cols)
{
    std::vector<double> v;
    for (int k = 0; k < rows * cols; ++k) v.push_back(std::sin(1.0 + 0.7 * k) * 3);
    return host({rows, cols}, v);
}

// Builds elements of 1 + 0.5i; the imaginary part is not zero, so the value is complex in content
// as well as in storage.
types::Double* complexRow(int n)
{
    return host({1, n}, std::vector<double>(n, 1.0), std::vector<double>(n, 0.5));
}

// Builds a 1 x n string matrix. One item gives the scalar string the gateway wants as its fourth
// argument, two items give the size error of the "TwoStrings" row.
types::String* strings(std::initializer_list<const wchar_t*> items)
{
    auto* s = new types::String(1, static_cast<int>(items.size()));
    int k = 0;
    for (const wchar_t* item : items) s->set(k++, item);
    return s;
}

types::String* keyword(const wchar_t* text)
{
    return strings({text});
}

struct Refusal {
    const char* label;
    bool initialise;
    // A factory instead of ready values: the table is built during static initialisation, while
    // the interpreter objects are created inside the running test, after gpuInit where the row
    // asks for it.
    std::function<Inputs()> inputs;
    int nOut;
    const wchar_t* message;
};

// The rows also pin the order of the checks. One input without gpuInit gets the count error, and
// so do two requested outputs; only with both counts right does the missing initialisation show.
// "ShapeBeforeKeyword" has a 3-row grid for 2 knots as well as a bad keyword, and the size error
// wins. In "GridPages" the 3 x 2 front matches x and y, yet the second page is refused with the
// column message.
const Refusal refusals[] = {
    {"InputCountFirst", false, [] { return Inputs{rowOf({1, 2})}; }, 1,
     L"gpuSplin2d: Wrong number of input argument(s): 3 to 4 expected.\n"},
    {"TooManyInputs", true,
     [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), grid(2, 2), keyword(L"fast"), keyword(L"fast")}; }, 1,
     L"gpuSplin2d: Wrong number of input argument(s): 3 to 4 expected.\n"},
    {"OutputCount", false, [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), grid(2, 2)}; }, 2,
     L"gpuSplin2d: Wrong number of output argument(s): 1 expected.\n"},
    {"NotInitialised", false, [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), grid(2, 2)}; }, 1,
     L"gpuSplin2d: gpu is not initialised. Please launch gpuInit() before use this function."},
    {"ComplexX", true, [] { return Inputs{complexRow(2), rowOf({1, 2}), grid(2, 2)}; }, 1,
     L"gpuSplin2d: Wrong type for input argument #1: Real matrix expected.\n"},
    {"ComplexY", true, [] { return Inputs{rowOf({1, 2}), complexRow(2), grid(2, 2)}; }, 1,
     L"gpuSplin2d: Wrong type for input argument #2: Real matrix expected.\n"},
    {"ComplexZ", true, [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), host({2, 2}, {1, 2, 3, 4}, {0, 0, 0, 1})}; },
     1, L"gpuSplin2d: Wrong type for input argument #3: Real matrix expected.\n"},
    {"StringZ", true, [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), keyword(L"z")}; }, 1,
     L"gpuSplin2d: Wrong type for input argument #3: Matrix or Device Datatype matrix expected.\n"},
    {"ColumnX", true, [] { return Inputs{host({3, 1}, {1, 2, 3}), rowOf({1, 2}), grid(3, 2)}; }, 1,
     L"gpuSplin2d: Wrong size for input argument #1: A row vector of size >= 2 expected.\n"},
    {"ScalarX", true, [] { return Inputs{rowOf({1}), rowOf({1, 2}), grid(1, 2)}; }, 1,
     L"gpuSplin2d: Wrong size for input argument #1: A row vector of size >= 2 expected.\n"},
    {"ColumnY", true, [] { return Inputs{rowOf({1, 2}), host({2, 1}, {1, 2}), grid(2, 2)}; }, 1,
     L"gpuSplin2d: Wrong size for input argument #2: A row vector of size >= 2 expected.\n"},
    {"GridRows", true, [] { return Inputs{rowOf({1, 2, 3}), rowOf({1, 2}), grid(2, 3)}; }, 1,
     L"gpuSplin2d: Wrong size for input argument #3: Row size of argument #1 expected.\n"},
    {"GridColumns", true, [] { return Inputs{rowOf({1, 2, 3}), rowOf({1, 2}), grid(3, 3)}; }, 1,
     L"gpuSplin2d: Wrong size for input argument #3: Colomn size of argument #2 expected.\n"},
    {"GridPages", true,
     [] { return Inputs{rowOf({1, 2, 3}), rowOf({1, 2}), host({3, 2, 2}, std::vector<double>(12, 1.0))}; }, 1,
     L"gpuSplin2d: Wrong size for input argument #3: Colomn size of argument #2 expected.\n"},
    {"NumericType", true, [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), grid(2, 2), matrix(1, 1, 1)}; }, 1,
     L"gpuSplin2d: Wrong type for input argument #4: String expected.\n"},
    {"TwoStrings", true,
     [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), grid(2, 2), strings({L"fast", L"natural"})}; }, 1,
     L"gpuSplin2d: Wrong size for input argument #4: Scalar string expected.\n"},
    {"KeywordCase", true, [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), grid(2, 2), keyword(L"Natural")}; }, 1,
     L"gpuSplin2d: Wrong value for input argument #4: 'Natural' not expected.\n"},
    {"KeywordUpperCase", true,
     [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), grid(2, 2), keyword(L"NOT_A_KNOT")}; }, 1,
     L"gpuSplin2d: Wrong value for input argument #4: 'NOT_A_KNOT' not expected.\n"},
    {"KeywordPrefix", true, [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), grid(2, 2), keyword(L"fast_")}; }, 1,
     L"gpuSplin2d: Wrong value for input argument #4: 'fast_' not expected.\n"},
    {"KeywordInterpolationMode", true,
     [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), grid(2, 2), keyword(L"linear")}; }, 1,
     L"gpuSplin2d: Wrong value for input argument #4: 'linear' not expected.\n"},
    // Shown whatever the locale can encode.
    {"KeywordBeyondAscii", true,
     [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), grid(2, 2), keyword(L"natur\u00e9")}; }, 1,
     L"gpuSplin2d: Wrong value for input argument #4: 'natur\u00e9' not expected.\n"},
    // Shapes before the keyword.
    {"ShapeBeforeKeyword", true,
     [] { return Inputs{rowOf({1, 2}), rowOf({1, 2}), grid(3, 2), keyword(L"Natural")}; }, 1,
     L"gpuSplin2d: Wrong size for input argument #3: Row size of argument #1 expected.\n"},
    {"RepeatedKnot", true, [] { return Inputs{rowOf({1, 1, 2}), rowOf({1, 2}), grid(3, 2)}; }, 1,
     L"gpuSplin2d: Wrong value for input arguments: Strict increasing vector expected.\n"},
    {"FallingY", true, [] { return Inputs{rowOf({1, 2, 3}), rowOf({2, 1}), grid(3, 2), keyword(L"monotone")}; }, 1,
     L"gpuSplin2d: Wrong value for input arguments: Strict increasing vector expected.\n"},
};

class SplinRefusalTest : public GatewayTest, public testing::WithParamInterface<Refusal> {};

TEST_P(SplinRefusalTest, MessageNumberAndNothingLeft)
{
    const Refusal& r = GetParam();
    if (r.initialise) {
        ASSERT_EQ(gpuInit(0, 0), 0);
    }
    const Inputs inputs = r.inputs();
    // Both counters are read after the inputs are built, so that only the work of the gateway is
    // measured.
    const std::size_t before = liveBlocks();
    const int allocations = simdevice::test::callCount("cuMemAlloc_v2");
    const Call call = callGateway(orvane_gpuSplin2d, inputs, r.nOut);
    EXPECT_EQ(call.result, types::Function::Error);
    ASSERT_TRUE(call.hasError);
    // The whole text is compared, line ends included: most refusals close with a newline, the one
    // for a missing gpuInit() does not.
    EXPECT_EQ(call.message, r.message);
    EXPECT_EQ(call.number, 999);
    EXPECT_TRUE(call.outputs.empty());
    EXPECT_EQ(liveBlocks(), before);
    // Only the copies of the host arguments were allocated, and released.
    EXPECT_LE(simdevice::test::callCount("cuMemAlloc_v2") - allocations, 3);
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Splin2d, SplinRefusalTest, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal>& i) { return i.param.label; });

using SplinGatewayTest = ArithGatewayTest;

struct KeywordCode {
    // Null means that the fourth argument is left out, which has to act like "not_a_knot".
    const wchar_t* keyword;
    int code;
};

// Each keyword gives what the operation gives for its code; the six types
// differ on this grid, so a wrong row of the table shows.
TEST_F(SplinGatewayTest, KeywordsSelectTheirSplineType)
{
    // The knots are unevenly spaced and the two lengths differ, 5 and 4, so swapped axes would not
    // go unnoticed.
    const std::vector<double> x{0, 1, 2.5, 3, 4.5}, y{-1, 0, 0.5, 2};
    const KeywordCode table[] = {{nullptr, 1},      {L"not_a_knot", 1}, {L"natural", 2},      {L"periodic", 4},
                                 {L"monotone", 5}, {L"fast", 6},       {L"fast_periodic", 7}};
    // Device copies for the direct calls below. They live through the whole loop and are already
    // included in the block count taken inside it.
    std::unique_ptr<GpuPointer> gx(device(rowOf(x))), gy(device(rowOf(y))), gz(device(grid(5, 4)));
    std::vector<std::vector<cplx>> seen;
    for (const KeywordCode& row : table) {
        SCOPED_TRACE(row.code);
        // Fresh host arguments for each row force the gateway to make and release its own device
        // copies.
        Inputs inputs{rowOf(x), rowOf(y), grid(5, 4)};
        if (row.keyword != nullptr) inputs.values.emplace_back(keyword(row.keyword));
        const std::size_t before = liveBlocks();
        const Call call = callGateway(orvane_gpuSplin2d, inputs, 1);
        ASSERT_EQ(call.result, types::Function::OK) << call.message;
        ASSERT_EQ(call.outputs.size(), 1u);
        auto* c = dynamic_cast<GpuPointer*>(call.outputs[0].get());
        ASSERT_NE(c, nullptr);
        // A patch has 16 coefficients, and 5 x 4 knots enclose 4 * 3 patches: 16 * 4 * 3 = 192
        // rows in a single column.
        EXPECT_EQ(c->getRows(), 16 * 4 * 3);
        EXPECT_EQ(c->getCols(), 1);
        EXPECT_FALSE(c->isGpuComplex());
        // The three host copies are gone; the result is the one new block.
        EXPECT_EQ(liveBlocks(), before + 1);
        // The operation is called with the numeric code directly, so equal elements prove that the
        // gateway turned the keyword into that code. The block is released at the end of the
        // iteration.
        std::unique_ptr<GpuPointer> direct(gpuSplin2d(gx.get(), gy.get(), gz.get(), row.code));
        EXPECT_EQ(elements(c), elements(direct.get()));
        seen.push_back(elements(c));
    }
    // Entries 0 and 1 both come from code 1 and are equal, so the comparison starts at 2. The five
    // results from "natural" to "fast_periodic" make ten pairs.
    for (std::size_t a = 2; a < seen.size(); ++a)
        for (std::size_t b = a + 1; b < seen.size(); ++b) EXPECT_NE(seen[a], seen[b]) << a << " " << b;
}

// Arguments that are already on the device must be used in place: neither copied nor freed by the
// gateway.
TEST_F(SplinGatewayTest, GpuArgumentsStayWithTheInterpreter)
{
    GpuPointer* x = device(rowOf({1, 2, 3}));
    GpuPointer* y = device(rowOf({1, 2}));
    GpuPointer* z = device(grid(3, 2));
    const Inputs inputs{x, y, z, keyword(L"fast")};
    const std::size_t before = liveBlocks();
    const Call call = callGateway(orvane_gpuSplin2d, inputs, 1);
    ASSERT_EQ(call.result, types::Function::OK) << call.message;
    // The result is the only additional block, so no copy of x, y or z is left and none of them
    // was released.
    EXPECT_EQ(liveBlocks(), before + 1);
    EXPECT_EQ(elements(x).size(), 3u);  // still alive and readable
    // 3 x 2 knots enclose 2 * 1 patches of 16 coefficients, which makes 32.
    EXPECT_EQ(dynamic_cast<GpuPointer*>(call.outputs[0].get())->getSize(), 32);
}

TEST_F(SplinGatewayTest, DeviceFailureReportedWithItsIdAndNothingLeft)
{
    const Inputs inputs{rowOf({0, 1, 2, 3}), rowOf({0, 1, 2}), grid(4, 3), keyword(L"natural")};
    // The fault hits the kernel, so it strikes when the arguments have passed the checks and are
    // on the device.
    simdevice::test::injectFault("splinCub_kernel", 3, 7);
    const Call call = callGateway(orvane_gpuSplin2d, inputs, 1);
    EXPECT_EQ(call.result, types::Function::Error);
    EXPECT_EQ(call.message, L"gpuSplin2d: Cuda error : too many resources requested for launch\n\n");
    // The number is the injected status 7, where argument errors carry 999.
    EXPECT_EQ(call.number, 7);
    EXPECT_TRUE(call.outputs.empty());
    // All inputs are host values, so the expected count is zero outright: copies, work buffers and
    // a partly computed result must all be gone.
    EXPECT_EQ(liveBlocks(), 0u);
}

}  // namespace
