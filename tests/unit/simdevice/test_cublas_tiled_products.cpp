// Products of mid-size matrices, which are cut into tiles of C and shared
// among the executor's workers, against one OpenBLAS call over the whole of C
// (real: bit for bit) and a plain reference sum (complex: within rounding),
// for 1, 2 and 5 workers (and 6 for tiles in both directions).
#include <cblas.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "test_cublas_fixture.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// Column-major operand with a leading dimension above its rows; the padding
// holds a marker that the product must leave alone.
template <class T>
struct Operand {
    int rows, cols, ld;
    std::vector<T> data;
};

constexpr double kPadding = -777.0;

double value(int seed, std::size_t e, double*) { return std::sin(seed * 1.7 + e * 0.61) * (1 + e % 3); }
Complex value(int seed, std::size_t e, Complex*)
{
    return {std::sin(seed * 1.7 + e * 0.61), std::cos(seed * 0.3 + e * 1.13) * (1 + e % 2)};
}
double marker(double*) { return kPadding; }
Complex marker(Complex*) { return {kPadding, kPadding}; }

template <class T>
Operand<T> operand(int rows, int cols, int seed)
{
    Operand<T> m{rows, cols, rows + 3, {}};
    m.data.assign(std::size_t(m.ld) * cols, marker(static_cast<T*>(nullptr)));
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) m.data[std::size_t(j) * m.ld + i] = value(seed, std::size_t(j) * rows + i, static_cast<T*>(nullptr));
    return m;
}

struct TiledCase {
    int m, n, k;
    char ta, tb;
    double beta;     // 0: C holds NaN, which must not be read
    bool nanInA;     // a NaN in op(A) must reach its whole row of C
};

// Below one and a half tiles' work (one call), 1.9 tiles (two), edges off
// the 8-row grid, wide and tall shapes; every transposition, beta 0 and not.
const TiledCase kRealCases[] = {
    {90, 90, 90, 'n', 'n', 0.0, false},    {100, 100, 100, 'n', 'n', 0.0, true},
    {130, 110, 100, 'n', 't', 0.5, false},
    {301, 157, 67, 't', 'n', 0.0, true},   {37, 700, 129, 't', 't', -1.5, false},
    {517, 45, 120, 'n', 'n', 2.0, true},   {203, 211, 97, 'c', 'n', 0.0, false},
};
// Complex work counts four times: 50 x 50 x 50 stays one call.
const TiledCase kComplexCases[] = {
    {50, 50, 50, 'n', 'n', 0.0, false},    {130, 110, 100, 'c', 'n', 0.5, false},
    {301, 157, 67, 't', 'c', 0.0, true},   {37, 300, 129, 'n', 't', -1.5, false},
    {259, 45, 120, 'c', 'c', 2.0, true},
};

CBLAS_TRANSPOSE blasCode(char code)
{
    return code == 'n' ? CblasNoTrans : code == 't' ? CblasTrans : CblasConjTrans;
}

// op(A) is m x k, op(B) k x n; C is m x n, NaN-filled when beta is 0.
template <class T>
struct Product {
    Operand<T> a, b, c;

    explicit Product(const TiledCase& p)
        : a(operand<T>(p.ta == 'n' ? p.m : p.k, p.ta == 'n' ? p.k : p.m, 1)),
          b(operand<T>(p.tb == 'n' ? p.k : p.n, p.tb == 'n' ? p.n : p.k, 2)), c(operand<T>(p.m, p.n, 3))
    {
        if (p.beta == 0.0) {
            for (int j = 0; j < p.n; ++j)
                for (int i = 0; i < p.m; ++i) c.data[std::size_t(j) * c.ld + i] = nanValue();
        }
        // op(A)(m - 3, k / 2): in the last row of tiles.
        if (p.nanInA) a.data[p.ta == 'n' ? std::size_t(p.k / 2) * a.ld + p.m - 3 : std::size_t(p.m - 3) * a.ld + p.k / 2] = nanValue();
    }
    static T nanValue() { return nanOf(static_cast<T*>(nullptr)); }
    static double nanOf(double*) { return nan; }
    static Complex nanOf(Complex*) { return {nan, nan}; }
};

