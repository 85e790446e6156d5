// Element-wise products, extrema and transposes.
#include "kernel_fixture.h"

namespace {

using ElementwiseTest = KernelTest;

// Checks the real, complex and mixed products against values worked out by hand, with an overflow
// to infinity among them.
TEST_F(ElementwiseTest, Products)
{
    DeviceArray<double> a(std::vector<double>{1.5, -2, 0, 1e200}), b(std::vector<double>{2, 3, -5, 1e200});
    DeviceArray<double> out(4, 9.0);
    ASSERT_EQ(cudaDotMult(4, a.get(), b.get(), out.get()), cudaSuccess);
    // This comparison treats 0.0 and -0.0 as equal, so the sign of 0 * -5 isn't checked here;
    // 1e200 squared overflows to infinity.
    EXPECT_EQ(out.read(), (std::vector<double>{3, -6, -0.0, INFINITY}));

    DeviceArray<double2> za(std::vector<double2>{cx(1, 2), cx(0.5, -1)});
    DeviceArray<double2> zb(std::vector<double2>{cx(3, 4), cx(2, 2)});
    DeviceArray<double2> zout(2, cx(9, 9));
    ASSERT_EQ(cudaZDotMult(2, za.get(), zb.get(), zout.get()), cudaSuccess);
    // Complex elements compare bit by bit through the fixture's operator. The first is
    // (1+2i)(3+4i) = (3 - 8) + (4 + 6)i = -5+10i.
    EXPECT_EQ(zout.read(), (std::vector<double2>{cx(-5, 10), cx(3, -1)}));

    DeviceArray<double> db(std::vector<double>{-2, 4});
    // The real factor scales both parts: (1+2i) * -2 = -2-4i. The output array is used again, so
    // every element must be overwritten.
    ASSERT_EQ(cudaZDDotMult(2, za.get(), db.get(), zout.get()), cudaSuccess);
    EXPECT_EQ(zout.read(), (std::vector<double2>{cx(-2, -4), cx(2, -4)}));
}

TEST_F(ElementwiseTest, ProductsCoverEveryBlock)
{
    // With 1024 threads per block, two full blocks cover 2048 elements and the third has 952 left.
    // Its other 72 threads must not write.
    const int n = 3000;  // three blocks, the last one partial
    std::vector<double> a(n), b(n), expected(n);
    for (int i = 0; i < n; ++i) {
        a[i] = i * 0.1;
        b[i] = 1.0 / (i + 1);
        expected[i] = a[i] * b[i];
    }
    // The output has one element more than the product needs. It holds -1 and is expected to keep
    // it, which catches a write just past the end.
    DeviceArray<double> da(a), dbv(b), out(n + 1, -1.0);
    ASSERT_EQ(cudaDotMult(n, da.get(), dbv.get(), out.get()), cudaSuccess);
    expected.push_back(-1.0);
    EXPECT_EQ(out.read(), expected);
    // One launch has to do all the work, in three blocks of 1024.
    const auto launches = launchesOf("dotmult_kernel");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].grid.x, 3u);
    EXPECT_EQ(launches[0].block.x, 1024u);
}

TEST_F(ElementwiseTest, RealExtremaKeepAOnNaNAndTies)
{
    // A = NaN keeps NaN; B = NaN keeps A; equal values keep A (-0.0 vs 0.0).
    DeviceArray<double> a(std::vector<double>{NAN, 1, 2, -1, -0.0, 5});
    DeviceArray<double> b(std::vector<double>{1, NAN, 3, -2, 0.0, 5});
    // Columns of 2 elements, too short for vector code, and one of 6.
    const int shapes[][2] = {{2, 3}, {6, 1}};
    // Both shapes hold the same six elements in the same order, so one list of expected values
    // serves for both.
    for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape[0] << " x " << shape[1]);
        DeviceArray<double> out(6, 9.0);
        ASSERT_EQ(cudaMaxElementwise(a.get(), b.get(), out.get(), shape[0], shape[1]), cudaSuccess);
        // Needs the bitwise comparison: with == a NaN would differ from itself, and -0.0 would
        // pass for 0.0, hiding which operand was kept.
        EXPECT_TRUE(sameBits(out.read(), std::vector<double>{NAN, 1, 3, -1, -0.0, 5}));
        ASSERT_EQ(cudaMinElementwise(a.get(), b.get(), out.get(), shape[0], shape[1]), cudaSuccess);
        EXPECT_TRUE(sameBits(out.read(), std::vector<double>{NAN, 1, 2, -2, -0.0, 5}));
    }
}

