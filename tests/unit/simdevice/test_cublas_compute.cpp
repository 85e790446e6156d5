// Results of the cuBLAS routines against hand-computed values and a plain
// reference product.
#include <cblas.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "test_cublas_fixture.h"

namespace {

// NaN is unequal to itself, so tests that use it check positions, bits or a result free of it,
// never equality with this value.
const double nan = std::numeric_limits<double>::quiet_NaN();

class CublasVectors : public CublasTest {};

// One copy or axpy call with the whole of y expected afterwards, gaps included. Copies ignore
// alpha.
struct RealVectorCase {
    std::string name;
    bool axpy;  // false: copy
    int n;
    double alpha;
    int incx, incy;
    std::vector<double> x, y, expected;
};

TEST_F(CublasVectors, RealCopyAndAxpy)
{
    // A negative increment starts at the far end: with n 3 and incx -1 the first element read is
    // x[2], so 1, 2, 3 arrives as 3, 2, 1. With incx 2 and incy 3, x[0] goes to y[0] and x[2] to
    // y[3]. A count of zero or less leaves y as it was.
    const std::vector<RealVectorCase> cases = {
        {"copy", false, 3, 0, 1, 1, {1, 2, 3}, {0, 0, 0}, {1, 2, 3}},
        {"copy repeats x[0] for incx 0", false, 4, 0, 0, 1, {7, 8}, {0, 0, 0, 0}, {7, 7, 7, 7}},
        {"copy strided", false, 2, 0, 2, 3, {1, 9, 2}, {0, 0, 0, 0}, {1, 0, 0, 2}},
        {"copy backwards", false, 3, 0, -1, 1, {1, 2, 3}, {0, 0, 0}, {3, 2, 1}},
        {"copy of nothing", false, 0, 0, 1, 1, {1}, {5}, {5}},
        {"axpy", true, 3, 2, 1, 1, {1, 2, 3}, {10, 20, 30}, {12, 24, 36}},
        {"axpy repeats x[0] for incx 0", true, 3, -1, 0, 1, {4, 100}, {1, 2, 3}, {-3, -2, -1}},
        {"axpy leaves the gaps of y", true, 2, 1, 1, 2, {1, 2}, {5, 5, 5}, {6, 5, 7}},
        {"axpy backwards", true, 2, 1, -1, 1, {1, 2}, {0, 0}, {2, 1}},
        {"axpy of nothing", true, -1, 1, 1, 1, {1}, {5}, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets new vectors, since the calls overwrite y.
        DVec x(c.x), y(c.y);
        if (c.axpy)
            cublasDaxpy(c.n, c.alpha, x.get(), c.incx, y.get(), c.incy);
        else
            cublasDcopy(c.n, x.get(), c.incx, y.get(), c.incy);
        EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
        // Exact comparison is sound because all these values are small integers, which double
        // holds without rounding.
        EXPECT_EQ(y.read(), c.expected);
    }
}

// Copies of several MiB are spread over the workers in 1 MiB pieces: every
// element, the partial last piece included, must arrive.
TEST_F(CublasVectors, LargeCopiesMoveEveryElement)
{
    // 131072 doubles make 1 MiB, so the real vector is five full pieces and a last one of 3
    // elements. The complex vector below has the same count at twice the size, ten pieces and the
    // same tail.
    const int n = 5 * 131072 + 3;
    std::vector<double> values(n);
    // The values are distinct and exact in double, so a piece that is lost, repeated or put in the
    // wrong place shows up in the comparison.
    for (int i = 0; i < n; ++i) values[i] = i * 0.5 - 7;
    DVec x(values), y(std::vector<double>(n, 0.0));
    cublasDcopy(n, x.get(), 1, y.get(), 1);
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(y.read(), values);

    std::vector<Complex> complexValues(n);
    for (int i = 0; i < n; ++i) complexValues[i] = Complex{double(i), -double(i) / 4};
    ZVec zx(complexValues), zy(std::vector<Complex>(n, Complex{0, 0}));
    cublasZcopy(n, zx.get(), 1, zy.get(), 1);
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
    EXPECT_TRUE(zy.read() == complexValues);
}

// Long vectors are added piece by piece on the executor's workers: every
// element, the last piece's tail included, gets the bits of one OpenBLAS call
// over the whole vector, whatever the worker count.
TEST_F(CublasVectors, LongAxpyGivesTheBitsOfOneBlasCall)
{
    // 524288 + 24576 + 37 = 548901 elements. The odd 37 leaves a tail that fills no round piece
    // size, and the complex vectors of n / 2 elements are also longer than 4 MiB.
    const int n = (std::size_t(4) << 20) / sizeof(double) + 8192 * 3 + 37;
    std::vector<double> x(n), y(n);
    std::vector<Complex> zx(n / 2), zy(n / 2);
    for (int i = 0; i < n; ++i) {
        // Sines and cosines fill the mantissa, so products and sums really round and a different
        // order or kind of arithmetic can change the last bits.
        x[i] = std::sin(i * 0.37) * 1e3;
        y[i] = std::cos(i * 0.11) / 3;
    }
    for (int i = 0; i < n / 2; ++i) {
        zx[i] = Complex{x[i], y[n - 1 - i]};
        zy[i] = Complex{y[i], x[n - 1 - i]};
    }
    const double alpha = -0.3;
    const Complex zalpha{0.7, -1.3};
    std::vector<double> expected = y;
    std::vector<Complex> zexpected = zy;
    // The OpenBLAS thread count is global to the process, so it is put back once the reference
    // results are computed on one thread.
    const int blasThreads = openblas_get_num_threads();
    openblas_set_num_threads(1);
    cblas_daxpy(n, alpha, x.data(), 1, expected.data(), 1);
    cblas_zaxpy(n / 2, &zalpha, zx.data(), 1, zexpected.data(), 1);
    openblas_set_num_threads(blasThreads);
    // The same inputs run with one, two and five workers against a single reference, so a result
    // that depends on how the work is divided fails. The device vectors are built after start,
    // inside each round, because axpy overwrites y.
    for (int workers : {1, 2, 5}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        simdevice::test::DeviceSet devices = simdevice::test::defaultDeviceSet();
        devices.workerThreads = workers;
        start(devices);
        DVec dx(x), dy(y);
        cublasDaxpy(n, alpha, dx.get(), 1, dy.get(), 1);
        ZVec dzx(zx), dzy(zy);
        cublasZaxpy(n / 2, zalpha, dzx.get(), 1, dzy.get(), 1);
        ASSERT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
        const std::vector<double> got = dy.read();
        const std::vector<Complex> zgot = dzy.read();
        // memcmp compares bits; a comparison of doubles would let a zero of the wrong sign pass.
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), n * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(zgot.data(), zexpected.data(), zgot.size() * sizeof(Complex)), 0);
    }
}

