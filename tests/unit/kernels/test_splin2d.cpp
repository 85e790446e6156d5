// Bicubic spline coefficients: the line derivatives of every spline type
// against an independent host reference (dense solves of the spline
// conditions, Lagrange parabolas, the harmonic-mean form of the monotone
// slopes), the 16 coefficients of every cell against the Hermite conditions
// at its corners, the fixed examples, the launch geometry and the failures.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernel_fixture.h"

namespace {

using Vec = std::vector<double>;

enum Type { notAKnot = 1, natural = 2, clamped = 3, periodic = 4, monotone = 5, fast = 6, fastPeriodic = 7 };

// ---- host reference ------------------------------------------------------------

// Gaussian elimination with partial pivoting of a dense n x n system (row-major).
Vec solveDense(std::vector<Vec> a, Vec b)
{
    const std::size_t n = b.size();
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (std::size_t k = c; k < n; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    Vec x(n);
    for (std::size_t r = n; r-- > 0;) {
        double s = b[r];
        for (std::size_t k = r + 1; k < n; ++k)
            s -= a[r][k] * x[k];
        x[r] = s / a[r][r];
    }
    return x;
}

// Second derivative of the Hermite cubic on an interval of length h and slope
// s with end derivatives dl, dr: at its left end and at its right end, as
// coefficients of (dl, dr) and a constant.
struct Second {
    double dl, dr, constant;
};
Second secondAtLeft(double h, double s)
{
    return {-4 / h, -2 / h, 6 * s / h};
}
Second secondAtRight(double h, double s)
{
    return {2 / h, 4 / h, -6 * s / h};
}

// Derivatives of the cubic spline through (x, z) with the given end
// conditions; for clamped, d holds the two end derivatives on entry.
Vec splineDerivatives(const Vec& x, const Vec& z, int type, Vec d = {})
{
    const int n = static_cast<int>(x.size());
    Vec h(n - 1), s(n - 1);
    for (int k = 0; k + 1 < n; ++k) {
        h[k] = x[k + 1] - x[k];
        s[k] = (z[k + 1] - z[k]) / h[k];
    }
    if (n == 2) {
        if (type == clamped)
            return d;
        return {s[0], s[0]};
    }
    if (n == 3 && type == notAKnot) {
        // The parabola through the three points.
        const double c2 = (s[1] - s[0]) / (x[2] - x[0]);
        return {s[0] - c2 * h[0], s[0] + c2 * h[0], s[1] + c2 * h[1]};
    }
    // Unknowns d[0 .. m-1]; periodic identifies d[n-1] with d[0].
    const int m = type == periodic ? n - 1 : n;
    std::vector<Vec> a(m, Vec(m, 0.0));
    Vec b(m, 0.0);
    auto column = [m](int k) { return k % m; };
    // Continuity of the second derivative at the interior knot k.
    auto continuity = [&](int row, int k) {
        const Second left = secondAtRight(h[k - 1], s[k - 1]);
        const Second right = secondAtLeft(h[k], s[k]);
        a[row][column(k - 1)] += left.dl;
        a[row][column(k)] += left.dr - right.dl;
        a[row][column(k + 1)] -= right.dr;
        b[row] = right.constant - left.constant;
    };
    for (int k = 1; k <= n - 2; ++k)
        continuity(k, k);
    switch (type) {
    case natural: {
        const Second first = secondAtLeft(h[0], s[0]);
        a[0][0] = first.dl;
        a[0][1] = first.dr;
        b[0] = -first.constant;
        const Second last = secondAtRight(h[n - 2], s[n - 2]);
        a[n - 1][n - 2] = last.dl;
        a[n - 1][n - 1] = last.dr;
        b[n - 1] = -last.constant;
        break;
    }
    case notAKnot: {
        // Equal third derivatives, (d_k + d_k+1 - 2 s_k) 6 / h_k^2, on both
        // sides of the second and the last-but-one knot.
        auto third = [&](int row, int k) {
            const double l = 1 / (h[k - 1] * h[k - 1]);
            const double r = 1 / (h[k] * h[k]);
            a[row][k - 1] = l;
            a[row][k] = l - r;
            a[row][k + 1] = -r;
            b[row] = 2 * s[k - 1] * l - 2 * s[k] * r;
        };
        third(0, 1);
        third(n - 1, n - 2);
        break;
    }
    case clamped:
        a[0][0] = 1;
        b[0] = d[0];
        a[n - 1][n - 1] = 1;
        b[n - 1] = d[n - 1];
        break;
    case periodic: {
        const Second left = secondAtRight(h[n - 2], s[n - 2]);
        const Second right = secondAtLeft(h[0], s[0]);
        a[0][n - 2] += left.dl;
        a[0][0] += left.dr - right.dl;
        a[0][1] -= right.dr;
        b[0] = right.constant - left.constant;
        break;
    }
    }
    Vec solution = solveDense(a, b);
    if (type == periodic)
        solution.push_back(solution[0]);
    return solution;
}

// Derivative at t of the parabola through three points (Lagrange form).
double parabolaSlope(const double* px, const double* pz, double t)
{
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const int k = (i + 2) % 3;
        const double denominator = (px[i] - px[j]) * (px[i] - px[k]);
        sum += pz[i] * ((t - px[j]) + (t - px[k])) / denominator;
    }
    return sum;
}

Vec fastDerivatives(const Vec& x, const Vec& z, bool wrap)
{
    const int n = static_cast<int>(x.size());
    if (n == 2)
        return {(z[1] - z[0]) / (x[1] - x[0]), (z[1] - z[0]) / (x[1] - x[0])};
    Vec d(n);
    for (int k = 0; k < n; ++k) {
        int first = std::min(std::max(k - 1, 0), n - 3);
        double px[3] = {x[first], x[first + 1], x[first + 2]};
        double pz[3] = {z[first], z[first + 1], z[first + 2]};
        if (wrap && k == 0) {
            // The point before the first one: the last interval, ending at z[0].
            px[0] = x[0] - (x[n - 1] - x[n - 2]);
            px[1] = x[0];
            px[2] = x[1];
            pz[0] = z[n - 2];
            pz[1] = z[0];
            pz[2] = z[1];
        }
        d[k] = parabolaSlope(px, pz, x[k]);
    }
    if (wrap)
        d[n - 1] = d[0];
    return d;
}

// Fritsch-Carlson slopes with Brodlie's weighted harmonic mean inside and
// limited three-point formulas at the ends.
Vec monotoneDerivatives(const Vec& x, const Vec& z)
{
    const int n = static_cast<int>(x.size());
    if (n == 2)
        return fastDerivatives(x, z, false);
    Vec h(n - 1), s(n - 1), d(n);
    for (int k = 0; k + 1 < n; ++k) {
        h[k] = x[k + 1] - x[k];
        s[k] = (z[k + 1] - z[k]) / h[k];
    }
    auto sign = [](double v) { return (v > 0) - (v < 0); };
    auto end = [&](double three, double near, double far) {
        if (sign(three) != sign(near) || near == 0)
            return 0.0;
        if (sign(near) != sign(far) && far != 0 && std::fabs(three) > std::fabs(3 * near))
            return 3 * near;
        return three;
    };
    d[0] = end(((2 * h[0] + h[1]) * s[0] - h[0] * s[1]) / (h[0] + h[1]), s[0], s[1]);
    for (int k = 1; k <= n - 2; ++k) {
        d[k] = 0;
        if (s[k - 1] * s[k] > 0) {
            // The slope on the shorter side weighs more.
            const double w1 = 2 * h[k] + h[k - 1];
            const double w2 = h[k] + 2 * h[k - 1];
            d[k] = (w1 + w2) / (w1 / s[k - 1] + w2 / s[k]);
        }
    }
    d[n - 1] = end(((2 * h[n - 2] + h[n - 3]) * s[n - 2] - h[n - 2] * s[n - 3]) / (h[n - 2] + h[n - 3]), s[n - 2],
                   s[n - 3]);
    return d;
}

Vec lineDerivatives(const Vec& x, const Vec& z, int type)
{
    switch (type) {
    case monotone: return monotoneDerivatives(x, z);
    case fast: return fastDerivatives(x, z, false);
    case fastPeriodic: return fastDerivatives(x, z, true);
    default: return splineDerivatives(x, z, type);
    }
}

// A grid array with z(i, j) at i + j nx.
struct Grid {
    int nx, ny;
    Vec v;
    double& at(int i, int j) { return v[static_cast<std::size_t>(i + j * nx)]; }
    double at(int i, int j) const { return v[static_cast<std::size_t>(i + j * nx)]; }
    Vec xLine(int j) const
    {
        return Vec(v.begin() + j * nx, v.begin() + (j + 1) * nx);
    }
    Vec yLine(int i) const
    {
        Vec line(ny);
        for (int j = 0; j < ny; ++j)
            line[j] = at(i, j);
        return line;
    }
};

struct Derivatives {
    Grid p, q, r;
};

// What the kernels should produce for P, Q and R, from the line references.
Derivatives expectedDerivatives(const Vec& x, const Vec& y, const Grid& z, int type)
{
    const int nx = z.nx, ny = z.ny;
    Derivatives e{{nx, ny, Vec(z.v.size())}, {nx, ny, Vec(z.v.size())}, {nx, ny, Vec(z.v.size())}};
    for (int j = 0; j < ny; ++j) {
        const Vec d = lineDerivatives(x, z.xLine(j), type);
        for (int i = 0; i < nx; ++i)
            e.p.at(i, j) = d[i];
    }
    for (int i = 0; i < nx; ++i) {
        const Vec d = lineDerivatives(y, z.yLine(i), type);
        for (int j = 0; j < ny; ++j)
            e.q.at(i, j) = d[j];
    }
    const bool global = type == notAKnot || type == natural || type == periodic;
    if (!global) {
        for (int j = 0; j < ny; ++j) {
            const Vec d = lineDerivatives(x, e.q.xLine(j), type);
            for (int i = 0; i < nx; ++i)
                e.r.at(i, j) = d[i];
        }
        return e;
    }
    // Ends of the y-lines from the first and last x-lines of Q; a
    // three-point not-a-knot direction is the parabola throughout.
    const Vec first = lineDerivatives(x, e.q.xLine(0), type);
    const Vec last = lineDerivatives(x, e.q.xLine(ny - 1), type);
    for (int i = 0; i < nx; ++i) {
        Vec d;
        if (ny == 3 && type == notAKnot) {
            d = lineDerivatives(y, e.p.yLine(i), type);
        } else {
            Vec ends(ny, 0.0);
            ends[0] = first[i];
            ends[ny - 1] = last[i];
            d = splineDerivatives(y, e.p.yLine(i), clamped, ends);
        }
        for (int j = 0; j < ny; ++j)
            e.r.at(i, j) = d[j];
    }
    return e;
}

// ---- device side ------------------------------------------------------------------

struct Spline {
    cudaError_t status;
    Grid p, q, r;
    Vec coef;
};

// Runs the exported function that handles type, with coef sized exactly plus
// `spare` sentinel elements after it.
Spline buildSpline(const Vec& x, const Vec& y, const Grid& z, int type, int spare = 0)
{
    const int nx = z.nx, ny = z.ny;
    const std::size_t cells = static_cast<std::size_t>(16 * (nx - 1) * (ny - 1));
    DeviceArray<double> dx(x), dy(y), dz(z.v);
    DeviceArray<double> p(z.v.size(), NAN), q(z.v.size(), NAN), r(z.v.size(), NAN);
    DeviceArray<double> ad(z.v.size(), NAN), asd(z.v.size(), NAN), qdu(z.v.size(), NAN);
    DeviceArray<double> coef(cells + static_cast<std::size_t>(spare), -12345.0);
    Spline s;
    if (type >= monotone) {
        s.status = cudaBicubicSubSplin(dx.get(), dy.get(), dz.get(), nx, ny, p.get(), q.get(), r.get(), type,
                                       coef.get());
    } else {
        s.status = cudaBicubicSplin(dx.get(), dy.get(), dz.get(), nx, ny, p.get(), q.get(), r.get(), ad.get(),
                                    asd.get(), qdu.get(), type, coef.get());
    }
    s.p = {nx, ny, p.read()};
    s.q = {nx, ny, q.read()};
    s.r = {nx, ny, r.read()};
    s.coef = coef.read();
    return s;
}

// The patch of cell (i, j) and its derivatives at (dx, dy) from the cell's
// lower corner: value, d/dx, d/dy, d2/dxdy.
struct Corner {
    double z, p, q, r;
};
Corner evaluatePatch(const double* c, double dx, double dy)
{
    Corner e{0, 0, 0, 0};
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            const double k = c[a + 4 * b];
            const double xa = std::pow(dx, a), yb = std::pow(dy, b);
            const double xa1 = a > 0 ? a * std::pow(dx, a - 1) : 0.0;
            const double yb1 = b > 0 ? b * std::pow(dy, b - 1) : 0.0;
            e.z += k * xa * yb;
            e.p += k * xa1 * yb;
            e.q += k * xa * yb1;
            e.r += k * xa1 * yb1;
        }
    }
    return e;
}