// Complex values are ordered by |re| + |im|. The element is replaced by B only on a strict
// comparison, which is false for ties and for NaN, so A stays in both cases.
TEST_F(ElementwiseTest, ComplexExtremaCompareAbsoluteSums)
{
    struct Case {
        const char* name;
        cudaError_t (*function)(const cuDoubleComplex*, const cuDoubleComplex*, cuDoubleComplex*, int, int);
        std::vector<double2> expected;
    };
    // (3) vs (2+2i): |2|+|2| = 4 > 3 although the modulus of 3 is larger;
    // (1+1i) vs (-2): tie keeps A; NaN magnitudes keep A.
    const std::vector<double2> a{cx(3, 0), cx(1, 1), cx(NAN, 0), cx(1, 0), cx(-4, 1)};
    const std::vector<double2> b{cx(2, 2), cx(-2, 0), cx(1, 0), cx(0, NAN), cx(0, -1)};
    // In the last column |-4| + |1| = 5 against 1, so max keeps A and min takes B. Columns 2 to 4
    // are ties or NaN and give A in both rows.
    const Case cases[] = {
        {"max", cudaZMaxElementwise, {cx(2, 2), cx(1, 1), cx(NAN, 0), cx(1, 0), cx(-4, 1)}},
        {"min", cudaZMinElementwise, {cx(3, 0), cx(1, 1), cx(NAN, 0), cx(1, 0), cx(0, -1)}},
    };
    DeviceArray<double2> da(a), dbv(b);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceArray<double2> out(5, cx(9, 9));
        ASSERT_EQ(c.function(da.get(), dbv.get(), out.get(), 5, 1), cudaSuccess);
        EXPECT_TRUE(sameBits(out.read(), c.expected));
    }
}

// The real operand competes with its absolute value but is stored with its own sign and a zero
// imaginary part.
TEST_F(ElementwiseTest, MixedExtremaCompareTheRealOperandByItsAbsoluteValue)
{
    struct Case {
        const char* name;
        cudaError_t (*function)(const cuDoubleComplex*, const double*, cuDoubleComplex*, int, int);
        std::vector<double2> expected;
    };
    const std::vector<double2> a{cx(1, 1), cx(2, 1), cx(-0.5, 0.25), cx(0, -3)};
    const std::vector<double> b{-3, -3, 0.5, 3};
    // First element: |1| + |1| = 2 against |-3| = 3, so max stores -3+0i and min keeps 1+1i. The
    // second and fourth are ties at 3 and keep A. In the third, 0.75 against 0.5 makes min take B.
    const Case cases[] = {
        {"max", cudaZDMaxElementwise, {cx(-3, 0), cx(2, 1), cx(-0.5, 0.25), cx(0, -3)}},
        {"min", cudaZDMinElementwise, {cx(1, 1), cx(2, 1), cx(0.5, 0), cx(0, -3)}},
    };
    DeviceArray<double2> da(a);
    DeviceArray<double> dbv(b);
    const int shapes[][2] = {{2, 2}, {4, 1}};  // short columns and one long one
    for (const Case& c : cases)
        for (const auto& shape : shapes) {
            SCOPED_TRACE(testing::Message() << c.name << " " << shape[0] << " x " << shape[1]);
            DeviceArray<double2> out(4, cx(9, 9));
            ASSERT_EQ(c.function(da.get(), dbv.get(), out.get(), shape[0], shape[1]), cudaSuccess);
            EXPECT_EQ(out.read(), c.expected);
        }
}

TEST_F(ElementwiseTest, ExtremaOverManyTilesMatchAHostLoop)
{
    const int rows = 37, cols = 61;  // 2 x 2 tiles of 32 x 32, partial at both edges
    const int n = rows * cols;
    std::vector<double> a(n), b(n), expected(n);
    // Whole numbers of both signs with different periods, 101 and 103, so that the larger operand
    // changes from element to element. The products stay far inside int: 2256 * 104729 is about
    // 236 million.
    for (int i = 0; i < n; ++i) {
        a[i] = (i * 7919) % 101 - 50;
        b[i] = (i * 104729) % 103 - 51;
        // Keeps A on a tie, the same rule the kernel follows.
        expected[i] = a[i] < b[i] ? b[i] : a[i];
    }
    DeviceArray<double> da(a), dbv(b), out(n + 1, -1.0);  // one guard element past the end
    ASSERT_EQ(cudaMaxElementwise(da.get(), dbv.get(), out.get(), rows, cols), cudaSuccess);
    expected.push_back(-1.0);
    EXPECT_EQ(out.read(), expected);
    const auto launches = launchesOf("elementWiseMax");
    ASSERT_EQ(launches.size(), 1u);
    // 37 rows and 61 columns each need two tiles of 32, the second one partial.
    EXPECT_EQ(launches[0].grid.x, 2u);
    EXPECT_EQ(launches[0].grid.y, 2u);
}

