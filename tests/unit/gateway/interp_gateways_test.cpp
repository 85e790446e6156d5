// gpuInterp and gpuInterp2d: every refusal to the letter with nothing left on
// the device, the keywords, the outputs returned and deleted, and device
// failures on the way.
#include <cmath>
#include <functional>
#include <string>

#include "arith_fixture.hxx"
#include "gateways.hxx"

namespace {

// The checks tell a row from a column, so each shape has its own helper: 1 x n here, the only
// shape gpuInterp2d takes for its two grid vectors.
types::Double* rowOf(const std::vector<double>& v)
{
    return host({1, static_cast<int>(v.size())}, v);
}

types::Double* columnOf(const std::vector<double>& v)
{
    return host({static_cast<int>(v.size()), 1}, v);
}

// The imaginary parts are 0.5 and not zero, so the matrix is complex in value as well as in type.
types::Double* complexRow(int n)
{
    return host({1, n}, std::vector<double>(static_cast<std::size_t>(n), 1.0),
                std::vector<double>(static_cast<std::size_t>(n), 0.5));
}

types::String* text(const wchar_t* s)
{
    return new types::String(s);
}

types::String* twoStrings()
{
    // Both entries are the valid keyword C0, so the refusal can come only from there being two of
    // them.
    auto* s = new types::String(1, 2);
    s->set(0, L"C0");
    s->set(1, L"C0");
    return s;
}

// A GPU matrix of 1 x 3 reshaped to 0 x 3: no elements.
GpuPointer* emptyOnDevice()
{
    // Uploaded with three elements and only then given zero rows. The upload needs a running GPU,
    // so the table rows that use this set the initialisation flag.
    GpuPointer* g = device(rowOf({1, 2, 3}));
    g->setRows(0);
    return g;
}

// Knots, values and slopes of a valid one-dimensional call.
types::Double* x1() { return rowOf({0, 1, 3}); }
types::Double* y1() { return rowOf({1, 2, -1}); }
// With x1 and y1 these slopes give 1 + x^3 on [0, 1]: the value goes from 1 to 2 and the slope
// from 0 to 3. The expected numbers below can be worked out by hand from that.
types::Double* d1() { return rowOf({0, 3, 1}); }

// A valid two-dimensional call on the 3 x 2 grid: 2 cells, 32 coefficients.
types::Double* gx() { return rowOf({0, 1, 2}); }
types::Double* gy() { return rowOf({0, 2}); }
// The default is 16 coefficients for each of the (3 - 1) x (2 - 1) cells, hence 32, and 31 is the
// longest column that is still refused. The constant 0.25 serves tests that compare no
// interpolated value; the others use productCoefficients.
types::Double* coef(int n = 32) { return columnOf(std::vector<double>(static_cast<std::size_t>(n), 0.25)); }

// Each row gives a label, the gateway, whether the GPU is initialised first, a function that
// builds the arguments, the number of outputs asked for and the exact message. The arguments come
// from a function because the table is set up before a test has initialised the GPU. Rows with two
// errors pin the order of the checks: InterpComplexBeforeSize has a single knot and complex
// values, and the complex message must win. Interp2dCoefficientRow has a 3 x 3 grid, so 4 cells
// need 64 coefficients, and 64 of them in a row are still refused.
const Refusal refusals[] = {
    // Counts first, then the initialisation.
    {"InterpInputs", orvane_gpuInterp, false, [] { return Inputs{x1(), x1(), y1()}; }, 1,
     L"gpuInterp: Wrong number of input argument(s): 4 to 5 expected.\n"},
    {"InterpOutputs", orvane_gpuInterp, false, [] { return Inputs{x1(), x1(), y1(), d1()}; }, 5,
     L"gpuInterp: Wrong number of output argument(s): 1 to 4 expected.\n"},
    {"InterpInit", orvane_gpuInterp, false, [] { return Inputs{x1(), x1(), y1(), d1()}; }, 1,
     L"gpuInterp: gpu is not initialised. Please launch gpuInit() before use this function."},
    {"Interp2dInputs", orvane_gpuInterp2d, false, [] { return Inputs{x1(), x1(), gx(), gy()}; }, 1,
     L"gpuInterp2d: Wrong number of input argument(s): 5 to 6 expected.\n"},
    {"Interp2dOutputs", orvane_gpuInterp2d, false, [] { return Inputs{x1(), x1(), gx(), gy(), coef()}; }, 7,
     L"gpuInterp2d: Wrong number of output argument(s): 1 to 6 expected.\n"},
    {"Interp2dInit", orvane_gpuInterp2d, false, [] { return Inputs{x1(), x1(), gx(), gy(), coef()}; }, 1,
     L"gpuInterp2d: gpu is not initialised. Please launch gpuInit() before use this function."},
    // Conversion and real-only checks, in argument order.
    {"InterpComplexPoints", orvane_gpuInterp, true, [] { return Inputs{complexRow(2), x1(), y1(), d1()}; }, 1,
     L"gpuInterp: Wrong type for input argument #1: Real matrix expected.\n"},
    {"InterpComplexSlopes", orvane_gpuInterp, true, [] { return Inputs{x1(), x1(), y1(), complexRow(3)}; }, 1,
     L"gpuInterp: Wrong type for input argument #4: Real matrix expected.\n"},
    {"InterpComplexBeforeSize", orvane_gpuInterp, true,
     [] { return Inputs{x1(), rowOf({1}), complexRow(3), d1()}; }, 1,
     L"gpuInterp: Wrong type for input argument #3: Real matrix expected.\n"},
    {"InterpStringKnots", orvane_gpuInterp, true, [] { return Inputs{x1(), text(L"x"), y1(), d1()}; }, 1,
     L"gpuInterp: Wrong type for input argument #2: Matrix or Device Datatype matrix expected.\n"},
    {"Interp2dComplexCoefficients", orvane_gpuInterp2d, true,
     [] { return Inputs{x1(), x1(), gx(), gy(), complexRow(32)}; }, 1,
     L"gpuInterp2d: Wrong type for input argument #5: Real matrix expected.\n"},
    {"Interp2dComplexGrid", orvane_gpuInterp2d, true,
     [] { return Inputs{x1(), x1(), complexRow(3), gy(), coef()}; }, 1,
     L"gpuInterp2d: Wrong type for input argument #3: Real matrix expected.\n"},
    // Knot vector and same sizes: y against x first, then d.
    {"InterpScalarKnots", orvane_gpuInterp, true, [] { return Inputs{x1(), rowOf({1}), rowOf({1}), rowOf({1})}; },
     1, L"gpuInterp: Wrong size for input argument #2: A vector of size >= 2 expected.\n"},
    {"InterpMatrixKnots", orvane_gpuInterp, true,
     [] { return Inputs{x1(), host({2, 2}, {0, 1, 2, 3}), host({2, 2}, {0, 1, 2, 3}), host({2, 2}, {0, 1, 2, 3})}; },
     1, L"gpuInterp: Wrong size for input argument #2: A vector of size >= 2 expected.\n"},
    {"InterpPagedKnots", orvane_gpuInterp, true,
     [] { return Inputs{x1(), host({1, 2, 2}, {0, 1, 2, 3}), rowOf({1, 2}), rowOf({1, 2})}; }, 1,
     L"gpuInterp: Wrong size for input argument #2: A vector of size >= 2 expected.\n"},
    {"InterpValuesDiffer", orvane_gpuInterp, true, [] { return Inputs{x1(), x1(), rowOf({1, 2}), d1()}; }, 1,
     L"gpuInterp: Wrong size for input argument #2 and #3: Same size expected.\n"},
    {"InterpValuesAsColumn", orvane_gpuInterp, true, [] { return Inputs{x1(), x1(), columnOf({1, 2, 3}), d1()}; },
     1, L"gpuInterp: Wrong size for input argument #2 and #3: Same size expected.\n"},
    {"InterpSlopesDiffer", orvane_gpuInterp, true, [] { return Inputs{x1(), x1(), y1(), rowOf({1, 2, 3, 4})}; },
     1, L"gpuInterp: Wrong size for input argument #2 and #4: Same size expected.\n"},
    {"InterpSlopesPaged", orvane_gpuInterp, true,
     [] { return Inputs{x1(), x1(), y1(), host({1, 3, 2}, {0, 1, 2, 3, 4, 5})}; }, 1,
     L"gpuInterp: Wrong size for input argument #2 and #4: Same size expected.\n"},
    // Points and grid of two dimensions.
    {"Interp2dPointRows", orvane_gpuInterp2d, true,
     [] { return Inputs{rowOf({1, 2}), columnOf({1, 2}), gx(), gy(), coef()}; }, 1,
     L"gpuInterp2d: Wrong size for input argument #1 and #2: Same size expected.\n"},
    {"Interp2dPointColumns", orvane_gpuInterp2d, true,
     [] { return Inputs{rowOf({1, 2}), rowOf({1, 2, 3}), gx(), gy(), coef()}; }, 1,
     L"gpuInterp2d: Wrong size for input argument #1 and #2: Same size expected.\n"},
    {"Interp2dPointPages", orvane_gpuInterp2d, true,
     [] { return Inputs{host({1, 2, 2}, {1, 2, 3, 4}), rowOf({1, 2}), gx(), gy(), coef()}; }, 1,
     L"gpuInterp2d: Wrong size for input argument #1 and #2: Same size expected.\n"},
    {"Interp2dColumnGridX", orvane_gpuInterp2d, true,
     [] { return Inputs{x1(), x1(), columnOf({0, 1, 2}), gy(), coef()}; }, 1,
     L"gpuInterp2d: Wrong size for input argument #3: A row vector of size >= 2 expected.\n"},
    {"Interp2dScalarGridY", orvane_gpuInterp2d, true, [] { return Inputs{x1(), x1(), gx(), rowOf({0}), coef()}; },
     1, L"gpuInterp2d: Wrong size for input argument #4: A row vector of size >= 2 expected.\n"},
    {"Interp2dShortCoefficients", orvane_gpuInterp2d, true,
     [] { return Inputs{x1(), x1(), gx(), gy(), coef(31)}; }, 1,
     L"gpuInterp2d: Wrong size for input argument #5: A Colomn vector of size >= 32 expected.\n"},
    {"Interp2dCoefficientRow", orvane_gpuInterp2d, true,
     [] { return Inputs{x1(), x1(), gx(), rowOf({0, 1, 2}), rowOf(std::vector<double>(64, 1))}; }, 1,
     L"gpuInterp2d: Wrong size for input argument #5: A Colomn vector of size >= 64 expected.\n"},
    // The keyword option.
    {"InterpModeNumber", orvane_gpuInterp, true, [] { return Inputs{x1(), x1(), y1(), d1(), rowOf({8})}; }, 1,
     L"gpuInterp: Wrong type for input argument #5: String expected.\n"},
    {"InterpTwoModes", orvane_gpuInterp, true, [] { return Inputs{x1(), x1(), y1(), d1(), twoStrings()}; }, 1,
     L"gpuInterp: Wrong size for input argument #5: Scalar string expected.\n"},
    {"InterpModeCase", orvane_gpuInterp, true, [] { return Inputs{x1(), x1(), y1(), d1(), text(L"Natural")}; }, 1,
     L"gpuInterp: Wrong value for input argument #5: 'Natural' not expected.\n"},
    {"InterpModeLowerC0", orvane_gpuInterp, true, [] { return Inputs{x1(), x1(), y1(), d1(), text(L"c0")}; }, 1,
     L"gpuInterp: Wrong value for input argument #5: 'c0' not expected.\n"},
    {"InterpModeNonAscii", orvane_gpuInterp, true,
     [] { return Inputs{x1(), x1(), y1(), d1(), text(L"lin\u00e9ar")}; }, 1,
     L"gpuInterp: Wrong value for input argument #5: 'lin\u00e9ar' not expected.\n"},
    {"Interp2dModeNumber", orvane_gpuInterp2d, true,
     [] { return Inputs{x1(), x1(), gx(), gy(), coef(), new types::Bool(1)}; }, 1,
     L"gpuInterp2d: Wrong type for input argument #6: String expected.\n"},
    {"Interp2dTwoModes", orvane_gpuInterp2d, true,
     [] { return Inputs{x1(), x1(), gx(), gy(), coef(), twoStrings()}; }, 1,
     L"gpuInterp2d: Wrong size for input argument #6: Scalar string expected.\n"},
    {"Interp2dLinear", orvane_gpuInterp2d, true,
     [] { return Inputs{x1(), x1(), gx(), gy(), coef(), text(L"linear")}; }, 1,
     L"gpuInterp2d: Wrong value for input argument #6: 'linear' not expected.\n"},
    {"Interp2dModeCase", orvane_gpuInterp2d, true,
     [] { return Inputs{x1(), x1(), gx(), gy(), coef(), text(L"BY_NAN")}; }, 1,
     L"gpuInterp2d: Wrong value for input argument #6: 'BY_NAN' not expected.\n"},
    // Points without elements, knots out of order.
    {"InterpNoPoints", orvane_gpuInterp, true, [] { return Inputs{emptyOnDevice(), x1(), y1(), d1()}; }, 1,
     L"gpuInterp: Wrong size for input argument #1: Non empty matrix expected.\n"},
    {"Interp2dNoPoints", orvane_gpuInterp2d, true,
     [] { return Inputs{emptyOnDevice(), emptyOnDevice(), gx(), gy(), coef()}; }, 1,
     L"gpuInterp2d: Wrong size for input argument #1: Non empty matrix expected.\n"},
    {"InterpRepeatedKnot", orvane_gpuInterp, true, [] { return Inputs{x1(), rowOf({0, 1, 1}), y1(), d1()}; }, 4,
     L"gpuInterp: Wrong value for input arguments: Strict increasing vector expected.\n"},
    {"InterpDecreasingKnots", orvane_gpuInterp, true, [] { return Inputs{x1(), columnOf({3, 2, 1}),
                                                                          columnOf({1, 2, 3}), columnOf({1, 2, 3})}; },
     1, L"gpuInterp: Wrong value for input arguments: Strict increasing vector expected.\n"},
    {"Interp2dGridX", orvane_gpuInterp2d, true, [] { return Inputs{x1(), x1(), rowOf({0, 2, 1}), gy(), coef()}; },
     6, L"gpuInterp2d: Wrong value for input arguments: Strict increasing vector expected.\n"},
    {"Interp2dGridY", orvane_gpuInterp2d, true, [] { return Inputs{x1(), x1(), gx(), rowOf({2, 2}), coef()}; }, 1,
     L"gpuInterp2d: Wrong value for input arguments: Strict increasing vector expected.\n"},
};

class InterpRefusalTest : public GatewayTest, public testing::WithParamInterface<Refusal> {};

TEST_P(InterpRefusalTest, MessageNumberAndNothingLeft)
{
    expectRefusal(GetParam());
}

// The label becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores, as googletest demands.
INSTANTIATE_TEST_SUITE_P(Interpolation, InterpRefusalTest, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal>& i) { return i.param.label; });