double scaleOf(const Vec& v)
{
    double m = 1.0;
    for (double e : v)
        m = std::max(m, std::fabs(e));
    return m;
}

void expectGridNear(const Grid& actual, const Grid& expected, const char* what)
{
    const double tolerance = 1e-10 * scaleOf(expected.v);
    for (int j = 0; j < expected.ny; ++j)
        for (int i = 0; i < expected.nx; ++i)
            ASSERT_NEAR(actual.at(i, j), expected.at(i, j), tolerance) << what << " at (" << i << ", " << j << ")";
}

// Every cell's patch takes z, P, Q and R at its four corners.
void expectHermitePatches(const Vec& x, const Vec& y, const Grid& z, const Spline& s)
{
    const double tolerance = 1e-9 * std::max({scaleOf(z.v), scaleOf(s.p.v), scaleOf(s.q.v), scaleOf(s.r.v)});
    for (int j = 0; j + 1 < z.ny; ++j) {
        for (int i = 0; i + 1 < z.nx; ++i) {
            const double* c = &s.coef[static_cast<std::size_t>(16 * (i + j * (z.nx - 1)))];
            for (int b = 0; b < 2; ++b) {
                for (int a = 0; a < 2; ++a) {
                    const Corner e = evaluatePatch(c, a * (x[i + 1] - x[i]), b * (y[j + 1] - y[j]));
                    SCOPED_TRACE(testing::Message() << "cell (" << i << ", " << j << ") corner " << a << b);
                    ASSERT_NEAR(e.z, z.at(i + a, j + b), tolerance);
                    ASSERT_NEAR(e.p, s.p.at(i + a, j + b), tolerance);
                    ASSERT_NEAR(e.q, s.q.at(i + a, j + b), tolerance);
                    ASSERT_NEAR(e.r, s.r.at(i + a, j + b), tolerance);
                }
            }
        }
    }
}

