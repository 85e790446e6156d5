// Evaluation of bicubic patches: values, gradients and second derivatives,
// out-of-range modes, the three entry points' launches and the call protocol.
#include "kernel_fixture.h"
#include "test_interp_reference.h"

#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "interp_codes.h"

namespace {

using interp_reference::bicubicCoefficients;
using interp_reference::bicubicHermite;
using interp_reference::GridData;

const double nan = std::numeric_limits<double>::quiet_NaN();

// The six outputs, in the order zp, dz/dx, dz/dy, d2z/dx2, d2z/dxdy, d2z/dy2.
struct Outputs2d {
    std::vector<double> out[6];
};

enum class Entry { value, gradient, hessian };

// One call of an entry point on host data; every output starts as 99.
struct Surface {
    // coef holds 16 numbers per patch, with the patches running along x first.
    std::vector<double> x, y, coef;

    // Coefficients are derived from corner data here. The second constructor takes them as given,
    // for grids with NaN knots or too few knots to build patches from.
    explicit Surface(const GridData& g) : x(g.x), y(g.y), coef(bicubicCoefficients(g)) {}
    Surface(std::vector<double> xs, std::vector<double> ys, std::vector<double> c)
        : x(std::move(xs)), y(std::move(ys)), coef(std::move(c))
    {
    }

    cudaError_t run(Entry entry, const std::vector<double>& s, const std::vector<double>& t, int mode,
                    Outputs2d& result) const
    {
        // Buffers have at least one element even for an empty call, while count below keeps the
        // true 0.
        const std::size_t m = std::max<std::size_t>(s.size(), 1);
        DeviceArray<double> dx(x), dy(y), dc(coef);
        DeviceArray<double> xp(s.empty() ? std::vector<double>{0} : s), yp(t.empty() ? std::vector<double>{0} : t);
        // All six outputs exist for all three entry points, so the ones an entry does not receive
        // can be checked for their 99s.
        DeviceArray<double> o0(m, 99), o1(m, 99), o2(m, 99), o3(m, 99), o4(m, 99), o5(m, 99);
        const int nx = static_cast<int>(x.size());
        const int ny = static_cast<int>(y.size());
        const int count = static_cast<int>(s.size());
        cudaError_t code = cudaSuccess;
        switch (entry) {
        case Entry::value:
            code = interp2d_gpu(dx.get(), dy.get(), dc.get(), nx, ny, xp.get(), yp.get(), o0.get(), count, mode);
            break;
        case Entry::gradient:
            code = interp2dWithGrad_gpu(dx.get(), dy.get(), dc.get(), nx, ny, xp.get(), yp.get(), o0.get(), o1.get(),
                                        o2.get(), count, mode);
            break;
        case Entry::hessian:
            code = interp2dWithGradAnHes_gpu(dx.get(), dy.get(), dc.get(), nx, ny, xp.get(), yp.get(), o0.get(),
                                             o1.get(), o2.get(), o3.get(), o4.get(), o5.get(), count, mode);
            break;
        }
        // Read back regardless of entry and status, which lets the tests look at outputs after a
        // refusal.
        const DeviceArray<double>* all[6] = {&o0, &o1, &o2, &o3, &o4, &o5};
        for (int k = 0; k < 6; ++k)
            result.out[k] = all[k]->read();
        return code;
    }