using InterpGatewayTest = ArithGatewayTest;

// Keeps the real parts only, so a match with the expected list says nothing about imaginary parts;
// the first test below checks isGpuComplex separately.
std::vector<double> realElements(const std::unique_ptr<types::InternalType>& value)
{
    std::vector<double> re;
    for (const cplx& z : elements(value.get())) re.push_back(z.real());
    return re;
}

// x = [0, 1, 3], y = [1, 2, -1], d = [0, 3, 1] at 0.5 and 2: the cubic pieces
// of the runtime test; below and above the grid the mode decides.
TEST_F(InterpGatewayTest, InterpOutputsAskedForAndTheOthersDeleted)
{
    // One list per output: the value, then the first, second and third derivative, each at 0.5 and
    // at 2. On [0, 1] the cubic is 1 + x^3, which gives 1.125, 0.75, 3 and 6 at 0.5. The point 2
    // is the middle of [1, 3], where the value is (2 - 1) / 2 + 2 * (3 - 1) / 8 = 1 and the slope
    // 1.5 * (-3) / 2 - (3 + 1) / 4 = -3.25.
    const std::vector<double> expected[4] = {{1.125, 1.0}, {0.75, -3.25}, {3.0, -1.0}, {6.0, 10.5}};
    for (int asked = 1; asked <= 4; ++asked) {
        SCOPED_TRACE(asked);
        const Inputs inputs{columnOf({0.5, 2}), x1(), y1(), d1()};
        // Taken after the inputs exist, so the difference below is due to the call alone.
        const std::size_t before = liveBlocks();
        const Call call = callGateway(orvane_gpuInterp, inputs, asked);
        ASSERT_EQ(call.result, types::Function::OK) << call.message;
        ASSERT_EQ(call.outputs.size(), static_cast<std::size_t>(asked));
        for (int k = 0; k < asked; ++k) {
            auto* g = dynamic_cast<GpuPointer*>(call.outputs[k].get());
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->getRows(), 2);  // shaped like the points
            EXPECT_EQ(g->getCols(), 1);
            EXPECT_FALSE(g->isGpuComplex());
            // The points and the expected numbers are sums of powers of two, which doubles hold
            // without rounding, so the comparison is exact and has no tolerance.
            EXPECT_EQ(realElements(call.outputs[k]), expected[k]);
        }
        // The call still holds its outputs here, so one block for each output asked for may
        // remain. Temporaries made from the host arguments and outputs not asked for must be gone.
        EXPECT_EQ(liveBlocks(), before + static_cast<std::size_t>(asked));
    }
}