TEST_F(CublasVectors, ComplexCopyAndAxpy)
{
    ZVec x({{1, 2}, {3, -4}});
    {
        ZVec y(std::vector<Complex>(3, Complex{0, 0}));
        // With incx 0 only x[0] = (1, 2) is read, once for each element of y.
        cublasZcopy(3, x.get(), 0, y.get(), 1);
        EXPECT_EQ(y.read(), (std::vector<Complex>{{1, 2}, {1, 2}, {1, 2}}));
    }
    {
        ZVec y({{1, 1}, {1, 1}, {1, 1}});
        // i * (1 + 2i) = -2 + i, repeated over y.
        cublasZaxpy(3, Complex{0, 1}, x.get(), 0, y.get(), 1);
        // Each element is (1, 1) + (-2, 1) = (-1, 2).
        EXPECT_EQ(y.read(), (std::vector<Complex>{{-1, 2}, {-1, 2}, {-1, 2}}));
    }
    {
        ZVec y({{0, 0}, {0, 0}});
        // (2 - i) * (3 - 4i) = 2 - 11i
        cublasZaxpy(2, Complex{2, -1}, x.get(), 1, y.get(), 1);
        // The first element is (2 - i) * (1 + 2i) = 4 + 3i. Both imaginary parts show that x is
        // not conjugated.
        EXPECT_EQ(y.read(), (std::vector<Complex>{{4, 3}, {2, -11}}));
    }
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
}