    Outputs2d at(const std::vector<double>& s, const std::vector<double>& t, int mode,
                 Entry entry = Entry::hessian) const
    {
        Outputs2d result;
        EXPECT_EQ(run(entry, s, t, mode, result), cudaSuccess);
        return result;
    }
};

// Corner data of a smooth function on a grid.
GridData sampled(std::vector<double> x, std::vector<double> y, double (*f)(double, double, int, int))
{
    GridData g;
    g.x = std::move(x);
    g.y = std::move(y);
    // y is the outer loop, so node (i, j) is stored at i + nx * j. On a 3 x 2 grid, node (1, 1) is
    // number 4.
    for (double yj : g.y) {
        for (double xi : g.x) {
            g.z.push_back(f(xi, yj, 0, 0));
            // p, q and r are the derivatives along x, along y and in both.
            g.p.push_back(f(xi, yj, 1, 0));
            g.q.push_back(f(xi, yj, 0, 1));
            g.r.push_back(f(xi, yj, 1, 1));
        }
    }
    return g;
}

// z = x * y and its derivatives.
double product(double x, double y, int ox, int oy)
{
    if (ox == 0 && oy == 0) return x * y;
    if (ox == 1 && oy == 0) return y;
    if (ox == 0 && oy == 1) return x;
    if (ox == 1 && oy == 1) return 1;
    // What remains are the pure second derivatives, which vanish for x * y.
    return 0;
}

// x^3 (y^2 + y): reproduced exactly by the patches.
double cubicTimesQuadratic(double x, double y, int ox, int oy)
{
    // Both tables are indexed by derivative order, so ox and oy must stay between 0 and 2.
    const double fx[3] = {x * x * x, 3 * x * x, 6 * x};
    const double fy[3] = {y * y + y, 2 * y + 1, 2};
    return fx[ox] * fy[oy];
}

// Derivative orders along x and y for the six outputs, in the order of Outputs2d::out.
const int orders[6][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}};

using Interp2dTest = KernelTest;