TEST_F(InterpGatewayTest, InterpKeywords)
{
    const double nan = std::nan("");
    // Both points lie outside [0, 3]. Natural goes on with the end cubics: 1 + x^3 at -2.5 is 1 -
    // 15.625 = -14.625. Linear goes on with the end slopes: slope 0 keeps 1 on the left, and slope
    // 1 gives -1 + 1 * (4 - 3) = 0 on the right. C0 holds the end values 1 and -1, and a call
    // without a keyword must do the same.
    const struct {
        const wchar_t* keyword;  // null: no option
        std::vector<double> values;
    } cases[] = {
        {nullptr, {1, -1}},           {L"C0", {1, -1}},        {L"by_zero", {0, 0}},
        {L"natural", {-14.625, 6.5}}, {L"periodic", {1.125, 2}}, {L"by_nan", {nan, nan}},
        {L"linear", {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword == nullptr ? L"(none)" : c.keyword);
        // -2.5 and 4: periodic images 0.5 and 1.
        Inputs inputs{rowOf({-2.5, 4}), x1(), y1(), d1()};
        if (c.keyword != nullptr) inputs.values.emplace_back(text(c.keyword));
        const Call call = callGateway(orvane_gpuInterp, inputs, 1);
        ASSERT_EQ(call.result, types::Function::OK) << call.message;
        const std::vector<double> got = realElements(call.outputs[0]);
        for (std::size_t k = 0; k < 2; ++k) {
            // NaN is not equal to itself, so by_nan needs isnan. The other modes are compared
            // within the few units in the last place that EXPECT_DOUBLE_EQ allows.
            if (std::isnan(c.values[k]))
                EXPECT_TRUE(std::isnan(got[k]));
            else
                EXPECT_DOUBLE_EQ(got[k], c.values[k]) << k;
        }
    }
}

// z = x + 2y + xy on the 3 x 2 grid [0 1 2] x [0 2], exact in its patches.
types::Double* productCoefficients()
{
    // With u = x - x_i the function is x_i + u + (2 + x_i) * y + u * y. Entries 0, 1, 4 and 5 of
    // the 16 in a cell belong to 1, u, y and u * y, and the others must stay zero. The patches
    // count from the left knot of their cell, so the last knot, 2, has no entry in xs.
    std::vector<double> c(32, 0.0);
    const double xs[2] = {0, 1};
    for (int i = 0; i < 2; ++i) {
        c[16 * i + 0] = xs[i];      // z at (x_i, 0)
        c[16 * i + 1] = 1;          // dz/dx at y = 0
        c[16 * i + 4] = 2 + xs[i];  // dz/dy at x_i
        c[16 * i + 5] = 1;
    }
    return columnOf(c);
}

// Points with pages: every output has their full shape.
TEST_F(InterpGatewayTest, OutputsShapedLikeThePointsWithTheirPages)
{
    // Eight points in [0, 2], which lie on both grids, so the mode plays no part. The same list
    // fills a 2 x 2 x 2 and a 2 x 1 x 4 matrix. Its last entry, 1.5, is on the last page of
    // either.
    const std::vector<double> t{0, 0.5, 1, 2, 1.75, 0.25, 0.75, 1.5};
    const Inputs one{host({2, 2, 2}, t), x1(), y1(), d1()};
    const Call call = callGateway(orvane_gpuInterp, one, 4);
    ASSERT_EQ(call.result, types::Function::OK) << call.message;
    // The y grid ends at 3 here and not at 2. The patches start at y = 0 and z is one polynomial
    // all over them, so the coefficients hold unchanged.
    const Inputs two{host({2, 1, 4}, t), host({2, 1, 4}, t), gx(), rowOf({0, 3}), productCoefficients()};
    const Call call2 = callGateway(orvane_gpuInterp2d, two, 6);
    ASSERT_EQ(call2.result, types::Function::OK) << call2.message;
    for (const Call* c : {&call, &call2}) {
        for (const auto& value : c->outputs) {
            auto* g = dynamic_cast<GpuPointer*>(value.get());
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->getDims(), 3);
            EXPECT_EQ(g->getSize(), 8);
        }
    }
    // With s = 1.5 - 1 = 0.5 the cubic is 2 + 3s - 5.75s^2 + 1.75s^3 = 2 + 1.5 - 1.4375 + 0.21875
    // = 2.28125.
    EXPECT_EQ(realElements(call.outputs[0])[7], 2.28125);  // at 1.5, on the cubic of [1, 3]
    const std::vector<double> z = realElements(call2.outputs[0]);
    // With x = y = t the function is t + 2t + t^2. Going through all eight points shows that the
    // order of the elements is kept across the pages, not just the shape.
    for (std::size_t k = 0; k < t.size(); ++k) EXPECT_NEAR(z[k], t[k] + 2 * t[k] + t[k] * t[k], 1e-14) << k;
}