// Non-uniform increasing knots.
Vec knots(int n, unsigned seed)
{
    Vec v(n);
    unsigned state = seed;
    double t = -1.0;
    for (int k = 0; k < n; ++k) {
        state = state * 1103515245u + 12345u;
        t += 0.25 + static_cast<double>((state >> 16) % 1000) / 400.0;
        v[k] = t;
    }
    return v;
}

Grid randomGrid(int nx, int ny, unsigned seed)
{
    Grid g{nx, ny, Vec(static_cast<std::size_t>(nx * ny))};
    unsigned state = seed;
    for (double& e : g.v) {
        state = state * 1103515245u + 12345u;
        e = static_cast<double>((state >> 16) % 2001) / 100.0 - 10.0;
    }
    return g;
}

// A grid whose x-lines are the given line (the same in every column).
Grid repeatedLine(const Vec& line, int columns)
{
    Grid g{static_cast<int>(line.size()), columns, {}};
    for (int j = 0; j < columns; ++j)
        g.v.insert(g.v.end(), line.begin(), line.end());
    return g;
}

Grid transposed(const Grid& g)
{
    Grid t{g.ny, g.nx, Vec(g.v.size())};
    for (int j = 0; j < g.ny; ++j)
        for (int i = 0; i < g.nx; ++i)
            t.at(j, i) = g.at(i, j);
    return t;
}