TEST_F(Interp2dTest, BilinearPatchOfATwoByTwoGrid)
{
    // X = [0, 2], Y = [1, 4], Z = [1, 3, 7, 2]: c0 = 1, c1 = 1, c4 = 2, c5 = -7/6.
    const std::vector<double> c{1, 1, 0, 0, 2, -7.0 / 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Coefficient k multiplies dx^(k % 4) * dy^(k / 4), measured from the lower left corner. The
    // far corner is at dx = 2, dy = 3, and 1 + 2 + 6 - 7/6 * 6 gives its value 2.
    const Surface patch({0, 2}, {1, 4}, c);
    // The first four points are the corners in storage order, the last two lie inside the patch.
    const std::vector<double> s{0, 2, 0, 2, 0.5, 1.5}, t{1, 1, 4, 4, 2, 3.5};
    const Outputs2d r = patch.at(s, t, INTERP_C0);
    const double corners[4] = {1, 3, 7, 2};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(r.out[0][k], corners[k], 1e-14) << k;
    for (std::size_t k = 4; k < s.size(); ++k) {
        // The offsets are taken from the corner (0, 1), so only t needs a shift.
        const double dx = s[k], dy = t[k] - 1;
        EXPECT_NEAR(r.out[0][k], 1 + dx + 2 * dy - 7.0 / 6 * dx * dy, 1e-14);
        EXPECT_NEAR(r.out[1][k], 1 - 7.0 / 6 * dy, 1e-14);
        EXPECT_NEAR(r.out[2][k], 2 - 7.0 / 6 * dx, 1e-14);
        EXPECT_EQ(r.out[3][k], 0);
        EXPECT_EQ(r.out[4][k], -7.0 / 6);
        EXPECT_EQ(r.out[5][k], 0);
    }
    // The corner data of that patch give the same coefficients.
    GridData g;
    g.x = {0, 2};
    g.y = {1, 4};
    g.z = {1, 3, 7, 2};
    // The slope along x is 1 - 7/6 * dy, so it is 1 on the lower row and -2.5 on the upper one,
    // where dy = 3.
    g.p = {1, 1, 1 - 7.0 / 6 * 3, 1 - 7.0 / 6 * 3};
    // The slope along y is 2 - 7/6 * dx, and it changes along a row because dx goes from 0 to 2.
    g.q = {2, 2 - 7.0 / 6 * 2, 2, 2 - 7.0 / 6 * 2};
    g.r = {-7.0 / 6, -7.0 / 6, -7.0 / 6, -7.0 / 6};
    const std::vector<double> built = bicubicCoefficients(g);
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(built[k], c[k], 1e-14) << k;
}

TEST_F(Interp2dTest, ProductOfTheCoordinatesIsReproducedAndExtended)
{
    const GridData g = sampled({-1, 0.5, 0.75, 3}, {2, 2.5, 5}, product);
    const std::vector<double> coef = bicubicCoefficients(g);
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 3; ++i) {
            // Four by three knots make three by two patches, hence the stride of 3. Patch (2, 1)
            // starts at 16 * 5 = 80.
            const double* c = &coef[16 * (i + 3 * j)];
            // With X and Y as the patch corner, (X + dx)(Y + dy) = XY + Y dx + X dy + dx dy. That
            // fills coefficients 0, 1, 4 and 5 and leaves the other twelve at zero.
            EXPECT_NEAR(c[0], g.x[i] * g.y[j], 1e-13);
            EXPECT_NEAR(c[1], g.y[j], 1e-13);
            EXPECT_NEAR(c[4], g.x[i], 1e-13);
            EXPECT_NEAR(c[5], 1, 1e-13);
            for (int k : {2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
                EXPECT_NEAR(c[k], 0, 1e-12) << k;
        }
    }
    const Surface surface(g);
    // Inside, on knots, and beyond every side in mode natural.
    const std::vector<double> s{0.1, 0.5, 3, -1, 2.9, -4, 7, 1, 1}, t{2.1, 2.5, 5, 2, 4.2, 3, 3, 0, 9};
    const Outputs2d r = surface.at(s, t, INTERP_NATURAL);
    for (std::size_t k = 0; k < s.size(); ++k) {
        SCOPED_TRACE(k);
        // All patches hold the same polynomial, so extending a border patch still gives x * y
        // outside, for example -12 at (-4, 3).
        for (int o = 0; o < 6; ++o)
            EXPECT_NEAR(r.out[o][k], product(s[k], t[k], orders[o][0], orders[o][1]), 1e-12) << o;
    }
}

TEST_F(Interp2dTest, C0ClampsEachCoordinateAndClearsItsDerivatives)
{
    // Two knots along x: above the range is clamped to x[1], below to x[0].
    const auto f = cubicTimesQuadratic;
    // The function is cubic in x and quadratic in y, within what a bicubic patch can represent, so
    // it can serve as the expected value itself.
    const GridData g = sampled({1, 2}, {0, 1, 3}, f);
    const Surface surface(g);
    const std::vector<double> s{5, -3, 1.5, 1.5, 9, 0}, t{0.5, 2, 7, -2, 8, -1};
    // Where each point is evaluated, and which directions keep their derivatives.
    const double atX[6] = {2, 1, 1.5, 1.5, 2, 1}, atY[6] = {0.5, 2, 3, 0, 3, 0};
    const bool keepX[6] = {false, false, true, true, false, false};
    const bool keepY[6] = {true, true, false, false, false, false};
    const Outputs2d r = surface.at(s, t, INTERP_C0);
    for (std::size_t k = 0; k < s.size(); ++k) {
        SCOPED_TRACE(k);
        for (int o = 0; o < 6; ++o) {
            const int ox = orders[o][0], oy = orders[o][1];
            // A derivative survives only if each direction it differentiates along is in range;
            // the value itself is always kept. At (1.5, 7) the point moves to (1.5, 3): the value
            // and the x derivatives remain, while dz/dy, the mixed one and d2z/dy2 become 0.
            const bool kept = (ox == 0 || keepX[k]) && (oy == 0 || keepY[k]);
            const double e = kept ? f(atX[k], atY[k], ox, oy) : 0.0;
            if (kept)
                EXPECT_NEAR(r.out[o][k], e, 1e-11) << o;
            else
                EXPECT_EQ(r.out[o][k], 0.0) << o;
        }
    }
}

TEST_F(Interp2dTest, FillModesPeriodicImageAndNaNCoordinates)
{
    // The unary plus turns the lambda, which captures nothing, into the plain function pointer
    // that sampled takes.
    const GridData g = sampled({0, 1, 2.5}, {-1, 0, 2}, +[](double x, double y, int ox, int oy) {
        const double fx[3] = {std::sin(x), std::cos(x), -std::sin(x)};
        const double fy[3] = {std::exp(0.3 * y), 0.3 * std::exp(0.3 * y), 0.09 * std::exp(0.3 * y)};
        return fx[ox] * fy[oy];
    });
    const Surface surface(g);
    // Out of range along x, along y, both; a NaN coordinate; a point inside.
    const std::vector<double> s{3.5, 1.2, -0.5, nan, 0.7, 1.0}, t{0.5, 5, -4, 0.5, nan, 1.5};
    // The in-range point evaluated on its own. Below it must come out identical in all modes and
    // beside out-of-range neighbours.
    const Outputs2d inside = surface.at({1.0}, {1.5}, INTERP_C0);
    for (int mode : {INTERP_BY_ZERO, INTERP_BY_NAN, INTERP_PERIODIC, INTERP_NATURAL, INTERP_C0}) {
        SCOPED_TRACE(mode);
        const Outputs2d r = surface.at(s, t, mode);
        for (int o = 0; o < 6; ++o) {
            // Points 3 and 4 have a NaN in one coordinate only, and that is enough to make all six
            // outputs NaN, even in by_zero and C0.
            for (int k = 3; k <= 4; ++k)
                EXPECT_TRUE(std::isnan(r.out[o][k])) << o << " " << k;
            EXPECT_EQ(r.out[o][5], inside.out[o][0]) << o;
            for (int k = 0; k < 3; ++k) {
                // Only the two fill modes have a fixed answer at the three outside points. In the
                // other modes this loop checks nothing more for them.
                if (mode == INTERP_BY_ZERO) {
                    EXPECT_EQ(r.out[o][k], 0.0);
                }
                if (mode == INTERP_BY_NAN) {
                    EXPECT_TRUE(std::isnan(r.out[o][k]));
                }
            }
        }
    }
    // Periodic images: 3.5 -> 1 (x period 2.5), 4.5 -> 1.5 (y period 3), -0.5 -> 2, -4 -> 2.
    const Outputs2d periodic = surface.at({3.5, 1.2, -0.5}, {0.5, 4.5, -4}, INTERP_PERIODIC);
    // The images are passed in the same mode but lie in range, so they are evaluated without any
    // shift. The small tolerance leaves room for rounding in the reduction.
    const Outputs2d images = surface.at({1, 1.2, 2}, {0.5, 1.5, 2}, INTERP_PERIODIC);
    for (int o = 0; o < 6; ++o)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(periodic.out[o][k], images.out[o][k], 1e-13) << o << " " << k;
}

// A NaN at either end of either grid puts every point outside it: every
// output NaN, in every mode (C0 used to clamp points inside to an end).
TEST_F(Interp2dTest, NaNEndKnotGivesNaNInEveryMode)
{
    // Three by two knots give two patches. Their coefficients are all finite, so a NaN in the
    // output can only come from the grid.
    const std::vector<double> coef(16 * 2, 1.0);
    const std::vector<double> x{0, 1, 3}, y{0, 2};
    // One NaN per grid, placed in turn at the first and last knot of x and of y.
    const std::vector<std::pair<std::vector<double>, std::vector<double>>> grids{
        {{nan, 1, 3}, y}, {{0, 1, nan}, y}, {x, {nan, 2}}, {x, {0, nan}}};
    for (const auto& grid : grids) {
        const Surface surface(grid.first, grid.second, coef);
        for (int mode : {INTERP_NATURAL, INTERP_PERIODIC, INTERP_BY_ZERO, INTERP_C0, INTERP_BY_NAN}) {
            SCOPED_TRACE(mode);
            // The first two points would be inside an intact grid along x, and the third is below
            // it.
            const Outputs2d r = surface.at({0.5, 2, -1}, {1, 1, 1}, mode);
            for (int o = 0; o < 6; ++o)
                for (int k = 0; k < 3; ++k)
                    EXPECT_TRUE(std::isnan(r.out[o][k])) << o << " " << k;
        }
    }
}

// Random non-uniform grids and corner data: the coefficient layout and the
// nested evaluation against the tensor Hermite form of the same data.
TEST_F(Interp2dTest, RandomNonUniformGridsMatchTheTensorHermiteForm)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> step(0.05, 1.5), value(-3, 3);
    GridData g;
    double x = -2;
    // x is advanced after it is stored, by at least 0.05, so the knots start at -2 and increase
    // strictly.
    for (int i = 0; i < 9; ++i, x += step(random))
        g.x.push_back(x);
    double y = 1;
    for (int j = 0; j < 7; ++j, y += step(random))
        g.y.push_back(y);
    // Values and derivatives are drawn independently at all 63 nodes, so nothing cancels by
    // smoothness and a misplaced coefficient shows up.
    for (std::size_t k = 0; k < g.x.size() * g.y.size(); ++k) {
        g.z.push_back(value(random));
        g.p.push_back(value(random));
        g.q.push_back(value(random));
        g.r.push_back(value(random));
    }
    const Surface surface(g);
    // Points stay within the grid, so this test does not depend on the out-of-range mode.
    std::uniform_real_distribution<double> alongX(g.x.front(), g.x.back()), alongY(g.y.front(), g.y.back());
    std::vector<double> s(2000), t(2000);
    for (std::size_t k = 0; k < s.size(); ++k) {
        s[k] = alongX(random);
        t[k] = alongY(random);
    }
    const Outputs2d r = surface.at(s, t, INTERP_C0);
    for (std::size_t k = 0; k < s.size(); ++k) {
        int i = 0, j = 0;
        // Same rule as in the kernel: a point on an interior knot belongs to the lower interval.
        // With 9 knots i stops at 7, the last patch along x.
        while (i + 2 < g.nx() && s[k] > g.x[i + 1])
            ++i;
        while (j + 2 < g.ny() && t[k] > g.y[j + 1])
            ++j;
        const double hx = g.x[i + 1] - g.x[i], hy = g.y[j + 1] - g.y[j];
        for (int o = 0; o < 6; ++o) {
            const double e = bicubicHermite(g, i, j, s[k], t[k], orders[o][0], orders[o][1]);
            // The allowed error grows with 1 / hx and 1 / hy per derivative order. With hx = 0.5,
            // d2z/dx2 gets 100 * 4 * 1e-12 = 4e-10.
            const double scale = 100 * std::pow(1 / hx, orders[o][0]) * std::pow(1 / hy, orders[o][1]);
            ASSERT_NEAR(r.out[o][k], e, 1e-12 * scale) << "point " << k << " output " << o;
        }
    }
}