TEST_F(InterpGatewayTest, Interp2dOutputCountsComputeOneThreeOrSix)
{
    // At (0.5, 1) and (1.5, 0.5).
    const std::vector<double> expected[6] = {{3.0, 3.25}, {2.0, 1.5}, {2.5, 3.5}, {0, 0}, {1, 1}, {0, 0}};
    // Indexed by the number of outputs asked for; entry 0 is a filler, as the loop starts at 1.
    // The work comes in three sizes: the value alone, the value with both first derivatives, or
    // all six. Asking for 2 therefore makes 3 matrices, and asking for 4 makes 6.
    const std::size_t computed[7] = {0, 1, 3, 3, 6, 6, 6};
    for (int asked = 1; asked <= 6; ++asked) {
        SCOPED_TRACE(asked);
        // The function gives 0.5 + 2 + 0.5 = 3 at the first point and 1.5 + 1 + 0.75 = 3.25 at the
        // second. The first derivatives are 1 + y and 2 + x, and of the second derivatives only
        // the mixed one is not zero.
        const Inputs inputs{rowOf({0.5, 1.5}), rowOf({1, 0.5}), gx(), gy(), productCoefficients()};
        const std::size_t before = liveBlocks();
        // Read after the arguments are built, so only allocations of the call count. With asked =
        // 2 there must be 5 + 3 = 8 of them and just 2 blocks left over.
        const int allocations = simdevice::test::callCount("cuMemAlloc_v2");
        const Call call = callGateway(orvane_gpuInterp2d, inputs, asked);
        ASSERT_EQ(call.result, types::Function::OK) << call.message;
        ASSERT_EQ(call.outputs.size(), static_cast<std::size_t>(asked));
        for (int k = 0; k < asked; ++k) EXPECT_EQ(realElements(call.outputs[k]), expected[k]) << k;
        EXPECT_EQ(liveBlocks(), before + static_cast<std::size_t>(asked));
        // Five temporaries from the host arguments, then the outputs computed.
        EXPECT_EQ(simdevice::test::callCount("cuMemAlloc_v2") - allocations, static_cast<int>(5 + computed[asked]));
    }
}