class CublasTiledProduct : public CublasTest {
protected:
    void useWorkers(int workers)
    {
        cublasShutdown();
        if (context_ != nullptr) cuCtxDestroy(context_);
        context_ = nullptr;
        simdevice::test::DeviceSet devices = simdevice::test::defaultDeviceSet();
        devices.workerThreads = workers;
        start(devices);
    }
};

bool sameBits(const std::vector<double>& x, const std::vector<double>& y)
{
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

// A real product gets the bits of one single-threaded OpenBLAS call, NaN
// included, whatever the worker count; the padding of C stays as it was.
TEST_F(CublasTiledProduct, RealProductsGiveTheBitsOfOneBlasCall)
{
    const double alpha = 1.25;
    for (const TiledCase& p : kRealCases) {
        const Product<double> operands(p);
        std::vector<double> expected = operands.c.data;
        const int blasThreads = openblas_get_num_threads();
        openblas_set_num_threads(1);
        cblas_dgemm(CblasColMajor, blasCode(p.ta), blasCode(p.tb), p.m, p.n, p.k, alpha, operands.a.data.data(),
                    operands.a.ld, operands.b.data.data(), operands.b.ld, p.beta, expected.data(), operands.c.ld);
        openblas_set_num_threads(blasThreads);
        // Six workers cut the larger products into rows and columns of tiles.
        for (int workers : {1, 2, 5, 6}) {
            SCOPED_TRACE(std::to_string(p.m) + " x " + std::to_string(p.n) + " x " + std::to_string(p.k) + " " +
                         p.ta + p.tb + ", workers " + std::to_string(workers));
            useWorkers(workers);
            DVec da(operands.a.data), db(operands.b.data), dc(operands.c.data);
            cublasDgemm(p.ta, p.tb, p.m, p.n, p.k, alpha, da.get(), operands.a.ld, db.get(), operands.b.ld, p.beta,
                        dc.get(), operands.c.ld);
            ASSERT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
            const std::vector<double> got = dc.read();
            EXPECT_TRUE(sameBits(got, expected));
            for (int j = 0; j < p.n; ++j) {
                for (int i = 0; i < p.m; ++i) {
                    const bool poisoned = p.nanInA && i == p.m - 3;
                    ASSERT_EQ(std::isnan(got[std::size_t(j) * operands.c.ld + i]), poisoned) << "row " << i << ", column " << j;
                }
                for (int i = p.m; i < operands.c.ld; ++i) ASSERT_EQ(got[std::size_t(j) * operands.c.ld + i], kPadding);
            }
        }
    }
}

double magnitude(Complex v) { return std::fabs(v.x) + std::fabs(v.y); }

// Complex tiles round differently from one call over C; each element must
// lie within the rounding of a k-term sum of its products, and the same
// workers must give the same bits again.
TEST_F(CublasTiledProduct, ComplexProductsWithinRoundingAndRepeatable)
{
    const Complex alpha{0.75, -1.5};
    const double eps = std::numeric_limits<double>::epsilon();
    for (const TiledCase& p : kComplexCases) {
        const Product<Complex> operands(p);
        const Complex beta{p.beta, p.beta == 0.0 ? 0.0 : 0.25};
        auto opA = [&](int i, int l) {
            const Complex v = p.ta == 'n' ? operands.a.data[std::size_t(l) * operands.a.ld + i]
                                          : operands.a.data[std::size_t(i) * operands.a.ld + l];
            return p.ta == 'c' ? Complex{v.x, -v.y} : v;
        };
        auto opB = [&](int l, int j) {
            const Complex v = p.tb == 'n' ? operands.b.data[std::size_t(j) * operands.b.ld + l]
                                          : operands.b.data[std::size_t(l) * operands.b.ld + j];
            return p.tb == 'c' ? Complex{v.x, -v.y} : v;
        };
        for (int workers : {1, 2, 5}) {
            SCOPED_TRACE(std::to_string(p.m) + " x " + std::to_string(p.n) + " x " + std::to_string(p.k) + " " +
                         p.ta + p.tb + ", workers " + std::to_string(workers));
            useWorkers(workers);
            ZVec da(operands.a.data), db(operands.b.data), dc(operands.c.data), again(operands.c.data);
            cublasZgemm(p.ta, p.tb, p.m, p.n, p.k, alpha, da.get(), operands.a.ld, db.get(), operands.b.ld, beta,
                        dc.get(), operands.c.ld);
            cublasZgemm(p.ta, p.tb, p.m, p.n, p.k, alpha, da.get(), operands.a.ld, db.get(), operands.b.ld, beta,
                        again.get(), operands.c.ld);
            ASSERT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
            const std::vector<Complex> got = dc.read(), repeated = again.read();
            ASSERT_EQ(std::memcmp(got.data(), repeated.data(), got.size() * sizeof(Complex)), 0);
            for (int j = 0; j < p.n; ++j) {
                for (int i = 0; i < p.m; ++i) {
                    const std::size_t e = std::size_t(j) * operands.c.ld + i;
                    const Complex z = got[e];
                    if (p.nanInA && i == p.m - 3) {
                        ASSERT_TRUE(std::isnan(z.x) || std::isnan(z.y)) << "row " << i << ", column " << j;
                        continue;
                    }
                    long double re = 0, im = 0, size = 0;
                    for (int l = 0; l < p.k; ++l) {
                        const Complex x = opA(i, l), y = opB(l, j);
                        re += (long double)x.x * y.x - (long double)x.y * y.y;
                        im += (long double)x.x * y.y + (long double)x.y * y.x;
                        size += magnitude(x) * magnitude(y);
                    }
                    const long double sumRe = re, sumIm = im;
                    re = alpha.x * sumRe - alpha.y * sumIm;
                    im = alpha.x * sumIm + alpha.y * sumRe;
                    size *= magnitude(alpha);
                    if (p.beta != 0.0) {
                        const Complex c0 = operands.c.data[e];
                        re += (long double)beta.x * c0.x - (long double)beta.y * c0.y;
                        im += (long double)beta.x * c0.y + (long double)beta.y * c0.x;
                        size += magnitude(beta) * magnitude(c0);
                    }
                    const double bound = 4.0 * (p.k + 2) * eps * static_cast<double>(size);
                    ASSERT_NEAR(z.x, static_cast<double>(re), bound) << "row " << i << ", column " << j;
                    ASSERT_NEAR(z.y, static_cast<double>(im), bound) << "row " << i << ", column " << j;
                }
                for (int i = p.m; i < operands.c.ld; ++i) {
                    const Complex pad = got[std::size_t(j) * operands.c.ld + i];
                    ASSERT_TRUE(pad.x == kPadding && pad.y == kPadding);
                }
            }
        }
    }
}

// alpha 0 is BLAS's early return on every worker count: C = beta C without
// reading A or B, so NaN there does not reach C.
TEST_F(CublasTiledProduct, ZeroAlphaOnlyScalesC)
{
    const int m = 160, n = 150, k = 140;
    std::vector<double> a(std::size_t(m) * k, nan), b(std::size_t(k) * n, nan), c(std::size_t(m) * n);
    for (std::size_t e = 0; e < c.size(); ++e) c[e] = value(4, e, static_cast<double*>(nullptr));
    for (int workers : {1, 5}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        useWorkers(workers);
        DVec da(a), db(b), dc(c);
        cublasDgemm('n', 'n', m, n, k, 0.0, da.get(), m, db.get(), k, -2.0, dc.get(), m);
        ASSERT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
        const std::vector<double> got = dc.read();
        for (std::size_t e = 0; e < c.size(); ++e) ASSERT_EQ(got[e], -2.0 * c[e]) << "element " << e;
    }
}

}  // namespace