std::vector<unsigned> extents(const dim3& d)
{
    return {d.x, d.y, d.z};
}

using SplineTest = KernelTest;

// ---- the reference itself ----------------------------------------------------------

TEST(SplineReference, ReproducesKnownSplines)
{
    // A cubic is its own not-a-knot spline; natural and periodic on the
    // classic examples.
    const Vec x{0, 1, 2, 3};
    const Vec cube = splineDerivatives(x, {0, 1, 8, 27}, notAKnot);
    const Vec expectedCube{0, 3, 12, 27};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(cube[k], expectedCube[k], 1e-13);
    const Vec line = splineDerivatives({0, 1, 3, 4}, {1, 3, 7, 9}, natural);
    for (double d : line)
        EXPECT_NEAR(d, 2.0, 1e-13);
    const Vec wave = splineDerivatives({0, 1, 2, 3, 4}, {0, 1, 0, -1, 0}, periodic);
    const Vec expectedWave{1.5, 0, -1.5, 0, 1.5};
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(wave[k], expectedWave[k], 1e-13);
}

// ---- fixed examples ------------------------------------------------------------

struct LineCase {
    const char* label;
    int type;
    Vec x, z, expected;
};

const LineCase lineCases[] = {
    {"NotAKnotCubic", notAKnot, {0, 1, 2, 3}, {0, 1, 8, 27}, {0, 3, 12, 27}},
    {"NotAKnotThreePoints", notAKnot, {0, 1, 3}, {0, 1, 9}, {0, 2, 6}},
    {"NaturalLinear", natural, {0, 0.5, 2, 2.25, 4}, {1, 0, -3, -3.5, -7}, {-2, -2, -2, -2, -2}},
    {"MonotoneFlatSteps", monotone, {0, 1, 2, 3}, {0, 0, 1, 1}, {0, 0, 0, 0}},
    {"MonotoneRising", monotone, {0, 1, 2, 3}, {0, 1, 2, 10}, {1, 1, 16.0 / 9, 11.5}},
    {"MonotoneTurning", monotone, {0, 1, 2}, {0, 2, -8}, {6, 0, -16}},
    {"Periodic", periodic, {0, 1, 2, 3, 4}, {0, 1, 0, -1, 0}, {1.5, 0, -1.5, 0, 1.5}},
    {"FastPeriodic", fastPeriodic, {0, 1, 2, 3, 4}, {0, 1, 0, -1, 0}, {1, 0, -1, 0, 1}},
    {"FastParabola", fast, {0, 1, 3, 4}, {0, 1, 9, 16}, {0, 2, 6, 8}},
    {"TwoPoints", periodic, {1, 3}, {4, 1}, {-1.5, -1.5}},
};