TEST_F(InterpGatewayTest, Interp2dKeywordsAndGpuArgumentsKept)
{
    GpuPointer* x = device(gx());
    // The points lie on either side of the x grid but inside the y grid, so the mode acts in x
    // alone.
    Inputs inputs{rowOf({-1, 3}), rowOf({1, 1}), x, gy(), productCoefficients(), text(L"by_zero")};
    Call call = callGateway(orvane_gpuInterp2d, inputs, 1);
    ASSERT_EQ(call.result, types::Function::OK) << call.message;
    EXPECT_EQ(realElements(call.outputs[0]), (std::vector<double>{0, 0}));
    // The interpreter's own GPU matrix is used, not copied or deleted.
    EXPECT_EQ(x->getSize(), 3);
    // At y = 1 the function is 2 + 2x. C0 moves x to the ends 0 and 2, giving 2 and 6. Natural
    // puts in -1 and 3 as they are, giving 0 and 8. Periodic shifts both by the length 2 to x = 1,
    // giving 4.
    const struct {
        const wchar_t* keyword;
        std::vector<double> values;
    } cases[] = {
        {L"C0", {2, 6}}, {L"natural", {0, 8}}, {L"periodic", {4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        // Only the keyword is replaced. The other arguments, the GPU matrix among them, serve all
        // the calls, which works only if a call leaves them whole.
        inputs.values[5].reset(text(c.keyword));
        call = callGateway(orvane_gpuInterp2d, inputs, 1);
        ASSERT_EQ(call.result, types::Function::OK) << call.message;
        const std::vector<double> got = realElements(call.outputs[0]);
        for (std::size_t k = 0; k < 2; ++k) EXPECT_DOUBLE_EQ(got[k], c.values[k]) << k;
    }
}

TEST_F(InterpGatewayTest, KnotsOutOfOrderAllocateNoOutput)
{
    // GPU arguments only: no temporaries, so any device matrix made would be an output.
    const Inputs one{device(rowOf({1, 2})), device(rowOf({0, 1, 1})), device(y1()), device(d1())};
    // Here the x grid is in order and the y grid is not, so the refusal must come from the test of
    // y, still before an output is made.
    const Inputs two{device(rowOf({1})), device(rowOf({1})), device(rowOf({0, 1, 2})), device(rowOf({3, 1})),
                     device(coef())};
    for (const auto* c : {&one, &two}) {
        // Calls are counted as well as blocks: an output made and then released would leave
        // liveBlocks unchanged but raise this count.
        const int allocations = simdevice::test::callCount("cuMemAlloc_v2");
        const std::size_t before = liveBlocks();
        const Call call = callGateway(c == &one ? orvane_gpuInterp : orvane_gpuInterp2d, *c, 4);
        EXPECT_EQ(call.result, types::Function::Error);
        // A refusal of the arguments has the number 999, whereas a device failure reports its own
        // status, as the next test shows.
        EXPECT_EQ(call.number, 999);
        EXPECT_EQ(simdevice::test::callCount("cuMemAlloc_v2"), allocations);
        EXPECT_EQ(liveBlocks(), before);
    }
}

// Device failures inside the gateways: reported with the status and the
// function name; outputs and temporaries all released.
TEST_F(InterpGatewayTest, DeviceFailuresReleaseEverything)
{
    // Each case makes the nth call of one entry point fail with the given status. In gpuInterp the
    // four host arguments take allocations 1 to 4 and the outputs 5 to 8, so 4 hits the slopes and
    // 7 the third output. In gpuInterp2d five temporaries come before six outputs, so 11 is the
    // last output. The numbers must follow any change in the order of device calls. Where the
    // message is null, only its beginning is checked.
    const struct {
        const char* label;
        types::Function::GW_FUNC gateway;
        const char* entryPoint;
        int nth;
        int status;
        const wchar_t* message;
    } cases[] = {
        {"TemporaryOfTheSlopes", orvane_gpuInterp, "cuMemAlloc_v2", 4, 2,
         L"gpuInterp: Cuda error : The API call failed because it was unable to allocate enough memory to perform "
         L"the requested operation.\n\n"},
        {"ThirdOutput", orvane_gpuInterp, "cuMemAlloc_v2", 7, 2, nullptr},
        {"KnotTest", orvane_gpuInterp, "strictIncreasing_kernel", 1, 4, nullptr},
        {"KnotTestOfTheOperation", orvane_gpuInterp, "strictIncreasing_kernel", 2, 4, nullptr},
        {"Interpolation", orvane_gpuInterp, "interp_kernel", 1, 4, nullptr},
        {"SynchronisationAfterTheInterpolation", orvane_gpuInterp, "cudaThreadSynchronize", 3, 6, nullptr},
        {"SixthOutput", orvane_gpuInterp2d, "cuMemAlloc_v2", 11, 2, nullptr},
        {"TestOfY", orvane_gpuInterp2d, "strictIncreasing_kernel", 2, 4, nullptr},
        {"TestOfYInTheOperation", orvane_gpuInterp2d, "strictIncreasing_kernel", 4, 4, nullptr},
        {"Evaluation", orvane_gpuInterp2d, "interp2d_kernel", 1, 4, nullptr},
        {"FlagReadBack", orvane_gpuInterp2d, "cudaMemcpy", 2, 11, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const bool oneDimensional = c.gateway == orvane_gpuInterp;
        const Inputs inputs = oneDimensional ? Inputs{rowOf({0.5, 2}), x1(), y1(), d1()}
                                             : Inputs{rowOf({0.5, 1}), rowOf({1, 1}), gx(), gy(), coef()};
        const std::size_t before = liveBlocks();
        // Set after the inputs are built, so that building them cannot use up the count.
        simdevice::test::injectFault(c.entryPoint, c.nth, c.status);
        const Call call = callGateway(c.gateway, inputs, oneDimensional ? 4 : 6);
        simdevice::test::clearFaults();
        // Reading the last error also resets it in the CUDA runtime, so the failure of this case
        // does not show up in the next one.
        cudaGetLastError();
        EXPECT_EQ(call.result, types::Function::Error);
        EXPECT_EQ(call.number, c.status);
        if (c.message != nullptr) {
            EXPECT_EQ(call.message, c.message);
        }
        // A search from position 0 backwards can match only at the start, so the result 0 means
        // that the message begins with this prefix.
        EXPECT_EQ(call.message.rfind(oneDimensional ? L"gpuInterp: Cuda error : " : L"gpuInterp2d: Cuda error : ", 0),
                  0u)
            << call.message;
        EXPECT_TRUE(call.outputs.empty());
        // This must hold for late failures too: when the sixth output cannot be made, five
        // temporaries and five outputs are already on the device.
        EXPECT_EQ(liveBlocks(), before);
    }
}

}  // namespace