TEST_F(CublasVectors, ScalOfAllThreeKinds)
{
    // expectedReal belongs to Dscal, expectedZ to Zscal and expectedZd to Zdscal, each listing the
    // whole vector so that skipped elements are checked too.
    struct Case {
        std::string name;
        int n, incx;
        std::vector<double> expectedReal;
        std::vector<Complex> expectedZ, expectedZd;
    };
    // x = 1, 2, 3 (real) and (1, 1), (2, -1), (0, 3) (complex); factors
    // -2 (real), (0, 1) for Zscal, 0.5 for Zdscal.
    const std::vector<Case> cases = {
        {"whole vector", 3, 1, {-2, -4, -6}, {{-1, 1}, {1, 2}, {-3, 0}}, {{0.5, 0.5}, {1, -0.5}, {0, 1.5}}},
        {"every second element", 2, 2, {-2, 2, -6}, {{-1, 1}, {2, -1}, {-3, 0}}, {{0.5, 0.5}, {2, -1}, {0, 1.5}}},
        {"n 0 does nothing", 0, 1, {1, 2, 3}, {{1, 1}, {2, -1}, {0, 3}}, {{1, 1}, {2, -1}, {0, 3}}},
        {"incx 0 does nothing", 3, 0, {1, 2, 3}, {{1, 1}, {2, -1}, {0, 3}}, {{1, 1}, {2, -1}, {0, 3}}},
        {"negative incx does nothing", 3, -1, {1, 2, 3}, {{1, 1}, {2, -1}, {0, 3}}, {{1, 1}, {2, -1}, {0, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DVec d({1, 2, 3});
        // Zscal and Zdscal work in place, so each has its own copy and the two factors do not
        // compound.
        ZVec z({{1, 1}, {2, -1}, {0, 3}}), zd({{1, 1}, {2, -1}, {0, 3}});
        cublasDscal(c.n, -2.0, d.get(), c.incx);
        cublasZscal(c.n, Complex{0, 1}, z.get(), c.incx);
        cublasZdscal(c.n, 0.5, zd.get(), c.incx);
        EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
        EXPECT_EQ(d.read(), c.expectedReal);
        EXPECT_EQ(z.read(), c.expectedZ);
        EXPECT_EQ(zd.read(), c.expectedZd);
    }
}

TEST_F(CublasVectors, EuclideanNorms)
{
    // The fields real and complex are the norms expected from Dnrm2 and Dznrm2.
    struct Case {
        std::string name;
        int n, incx;
        double real, complex;
    };
    // Real data 1 2 3 4 (the 2 x 2 matrix [1 2; 3 4] column by column),
    // complex data (3, 4), (0, 0), (1, -1), (1, 1).
    const std::vector<Case> cases = {
        {"all elements", 4, 1, std::sqrt(30.0), std::sqrt(29.0)},
        {"strided", 2, 2, std::sqrt(5.0), std::sqrt(27.0)},
        {"n 0", 0, 1, 0, 0},
        {"incx 0", 4, 0, 0, 0},
        {"negative incx", 4, -1, 0, 0},
    };
    DVec d({1, 3, 2, 4});
    ZVec z({{3, 4}, {0, 0}, {1, -1}, {1, 1}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_DOUBLE_EQ allows 4 units in the last place, which leaves room for a scaled or
        // reordered sum of squares.
        EXPECT_DOUBLE_EQ(cublasDnrm2(c.n, d.get(), c.incx), c.real);
        EXPECT_DOUBLE_EQ(cublasDznrm2(c.n, z.get(), c.incx), c.complex);
        EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
    }
}

TEST_F(CublasVectors, ExtremumPositionsByModulusSum)
{
    // max and min are positions counted from 1 as in Fortran BLAS, with 0 for an empty vector or
    // an increment below 1.
    struct Case {
        std::string name;
        std::vector<Complex> x;
        int n, incx;
        int max, min;
    };
    // The size of an element is |re| + |im|. A comparison with NaN is false, so a later NaN never
    // replaces the current choice, while a leading one is never replaced. Positions count the
    // elements visited: with stride 2 the vector is 1, 3, 2 and its maximum is at position 2, not
    // at index 2 of the storage.
    const std::vector<Case> cases = {
        // Sums 3, 4, 4: first of the tied maxima; by modulus 2+2i would be the minimum.
        {"sum of parts, not modulus", {{3, 0}, {0, -4}, {2, 2}}, 3, 1, 2, 1},
        {"first of tied minima", {{5, 0}, {-1, 0}, {0, 1}, {9, 9}}, 4, 1, 4, 2},
        {"negative parts count by size", {{-6, 0}, {1, -7}, {0, 0.5}}, 3, 1, 2, 3},
        {"NaN later is never chosen", {{2, 0}, {nan, 0}, {1, 0}, {3, 0}}, 4, 1, 4, 3},
        {"leading NaN is kept", {{nan, 1}, {5, 0}, {0, 0}}, 3, 1, 1, 1},
        {"strided positions are logical", {{1, 0}, {100, 0}, {3, 0}, {-100, 0}, {2, 0}}, 3, 2, 2, 1},
        {"single element", {{-2, 2}}, 1, 1, 1, 1},
        {"n 0", {{1, 0}}, 0, 1, 0, 0},
        {"negative n", {{1, 0}}, -3, 1, 0, 0},
        {"incx 0", {{1, 0}, {2, 0}}, 2, 0, 0, 0},
        {"negative incx", {{1, 0}, {2, 0}}, 2, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZVec x(c.x);
        EXPECT_EQ(cublasIzamax(c.n, x.get(), c.incx), c.max);
        EXPECT_EQ(cublasIzamin(c.n, x.get(), c.incx), c.min);
        EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
    }
}

// Column-major matrix with a leading dimension; op() applies a
// transposition code the way BLAS defines it.
template <class T>
struct HostMatrix {
    // ld is the distance between the starts of two columns and must be at least rows; the ld -
    // rows entries at the end of each column are padding.
    int rows, cols, ld;
    std::vector<T> data;
    // The cast comes before the product so that the offset is computed in size_t and not in int.
    // Indexes are not checked.
    T& at(int i, int j) { return data[static_cast<std::size_t>(j) * ld + i]; }
    T at(int i, int j) const { return data[static_cast<std::size_t>(j) * ld + i]; }
};

// The real and complex overloads from here to add let the templates below use one formula for both
// element types.
double conjugate(double v) { return v; }
Complex conjugate(Complex v) { return {v.x, -v.y}; }
double mul(double a, double b) { return a * b; }
Complex mul(Complex a, Complex b) { return {a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x}; }
double add(double a, double b) { return a + b; }
Complex add(Complex a, Complex b) { return {a.x + b.x, a.y + b.y}; }

template <class T>
T opAt(const HostMatrix<T>& m, char trans, int i, int j)
{
    // Codes other than n and t in either case fall through to the conjugate transpose, which for
    // double equals the plain transpose.
    if (trans == 'n' || trans == 'N') return m.at(i, j);
    if (trans == 't' || trans == 'T') return m.at(j, i);
    return conjugate(m.at(j, i));
}

// Every entry distinct, and a marker value in the padding rows.
double sample(double seed, int i, int j, double*) { return seed + i * 0.5 - j * 1.25; }
// The unnamed pointer only selects the overload, as functions cannot differ in return type alone;
// callers pass a null pointer of the element type.
Complex sample(double seed, int i, int j, Complex*) { return {seed + i * 0.5, j * 0.75 - seed}; }

template <class T>
HostMatrix<T> makeMatrix(int rows, int cols, int padding, double seed)
{
    HostMatrix<T> m{rows, cols, rows + padding, {}};
    // The whole buffer is filled with the marker first and the loops then overwrite the real rows,
    // so the marker stays in the padding: -999 for double, (-999, 999) for Complex.
    m.data.assign(static_cast<std::size_t>(m.ld) * cols, sample(-999.0, 0, 0, static_cast<T*>(nullptr)));
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) m.at(i, j) = sample(seed, i, j, static_cast<T*>(nullptr));
    return m;
}

// The general template has no body, so a use with a type other than the two specialised below does
// not link.
template <class T>
void expectNear(T a, T b);
// The tolerance allows for the library adding the terms in another order than the reference loop.
template <>
void expectNear(double a, double b) { EXPECT_NEAR(a, b, 1e-9); }
template <>
void expectNear(Complex a, Complex b)
{
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
}

// These two overloads let the templated check reach Dgemm or Zgemm through the element type of its
// arguments.
void gemm(char ta, char tb, int m, int n, int k, double alpha, const double* a, int lda, const double* b, int ldb,
          double beta, double* c, int ldc)
{
    cublasDgemm(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
void gemm(char ta, char tb, int m, int n, int k, Complex alpha, const Complex* a, int lda, const Complex* b, int ldb,
          Complex beta, Complex* c, int ldc)
{
    cublasZgemm(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

// C = alpha op(A) op(B) + beta C for every pair of transposition codes,
// with leading dimensions larger than the rows; padding must stay untouched.
template <class T>
void checkGemmAllTranspositions(T alpha, T beta)
{
    // The three sizes differ so that mixed-up dimensions cannot cancel out.
    const int m = 3, n = 4, k = 2;
    for (char ta : {'n', 'T', 'c'}) {
        for (char tb : {'N', 't', 'C'}) {
            SCOPED_TRACE(std::string("transa ") + ta + ", transb " + tb);
            // The lists hold one letter case of n for each matrix, so a single comparison detects
            // the untransposed code.
            const bool plainA = ta == 'n', plainB = tb == 'N';
            // op(A) is always 3 x 2, so A is stored as 3 x 2 with ld 5 or, transposed, as 2 x 3
            // with ld 4. In the same way B is 2 x 4 with ld 3 or 4 x 2 with ld 5.
            const auto a = makeMatrix<T>(plainA ? m : k, plainA ? k : m, 2, 1.0);
            const auto b = makeMatrix<T>(plainB ? k : n, plainB ? n : k, 1, 2.0);
            auto c = makeMatrix<T>(m, n, 3, 3.0);
            // Starting from a copy of c gives expected the same marker in its padding, so the
            // comparison below covers those rows as well.
            auto expected = c;
            for (int i = 0; i < m; ++i) {
                for (int j = 0; j < n; ++j) {
                    T sum = mul(beta, c.at(i, j));
                    for (int l = 0; l < k; ++l) sum = add(sum, mul(alpha, mul(opAt(a, ta, i, l), opAt(b, tb, l, j))));
                    expected.at(i, j) = sum;
                }
            }
            DeviceVector<T> da(a.data), db(b.data), dc(c.data);
            gemm(ta, tb, m, n, k, alpha, da.get(), a.ld, db.get(), b.ld, beta, dc.get(), c.ld);
            ASSERT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
            const auto result = dc.read();
            // The loop runs over the storage, 6 x 4 = 24 elements, and not only over the 12 of the
            // matrix, which is how a write into the padding is caught.
            for (std::size_t e = 0; e < result.size(); ++e) {
                SCOPED_TRACE("element " + std::to_string(e));
                expectNear(result[e], expected.data[e]);
            }
        }
    }
}

class CublasGemm : public CublasTest {};

TEST_F(CublasGemm, RealProductWithEveryTransposition) { checkGemmAllTranspositions<double>(1.5, -0.5); }

TEST_F(CublasGemm, ComplexProductWithEveryTransposition)
{
    checkGemmAllTranspositions<Complex>(Complex{0.5, -1}, Complex{2, 0.25});
}

TEST_F(CublasGemm, EmptyInnerDimensionScalesC)
{
    DVec a({0}), b({0}), c({1, 2, 3, 4});
    // With k 0 there are no products to add, so C is only multiplied by beta 3. ldb is 1 because a
    // leading dimension must be at least 1 even for a matrix without rows.
    cublasDgemm('n', 'n', 2, 2, 0, 1.0, a.get(), 2, b.get(), 1, 3.0, c.get(), 2);
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(c.read(), (std::vector<double>{3, 6, 9, 12}));
}

TEST_F(CublasGemm, BetaZeroIgnoresNaNInC)
{
    DVec a({1, 2}), b({3, 4}), c({nan});
    // The result is 1 * 3 + 2 * 4 = 11. Beta 0 has to mean that C is not read, since 0 * NaN would
    // carry the NaN into the sum.
    cublasDgemm('t', 'n', 1, 1, 2, 1.0, a.get(), 2, b.get(), 2, 0.0, c.get(), 1);
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(c.read(), (std::vector<double>{11}));
}

// A product of inner dimension 1 (an outer product) gives OpenBLAS's own
// bits for every transposition and a padded C, with signed zeros, Inf and
// NaN among the factors; a zero alpha gives zeros without reading a or b.
TEST_F(CublasGemm, OuterProductsMatchTheBlasBitForBit)
{
    const double inf = std::numeric_limits<double>::infinity();
    const int m = 5, n = 3, ldc = 7;
    // Paired with the row below, these give the special products: inf * 0.0 is NaN, -0.0 * 0.75 is
    // -0.0 and inf * -3.0 is -inf.
    const std::vector<double> column = {1.5, -0.0, inf, nan, -2.25};
    const std::vector<double> row = {0.75, -3.0, 0.0};
    // Alpha 0 is the case where the factors must be left unread: multiplying it by the inf or NaN
    // in the column would give NaN instead of zero.
    for (double alpha : {1.0, -1.5, 0.0}) {
        for (char ta : {'n', 't'}) {
            for (char tb : {'n', 't'}) {
                SCOPED_TRACE(std::string("alpha ") + std::to_string(alpha) + ", transa " + ta + ", transb " + tb);
                // a is m x 1 (lda 6) or, transposed, 1 x m with stride lda 2;
                // b is 1 x n (ldb 3) or, transposed, n x 1.
                const int lda = ta == 'n' ? 6 : 2, ldb = tb == 'n' ? 3 : 4;
                // The buffers are filled with 99 so that reading an element outside the vector
                // changes the product. lda * m and ldb * n elements are enough for either layout.
                std::vector<double> a(static_cast<std::size_t>(lda) * m, 99.0), b(static_cast<std::size_t>(ldb) * n, 99.0);
                // Untransposed, the column lies in consecutive elements; transposed, it is a
                // single row whose elements are lda apart, at 0, 2, 4, 6 and 8. For b it is the
                // other way round.
                for (int i = 0; i < m; ++i) a[ta == 'n' ? i : i * lda] = column[i];
                for (int j = 0; j < n; ++j) b[tb == 'n' ? j * ldb : j] = row[j];
                // C starts at -7 on both sides. Beta 0 replaces the 5 rows of the matrix, and the
                // 2 padding rows of each column must still hold -7.
                std::vector<double> expected(static_cast<std::size_t>(ldc) * n, -7.0);
                cblas_dgemm(CblasColMajor, ta == 'n' ? CblasNoTrans : CblasTrans, tb == 'n' ? CblasNoTrans : CblasTrans,
                            m, n, 1, alpha, a.data(), lda, b.data(), ldb, 0.0, expected.data(), ldc);
                DVec da(a), db(b), dc(std::vector<double>(expected.size(), -7.0));
                cublasDgemm(ta, tb, m, n, 1, alpha, da.get(), lda, db.get(), ldb, 0.0, dc.get(), ldc);
                ASSERT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
                const auto result = dc.read();
                ASSERT_EQ(result.size(), expected.size());
                for (std::size_t e = 0; e < result.size(); ++e) {
                    SCOPED_TRACE("element " + std::to_string(e));
                    // Bits are compared because NaN would fail an equality test even when it
                    // matches, and 0.0 would equal -0.0.
                    EXPECT_EQ(std::memcmp(&result[e], &expected[e], sizeof(double)), 0) << result[e] << " against " << expected[e];
                }
            }
        }
    }
}

}  // namespace