class SplineLineTest : public KernelTest, public testing::WithParamInterface<LineCase> {};

// Each line runs once along x (contiguous) and once along y (stride nx).
TEST_P(SplineLineTest, DerivativesAlongBothDirections)
{
    const LineCase& c = GetParam();
    const Grid alongX = repeatedLine(c.z, 2);
    const Spline sx = buildSpline(c.x, {0, 1}, alongX, c.type);
    ASSERT_EQ(sx.status, cudaSuccess);
    const Spline sy = buildSpline({0, 1}, c.x, transposed(alongX), c.type);
    ASSERT_EQ(sy.status, cudaSuccess);
    for (std::size_t k = 0; k < c.x.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(sx.p.at(static_cast<int>(k), 1), c.expected[k], 1e-13);
        EXPECT_NEAR(sy.q.at(0, static_cast<int>(k)), c.expected[k], 1e-13);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, SplineLineTest, testing::ValuesIn(lineCases),
                         [](const testing::TestParamInfo<LineCase>& i) { return i.param.label; });

TEST_F(SplineTest, ThreePointNotAKnotUsesTheParabolaEstimate)
{
    const Spline s = buildSpline({0, 1, 3}, {0, 2, 3, 7}, repeatedLine({0, 1, 9}, 4), notAKnot);
    ASSERT_EQ(s.status, cudaSuccess);
    std::vector<std::string> kernels;
    for (const auto& record : simdevice::test::launchLog())
        kernels.push_back(record.kernel);
    const std::vector<std::string> expected{"derivd_F_kernel", "splinCub_kernel", "derivd_F_kernel",
                                            "derivd_F_kernel", "splinCub_kernel", "coef_bicubic_kernel"};
    EXPECT_EQ(kernels, expected);
}

TEST_F(SplineTest, TwoByTwoGridGivesTheBilinearPatchForEveryType)
{
    const Grid z{2, 2, {1, 3, 7, 2}};
    Vec expected(16, 0.0);
    expected[0] = 1;
    expected[1] = 1;
    expected[4] = 2;
    expected[5] = -7.0 / 6;
    for (int type : {notAKnot, natural, periodic, monotone, fast, fastPeriodic}) {
        SCOPED_TRACE(type);
        const Spline s = buildSpline({0, 2}, {1, 4}, z, type);
        ASSERT_EQ(s.status, cudaSuccess);
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(s.coef[k], expected[k], 1e-15) << k;
    }
}

TEST_F(SplineTest, ProductSurfaceHasOnlyTheBilinearTerms)
{
    const Vec x{-1, 0, 0.5, 2, 3.5}, y{-2, -1.5, 0, 1, 4, 4.5};
    Grid z{5, 6, Vec(30)};
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 5; ++i)
            z.at(i, j) = x[i] * y[j];
    for (int type : {notAKnot, natural, monotone, fast}) {
        SCOPED_TRACE(type);
        const Spline s = buildSpline(x, y, z, type);
        ASSERT_EQ(s.status, cudaSuccess);
        for (int j = 0; j < 5; ++j) {
            for (int i = 0; i < 4; ++i) {
                Vec expected(16, 0.0);
                expected[0] = x[i] * y[j];
                expected[1] = y[j];
                expected[4] = x[i];
                expected[5] = 1;
                const double* c = &s.coef[static_cast<std::size_t>(16 * (i + 4 * j))];
                for (int k = 0; k < 16; ++k)
                    ASSERT_NEAR(c[k], expected[k], 1e-12) << "cell (" << i << ", " << j << ") coefficient " << k;
            }
        }
    }
}