TEST_F(Interp2dTest, EntryPointsWriteTheirOutputsWithTheirLaunches)
{
    const GridData g = sampled({0, 1, 2}, {0, 1}, product);
    const Surface surface(g);
    const std::vector<double> s(3000, 0.5), t(3000, 0.25);
    // written is the number of leading outputs an entry fills. The Hessian entry uses blocks of
    // half the limit, so 3000 points take 6 blocks of 512 instead of 3 of 1024.
    const struct {
        Entry entry;
        int written;
        unsigned block, grid;
    } cases[] = {{Entry::value, 1, 1024, 3}, {Entry::gradient, 3, 1024, 3}, {Entry::hessian, 6, 512, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        simdevice::test::clearLaunchLog();
        Outputs2d r;
        ASSERT_EQ(surface.run(c.entry, s, t, INTERP_C0, r), cudaSuccess);
        // x * y at (0.5, 0.25) and its derivatives. They are exact binary fractions, so whole
        // vectors can be compared for equality, with 99 expected beyond the written outputs.
        const double expected[6] = {0.125, 0.25, 0.5, 0, 1, 0};
        for (int o = 0; o < 6; ++o)
            EXPECT_EQ(r.out[o], std::vector<double>(s.size(), o < c.written ? expected[o] : 99.0)) << o;
        const auto launches = launchesOf("interp2d_kernel");
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].block.x, c.block);
        EXPECT_EQ(launches[0].grid.x, c.grid);
        EXPECT_EQ(launches[0].sharedBytes, 0u);
    }
    // Capped at the point count; the half block of an odd limit is truncated.
    simdevice::test::clearLaunchLog();
    // Two points need only two threads, far below the limit.
    surface.at({0.5, 1}, {0.5, 1}, INTERP_C0, Entry::gradient);
    ASSERT_EQ(launchesOf("interp2d_kernel").size(), 1u);
    EXPECT_EQ(launchesOf("interp2d_kernel")[0].block.x, 2u);
    EXPECT_EQ(launchesOf("interp2d_kernel")[0].grid.x, 1u);
    // With a limit of 101 the Hessian block is 101 / 2 = 50 threads, and 120 points then need 3
    // blocks.
    useDevice(101, 1024, 65535);
    surface.at(std::vector<double>(120, 1), std::vector<double>(120, 1), INTERP_C0, Entry::hessian);
    ASSERT_EQ(launchesOf("interp2d_kernel").size(), 1u);
    EXPECT_EQ(launchesOf("interp2d_kernel")[0].block.x, 50u);
    EXPECT_EQ(launchesOf("interp2d_kernel")[0].grid.x, 3u);
}