// Output over an input: each element's operands are read before its result
// is written. 37 x 41 elements: the products run in two blocks, the last
// partial, the extrema in 2 x 2 tiles, partial at both edges.
TEST_F(ElementwiseTest, InPlaceCallsGiveTheResultsOfSeparateOutputs)
{
    // These are constexpr so that the lambdas below can use them without a capture; a lambda with
    // captures wouldn't convert to the plain function pointers in the case tables.
    constexpr int rows = 37, cols = 41, n = rows * cols;
    std::vector<double> ra(n), rb(n);
    std::vector<double2> za(n), zb(n);
    for (int i = 0; i < n; ++i) {
        // The small term i * 1e-3 grows along the array, so the values don't simply repeat every
        // 13 elements and a result taken from the wrong element is likely to show.
        ra[i] = (i % 13) - 6.5 + i * 1e-3;
        rb[i] = ((i * 7) % 11) - 5.25;
        za[i] = cx(ra[i], 0.5 * rb[i]);
        zb[i] = cx(rb[i], -0.75 * ra[i]);
    }

    // One in-place call with its host counterpart. The flag intoB names the array that receives
    // the result and is read back.
    struct RealCase {
        const char* name;
        cudaError_t (*run)(double* a, double* b);
        bool intoB;
        double (*expected)(double a, double b);
    };
    const RealCase realCases[] = {
        {"dotmult into A", [](double* a, double* b) { return cudaDotMult(n, a, b, a); }, false,
         [](double a, double b) { return a * b; }},
        {"dotmult into B", [](double* a, double* b) { return cudaDotMult(n, a, b, b); }, true,
         [](double a, double b) { return a * b; }},
        {"dotmult square", [](double* a, double*) { return cudaDotMult(n, a, a, a); }, false,
         [](double a, double) { return a * a; }},
        {"max into A", [](double* a, double* b) { return cudaMaxElementwise(a, b, a, rows, cols); }, false,
         [](double a, double b) { return a < b ? b : a; }},
        {"min into B", [](double* a, double* b) { return cudaMinElementwise(a, b, b, rows, cols); }, true,
         [](double a, double b) { return a > b ? b : a; }},
    };
    for (const RealCase& c : realCases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites one of its inputs, so both arrays are uploaded again. The expected
        // values come from the host vectors, which stay unchanged.
        DeviceArray<double> da(ra), dbv(rb);
        ASSERT_EQ(c.run(da.get(), dbv.get()), cudaSuccess);
        std::vector<double> expected(n);
        for (int i = 0; i < n; ++i)
            expected[i] = c.expected(ra[i], rb[i]);
        EXPECT_TRUE(sameBits((c.intoB ? dbv : da).read(), expected));
    }

    // As the real table, with a third operand for the mixed functions. The other cases ignore it.
    struct ComplexCase {
        const char* name;
        cudaError_t (*run)(double2* a, double2* b, const double* real);
        bool intoB;
        double2 (*expected)(double2 a, double2 b, double real);
    };
    // Results are compared bit for bit, so keep this form of two products and one sum per part;
    // another order of operations could round differently.
    const auto product = [](double2 a, double2 b, double) {
        return cx(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
    };
    const ComplexCase complexCases[] = {
        {"complex dotmult into A", [](double2* a, double2* b, const double*) { return cudaZDotMult(n, a, b, a); },
         false, product},
        {"complex dotmult into B", [](double2* a, double2* b, const double*) { return cudaZDotMult(n, a, b, b); },
         true, product},
        {"mixed dotmult into A", [](double2* a, double2*, const double* r) { return cudaZDDotMult(n, a, r, a); },
         false, [](double2 a, double2, double r) { return cx(a.x * r, a.y * r); }},
        {"complex max into A",
         [](double2* a, double2* b, const double*) { return cudaZMaxElementwise(a, b, a, rows, cols); }, false,
         [](double2 a, double2 b, double) {
             // The strict comparison leaves A in place on equal sums. The min cases below use >
             // for the same reason.
             return std::fabs(a.x) + std::fabs(a.y) < std::fabs(b.x) + std::fabs(b.y) ? b : a;
         }},
        {"complex min into B",
         [](double2* a, double2* b, const double*) { return cudaZMinElementwise(a, b, b, rows, cols); }, true,
         [](double2 a, double2 b, double) {
             return std::fabs(a.x) + std::fabs(a.y) > std::fabs(b.x) + std::fabs(b.y) ? b : a;
         }},
        {"mixed max into A",
         [](double2* a, double2*, const double* r) { return cudaZDMaxElementwise(a, r, a, rows, cols); }, false,
         [](double2 a, double2, double r) { return std::fabs(a.x) + std::fabs(a.y) < std::fabs(r) ? cx(r, 0) : a; }},
        {"mixed min into A",
         [](double2* a, double2*, const double* r) { return cudaZDMinElementwise(a, r, a, rows, cols); }, false,
         [](double2 a, double2, double r) { return std::fabs(a.x) + std::fabs(a.y) > std::fabs(r) ? cx(r, 0) : a; }},
    };
    // Uploaded once for all the cases, because they only read it: the output goes into one of the
    // complex arrays.
    DeviceArray<double> real(rb);
    for (const ComplexCase& c : complexCases) {
        SCOPED_TRACE(c.name);
        DeviceArray<double2> da(za), dbv(zb);
        ASSERT_EQ(c.run(da.get(), dbv.get(), real.get()), cudaSuccess);
        std::vector<double2> expected(n);
        for (int i = 0; i < n; ++i)
            expected[i] = c.expected(za[i], zb[i], rb[i]);
        EXPECT_TRUE(sameBits((c.intoB ? dbv : da).read(), expected));
    }
}

// A real transpose moves values unchanged, while the complex one also conjugates them.
TEST_F(ElementwiseTest, Transposes)
{
    // 2 x 3 [[1 2 3]; [4 5 6]] in column-major order.
    DeviceArray<double> in(std::vector<double>{1, 4, 2, 5, 3, 6});
    DeviceArray<double> out(6, 0.0);
    // Input element r + 2 c goes to c + 3 r. The 4, at r = 1 and c = 0, moves from index 1 to
    // index 3.
    ASSERT_EQ(cudaTranspose(in.get(), out.get(), 2, 3), cudaSuccess);
    EXPECT_EQ(out.read(), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    DeviceArray<double2> one(std::vector<double2>{cx(1, 2)});
    DeviceArray<double2> oneOut(1, cx(0, 0));
    ASSERT_EQ(cudaZTranspose(one.get(), oneOut.get(), 1, 1), cudaSuccess);
    // Even a single element is conjugated, 1+2i to 1-2i, so the 1 x 1 case is more than a copy.
    EXPECT_EQ(oneOut.read(), std::vector<double2>{cx(1, -2)});
}

TEST_F(ElementwiseTest, ConjugateTransposeOverManyTiles)
{
    const int rows = 70, cols = 45;
    std::vector<double2> in(rows * cols), expected(rows * cols);
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            // The real part encodes the row and the imaginary part the column, so a misplaced
            // element can be traced to its source. The offset of 0.25 keeps the imaginary part
            // away from zero, so a lost conjugation shows in every element.
            in[r + rows * c] = cx(r + 0.5, c - 0.25);
            expected[c + cols * r] = cx(r + 0.5, -(c - 0.25));
        }
    DeviceArray<double2> din(in), out(rows * cols, cx(9, 9));
    ASSERT_EQ(cudaZTranspose(din.get(), out.get(), rows, cols), cudaSuccess);
    EXPECT_EQ(out.read(), expected);
}

// Partial tiles on both edges, and blocks that are not square (a matrix
// less than a tile high): every element moved, nothing written past the end.
TEST_F(ElementwiseTest, TransposeFillsPartialTilesOnly)
{
    const int shapes[][2] = {{45, 70}, {70, 45}, {5, 300}, {300, 5}, {33, 33}};
    for (const auto& shape : shapes) {
        const int rows = shape[0], cols = shape[1];
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        // The extra last element of expected stays -1 and pairs with the guard element of the
        // output.
        std::vector<double> in(rows * cols), expected(rows * cols + 1, -1.0);
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r) {
                // The columns stay below 1000, so each value is unique to its row and column, and
                // none of them equals the -1 that fills the output.
                in[r + rows * c] = r * 1000.0 + c;
                expected[c + cols * r] = r * 1000.0 + c;
            }
        DeviceArray<double> din(in), out(rows * cols + 1, -1.0);
        ASSERT_EQ(cudaTranspose(din.get(), out.get(), rows, cols), cudaSuccess);
        EXPECT_EQ(out.read(), expected);
    }
}

}  // namespace