// ---- random grids against the reference ---------------------------------------------

struct GridCase {
    int nx, ny;
    unsigned seed;
};

class SplineGridTest : public KernelTest, public testing::WithParamInterface<std::tuple<int, GridCase>> {};

TEST_P(SplineGridTest, DerivativesAndPatchesMatchTheReference)
{
    const int type = std::get<0>(GetParam());
    const GridCase& g = std::get<1>(GetParam());
    const Vec x = knots(g.nx, g.seed), y = knots(g.ny, g.seed + 1);
    const Grid z = randomGrid(g.nx, g.ny, g.seed + 2);
    const Spline s = buildSpline(x, y, z, type, 5);
    ASSERT_EQ(s.status, cudaSuccess);
    const Derivatives e = expectedDerivatives(x, y, z, type);
    expectGridNear(s.p, e.p, "P");
    expectGridNear(s.q, e.q, "Q");
    expectGridNear(s.r, e.r, "R");
    expectHermitePatches(x, y, z, s);
    // Nothing past the last cell is touched.
    const std::size_t cells = static_cast<std::size_t>(16 * (g.nx - 1) * (g.ny - 1));
    for (std::size_t k = cells; k < s.coef.size(); ++k)
        EXPECT_EQ(s.coef[k], -12345.0);
}

// The last one has cells in several blocks of the cell pass, partial ones
// along both directions.
const GridCase gridCases[] = {{7, 6, 11}, {3, 5, 23}, {5, 3, 31},  {3, 3, 41},
                              {2, 4, 53}, {4, 2, 61}, {9, 4, 71}, {40, 35, 91}};

INSTANTIATE_TEST_SUITE_P(AllTypes, SplineGridTest,
                         testing::Combine(testing::Values(notAKnot, natural, periodic, monotone, fast, fastPeriodic),
                                          testing::ValuesIn(gridCases)),
                         [](const testing::TestParamInfo<std::tuple<int, GridCase>>& i) {
                             const GridCase& g = std::get<1>(i.param);
                             return "Type" + std::to_string(std::get<0>(i.param)) + "_" + std::to_string(g.nx) + "x" +
                                    std::to_string(g.ny);
                         });