TEST_F(Interp2dTest, RefusedCallsAndFailingSteps)
{
    const Surface surface(sampled({0, 1}, {0, 1}, product));
    Outputs2d r;
    for (Entry entry : {Entry::value, Entry::gradient, Entry::hessian}) {
        // The empty call is refused in the same way by all three entry points.
        EXPECT_EQ(surface.run(entry, {}, {}, INTERP_C0, r), cudaErrorInvalidConfiguration);
        // Linear is one-dimensional only; other codes are no mode at all.
        for (int mode : {int{INTERP_LINEAR}, 0, 2, 11}) {
            EXPECT_EQ(surface.run(entry, {0.5}, {0.5}, mode, r), cudaErrorInvalidValue);
            EXPECT_EQ(r.out[0][0], 99);
        }
    }
    // A single knot along x leaves no patch. The lone coefficient only fills the buffer, since the
    // call has to be refused first.
    const Surface thin({0}, {0, 1}, {0});
    EXPECT_EQ(thin.run(Entry::value, {0}, {0}, INTERP_C0, r), cudaErrorInvalidValue);

    const struct {
        const char* entryPoint;
        int status;
    } faults[] = {
        {"cudaGetDeviceProperties", cudaErrorInvalidDevice},
        {"cudaLaunch", cudaErrorLaunchOutOfResources},
        {"interp2d_kernel", cudaErrorLaunchFailure},
        {"cudaThreadSynchronize", cudaErrorLaunchTimeout},
    };
    // All faults are run against all entry points, twelve combinations, so each wrapper has to
    // pass on the status of each step.
    for (Entry entry : {Entry::value, Entry::gradient, Entry::hessian}) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(fault.entryPoint);
            const std::size_t before = liveCount();
            simdevice::test::injectFault(fault.entryPoint, 1, fault.status);
            EXPECT_EQ(surface.run(entry, {0.5}, {0.5}, INTERP_C0, r), static_cast<cudaError_t>(fault.status));
            // Fault and pending error are both cleared before the next combination, so that its
            // status comes from its own fault alone.
            simdevice::test::clearFaults();
            cudaGetLastError();
            // Equal counts show that the failed call kept no device memory, as the arrays of run
            // itself are already released.
            EXPECT_EQ(liveCount(), before);
        }
    }
}

}  // namespace