// A grid large enough for every pass to be shared among workers: the line
// passes in pieces of a block's threads, the cell pass block by block, with
// partial blocks along both edges. Every spline type gives the bits of one
// worker on two and on seven (more workers than most machines have cores, so
// that some join late and others take over their blocks).
TEST_F(SplineTest, EveryWorkerCountGivesTheBitsOfOneWorker)
{
    const int nx = 261, ny = 230;
    const Vec x = knots(nx, 81), y = knots(ny, 82);
    const Grid z = randomGrid(nx, ny, 83);
    for (int type : {notAKnot, natural, periodic, monotone, fast, fastPeriodic}) {
        SCOPED_TRACE(type);
        Spline alone{};
        for (int workers : {1, 2, 7}) {
            simdevice::test::DeviceSet set;
            set.workerThreads = workers;
            simdevice::test::configure(set);
            const Spline s = buildSpline(x, y, z, type);
            ASSERT_EQ(s.status, cudaSuccess) << workers << " workers";
            if (workers == 1) {
                alone = s;
                continue;
            }
            EXPECT_TRUE(sameBits(alone.p.v, s.p.v)) << "P on " << workers << " workers";
            EXPECT_TRUE(sameBits(alone.q.v, s.q.v)) << "Q on " << workers << " workers";
            EXPECT_TRUE(sameBits(alone.r.v, s.r.v)) << "R on " << workers << " workers";
            EXPECT_TRUE(sameBits(alone.coef, s.coef)) << "coefficients on " << workers << " workers";
        }
    }
}

// Three points per period: the two derivatives solve a 2 x 2 system whose
// off-diagonal couples the points through both intervals.
TEST_F(SplineTest, PeriodicThreePointLineSolvesTheTwoByTwoSystem)
{
    const Vec x{0, 1, 3};
    const Vec z{2, -1, 2};
    const double h0 = 1, h1 = 2, s0 = -3, s1 = 1.5;
    // Second-derivative continuity at both unknown knots, d2 = d0.
    const double a00 = 2 * (1 / h0 + 1 / h1), a01 = 1 / h0 + 1 / h1, a11 = a00;
    const double b = 3 * (s0 / h0 + s1 / h1);
    const double det = a00 * a11 - a01 * a01;
    const Vec direct{(b * a11 - a01 * b) / det, (a00 * b - a01 * b) / det};
    const Vec reference = splineDerivatives(x, z, periodic);
    const Spline s = buildSpline(x, {0, 1}, repeatedLine(z, 2), periodic);
    ASSERT_EQ(s.status, cudaSuccess);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(reference[k], direct[k % 2], 1e-14);
        EXPECT_NEAR(s.p.at(k, 0), direct[k % 2], 1e-14) << k;
    }
    // Periodic to the second derivative: the last interval ends as the first begins.
    const Second atEnd = secondAtRight(h1, s1);
    const Second atStart = secondAtLeft(h0, s0);
    const double d0 = s.p.at(0, 0), d1 = s.p.at(1, 0);
    EXPECT_NEAR(atEnd.dl * d1 + atEnd.dr * d0 + atEnd.constant, atStart.dl * d0 + atStart.dr * d1 + atStart.constant,
                1e-13);
}

// ---- geometry ---------------------------------------------------------------------------

TEST_F(SplineTest, LaunchGeometryFollowsTheGrid)
{
    {
        const Spline s = buildSpline(knots(40, 1), {0, 1, 2}, randomGrid(40, 3, 2), monotone);
        ASSERT_EQ(s.status, cudaSuccess);
        const auto cells = launchesOf("coef_bicubic_kernel");
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(extents(cells[0].block), (std::vector<unsigned>{2, 16, 1}));
        EXPECT_EQ(extents(cells[0].grid), (std::vector<unsigned>{1, 3, 1}));
        const auto lines = launchesOf("dpchim_kernel");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(extents(lines[0].block), (std::vector<unsigned>{1, 3, 1}));  // x-lines
        EXPECT_EQ(extents(lines[1].block), (std::vector<unsigned>{40, 1, 1}));  // y-lines
        EXPECT_EQ(extents(lines[1].grid), (std::vector<unsigned>{1, 1, 1}));
    }
    simdevice::test::clearLaunchLog();
    {
        const Spline s = buildSpline(knots(3, 3), knots(3000, 4), randomGrid(3, 3000, 5), natural);
        ASSERT_EQ(s.status, cudaSuccess);
        const auto lines = launchesOf("splinCub_kernel");
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(extents(lines[0].block), (std::vector<unsigned>{1, 1024, 1}));
        EXPECT_EQ(extents(lines[0].grid), (std::vector<unsigned>{1, 3, 1}));
        EXPECT_EQ(extents(lines[2].block), (std::vector<unsigned>{1, 1, 1}));  // the boundary lines of R
        EXPECT_EQ(extents(lines[3].grid), (std::vector<unsigned>{1, 1, 1}));
        const auto cells = launchesOf("coef_bicubic_kernel");
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(extents(cells[0].block), (std::vector<unsigned>{16, 2, 1}));
        EXPECT_EQ(extents(cells[0].grid), (std::vector<unsigned>{188, 1, 1}));
    }
}

// ---- failures -------------------------------------------------------------------------------

TEST_F(SplineTest, UnknownTypeIsRefusedBeforeAnyLaunch)
{
    const Grid z = randomGrid(3, 3, 9);
    for (int type : {0, 3, 8}) {
        SCOPED_TRACE(type);
        const Spline s = buildSpline({0, 1, 2}, {0, 1, 2}, z, type);
        EXPECT_EQ(s.status, cudaErrorInvalidValue);
        EXPECT_EQ(s.coef, Vec(16 * 4, -12345.0));
    }
    for (int type : {1, 2, 4, 9}) {
        SCOPED_TRACE(type);
        DeviceArray<double> grid(9, 0.0), work(9, 0.0), coef(16 * 4, 0.0);
        EXPECT_EQ(cudaBicubicSubSplin(grid.get(), grid.get(), grid.get(), 3, 3, work.get(), work.get(), work.get(),
                                      type, coef.get()),
                  cudaErrorInvalidValue);
    }
    // A grid of one point along either direction has no interval to work on.
    for (int type : {notAKnot, natural, periodic, monotone, fast, fastPeriodic}) {
        SCOPED_TRACE(type);
        DeviceArray<double> grid(3, 0.0), work(3, 0.0), coef(16, 0.0);
        for (const int nx : {1, 3}) {
            const int ny = 4 - nx;
            const cudaError_t status =
                type >= monotone ? cudaBicubicSubSplin(grid.get(), grid.get(), grid.get(), nx, ny, work.get(),
                                                       work.get(), work.get(), type, coef.get())
                                 : cudaBicubicSplin(grid.get(), grid.get(), grid.get(), nx, ny, work.get(), work.get(),
                                                    work.get(), work.get(), work.get(), work.get(), type, coef.get());
            EXPECT_EQ(status, cudaErrorInvalidValue) << nx << " x " << ny;
        }
    }
    EXPECT_TRUE(simdevice::test::launchLog().empty());
}

struct FaultCase {
    int type;
    const char* entryPoint;
    int nth;
    int launches;  // kernel launches made before the call ended
};

class SplineFaultTest : public KernelTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(SplineFaultTest, EveryFailingStepEndsTheCallWithItsCode)
{
    const FaultCase& c = GetParam();
    const Grid z = randomGrid(4, 5, 13);
    const std::size_t live = liveCount();
    simdevice::test::injectFault(c.entryPoint, c.nth, cudaErrorLaunchOutOfResources);
    const Spline s = buildSpline(knots(4, 1), knots(5, 2), z, c.type);
    EXPECT_EQ(s.status, cudaErrorLaunchOutOfResources);
    EXPECT_EQ(static_cast<int>(simdevice::test::launchLog().size()), c.launches);
    EXPECT_EQ(liveCount(), live);
    // Nothing left pending: the next call succeeds.
    simdevice::test::clearFaults();
    EXPECT_EQ(buildSpline(knots(4, 1), knots(5, 2), z, c.type).status, cudaSuccess);
}

const FaultCase faultCases[] = {
    {natural, "cudaGetDeviceProperties", 1, 0},
    {natural, "cudaLaunch", 1, 2},  // the second launch of the group still starts
    {notAKnot, "cudaLaunch", 2, 2},
    {periodic, "cudaLaunch", 3, 5},
    {natural, "cudaLaunch", 4, 5},
    {notAKnot, "cudaLaunch", 5, 5},
    {natural, "cudaLaunch", 6, 6},
    {periodic, "cudaThreadSynchronize", 2, 5},
    {natural, "cudaConfigureCall", 6, 5},  // the cell pass never starts
    {fast, "cudaLaunch", 1, 2},
    {monotone, "dpchim_kernel", 3, 3},
    {fastPeriodic, "coef_bicubic_kernel", 1, 4},
    {fast, "cudaGetLastError", 3, 2},
    {monotone, "cudaThreadSynchronize", 3, 4},
};

INSTANTIATE_TEST_SUITE_P(EachStep, SplineFaultTest, testing::ValuesIn(faultCases));

}  // namespace
