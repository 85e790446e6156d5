// One-dimensional cubic Hermite interpolation: values and derivatives, every
// out-of-range mode, launch geometry and the call protocol.
#include "kernel_fixture.h"
#include "test_interp_reference.h"

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "interp_codes.h"

namespace {

using interp_reference::hermite;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Value and first to third derivative, indexed like the points passed in.
struct Outputs {
    std::vector<double> v, d1, d2, d3;
};

// One call of interp_gpu on host data; the outputs start as 99.
struct Interp1d {
    // Knots, values at the knots and first derivatives at the knots. They must have equal length,
    // as only x.size() is passed to the call.
    std::vector<double> x, y, d;

    cudaError_t run(const std::vector<double>& points, int mode, Outputs& out) const
    {
        const std::size_t m = points.size();
        // An empty point list still gets a one-element buffer, while the count passed on stays 0.
        // A refusal then comes from the count and not from a missing array.
        DeviceArray<double> xp(points.empty() ? std::vector<double>{0} : points);
        DeviceArray<double> yp(std::max<std::size_t>(m, 1), 99), yp1(std::max<std::size_t>(m, 1), 99),
            yp2(std::max<std::size_t>(m, 1), 99), yp3(std::max<std::size_t>(m, 1), 99);
        DeviceArray<double> dx(x), dy(y), dd(d);
        const cudaError_t code = interp_gpu(xp.get(), yp.get(), yp1.get(), yp2.get(), yp3.get(), static_cast<int>(m),
                                            dx.get(), dy.get(), dd.get(), static_cast<int>(x.size()), mode);
        // Outputs are read back whatever the status, so callers can check that a refused call left
        // the 99s in place.
        out = {yp.read(), yp1.read(), yp2.read(), yp3.read()};
        return code;
    }

    Outputs at(const std::vector<double>& points, int mode) const
    {
        Outputs out;
        // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(run(points, mode, out), cudaSuccess);
        return out;
    }
};

using InterpTest = KernelTest;

TEST_F(InterpTest, IdentityInterpolant)
{
    // The line y = x with slope 1 at both knots has no quadratic or cubic part, which is why exact
    // comparison works here.
    const Interp1d line{{0, 1}, {0, 1}, {1, 1}};
    const Outputs out = line.at({0.25}, INTERP_C0);
    EXPECT_EQ(out.v[0], 0.25);
    EXPECT_EQ(out.d1[0], 1.0);
    EXPECT_EQ(out.d2[0], 0.0);
    EXPECT_EQ(out.d3[0], 0.0);
}

TEST_F(InterpTest, InteriorKnotBelongsToTheIntervalOnItsLeft)
{
    // Only the first derivative is continuous at the knots: the second one
    // tells which cubic was evaluated.
    const Interp1d f{{0, 1, 3, 4}, {2, -1, 5, 0}, {0.5, 1, -2, 3}};
    const Outputs out = f.at({1, 3}, INTERP_C0);
    // k numbers the two interior knots, and the output for knot k is at k - 1.
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        const double t = f.x[k];
        EXPECT_NEAR(out.v[k - 1], f.y[k], 1e-14);
        EXPECT_NEAR(out.d1[k - 1], f.d[k], 1e-13);
        // The interval index is that of its left knot, so k - 1 ends at knot k and k starts there.
        const double left = hermite(f.x, f.y, f.d, k - 1, t, 2);
        const double right = hermite(f.x, f.y, f.d, k, t, 2);
        // Guards the test itself: if both cubics had nearly the same second derivative, the check
        // below could not tell them apart. At x = 1 they are 23 on the left and 9 on the right.
        ASSERT_GT(std::fabs(left - right), 1.0);
        EXPECT_NEAR(out.d2[k - 1], left, 1e-12);
        EXPECT_NEAR(out.d3[k - 1], hermite(f.x, f.y, f.d, k - 1, t, 3), 1e-12);
    }
}

TEST_F(InterpTest, LinearModeFollowsTheTangentAtTheNearestEnd)
{
    const Interp1d f{{1, 2, 4}, {10, 7, 8}, {3, -1, 0.5}};
    // The points are -1 and 7, two below the first knot and three above the last. The tangents
    // give 10 - 2 * 3 = 4 and 8 + 3 * 0.5 = 9.5.
    const Outputs out = f.at({f.x[0] - 2, 4 + 3}, INTERP_LINEAR);
    EXPECT_EQ(out.v[0], 10 - 6);
    EXPECT_EQ(out.d1[0], 3);
    EXPECT_EQ(out.v[1], 8 + 3 * 0.5);
    EXPECT_EQ(out.d1[1], 0.5);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(out.d2[k], 0);
        EXPECT_EQ(out.d3[k], 0);
    }
}

TEST_F(InterpTest, PeriodicModeEvaluatesThePeriodicImage)
{
    // x = [0, 2]: 5 is evaluated at 1, -0.5 at 1.5, 4 at 0, -2 at 2.
    const Interp1d f{{0, 2}, {1, 4}, {-1, 2}};
    // The first four points lie outside the grid and the last four are their images in the same
    // order, hence the comparison of k with k + 4. Whole periods above the grid land on the left
    // end and those below on the right end, and the two ends have different values.
    const Outputs out = f.at({5, -0.5, 4, -2, 1, 1.5, 0, 2}, INTERP_PERIODIC);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(out.v[k], out.v[k + 4]);
        EXPECT_EQ(out.d1[k], out.d1[k + 4]);
        EXPECT_EQ(out.d2[k], out.d2[k + 4]);
        EXPECT_EQ(out.d3[k], out.d3[k + 4]);
    }
    // The loop only shows that points and images agree with each other; this ties one image to the
    // reference form.
    EXPECT_NEAR(out.v[4], hermite(f.x, f.y, f.d, 0, 1, 0), 1e-14);
}

// One out-of-range rule, with a function that gives the four numbers expected at a point beyond
// either end.
struct ModeCase {
    const char* name;
    int mode;
    // Expected value and derivatives at a point t outside the grid.
    std::function<std::vector<double>(const Interp1d&, double)> expected;
};

TEST_F(InterpTest, EveryModeOutsideTheGridNaNPointsAndNeighboursUnaffected)
{
    const Interp1d f{{-1, 0.5, 2, 3}, {1, -2, 0.5, 4}, {2, 0, -1, 1.5}};
    const auto cubic = [](const Interp1d& g, double t) {
        // Points below the grid extend the first cubic and points above it the last one, which
        // starts at the second to last knot.
        const std::size_t i = t < g.x[0] ? 0 : g.x.size() - 2;
        return std::vector<double>{hermite(g.x, g.y, g.d, i, t, 0), hermite(g.x, g.y, g.d, i, t, 1),
                                   hermite(g.x, g.y, g.d, i, t, 2), hermite(g.x, g.y, g.d, i, t, 3)};
    };
    const ModeCase cases[] = {
        {"natural", INTERP_NATURAL, cubic},
        {"by_zero", INTERP_BY_ZERO, [](const Interp1d&, double) { return std::vector<double>{0, 0, 0, 0}; }},
        {"C0", INTERP_C0,
         [](const Interp1d& g, double t) {
             return std::vector<double>{t < g.x[0] ? g.y.front() : g.y.back(), 0, 0, 0};
         }},
        {"linear", INTERP_LINEAR,
         [](const Interp1d& g, double t) {
             const bool below = t < g.x[0];
             const double x0 = below ? g.x.front() : g.x.back();
             const double d0 = below ? g.d.front() : g.d.back();
             // At t = 3.5 this is 4 + 0.5 * 1.5 = 4.75, with the constant slope 1.5 and no higher
             // derivatives.
             return std::vector<double>{(below ? g.y.front() : g.y.back()) + (t - x0) * d0, d0, 0, 0};
         }},
        {"by_nan", INTERP_BY_NAN, [](const Interp1d&, double) { return std::vector<double>(4, nan); }},
    };
    const std::vector<double> outside{-1.75, 3.5, -10};
    const double inside = 1.25;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Points 0 to 2 are outside, 3 is NaN and 4 is inside. Running them in one call shows that
        // the out-of-range handling does not leak into a neighbouring point.
        std::vector<double> points = outside;
        points.push_back(nan);
        points.push_back(inside);
        const Outputs out = f.at(points, c.mode);
        for (std::size_t k = 0; k < outside.size(); ++k) {
            SCOPED_TRACE(outside[k]);
            const std::vector<double> e = c.expected(f, outside[k]);
            const double got[4] = {out.v[k], out.d1[k], out.d2[k], out.d3[k]};
            for (int o = 0; o < 4; ++o) {
                // NaN never compares near anything, so an expected NaN needs its own branch. The
                // tolerance of the other branch grows with the expected value, as the extended
                // cubic is large at -10.
                if (std::isnan(e[o]))
                    EXPECT_TRUE(std::isnan(got[o])) << o;
                else
                    EXPECT_NEAR(got[o], e[o], 1e-12 * (1 + std::fabs(e[o]))) << o;
            }
        }
        const std::size_t n = outside.size();
        // A NaN point gives NaN in all modes tested here, including by_zero and C0, which
        // otherwise answer with a finite number.
        EXPECT_TRUE(std::isnan(out.v[n]) && std::isnan(out.d1[n]) && std::isnan(out.d2[n]) && std::isnan(out.d3[n]));
        // 1.25 lies between the knots 0.5 and 2, which is interval 1.
        EXPECT_NEAR(out.v[n + 1], hermite(f.x, f.y, f.d, 1, inside, 0), 1e-14);
        EXPECT_NEAR(out.d3[n + 1], hermite(f.x, f.y, f.d, 1, inside, 3), 1e-12);
    }
    // Both ends of the grid are inside it.
    const Outputs ends = f.at({-1, 3}, INTERP_BY_NAN);
    // by_nan would return NaN here if an end knot counted as outside; instead the end values 1 and
    // 4 come back.
    EXPECT_NEAR(ends.v[0], 1, 1e-15);
    EXPECT_NEAR(ends.v[1], 4, 1e-14);
}

TEST_F(InterpTest, InfinitePointsHaveNoPeriodicImage)
{
    const Interp1d f{{0, 1, 2}, {0, 1, 0}, {1, 0, -1}};
    const Outputs periodic = f.at({inf, -inf}, INTERP_PERIODIC);
    // Clamping does work at infinity: both end values are 0, so both points give 0.
    const Outputs clamped = f.at({inf, -inf}, INTERP_C0);
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(std::isnan(periodic.v[k]) && std::isnan(periodic.d1[k]));
        EXPECT_EQ(clamped.v[k], 0.0);
    }
}

// A NaN end knot puts every point outside the grid: without it C0 answered
// an end value, by_zero 0 and linear a tangent for points inside.
TEST_F(InterpTest, NaNEndKnotGivesNaNInEveryMode)
{
    // The first grid has its NaN at the front, the second at the back.
    const std::vector<std::vector<double>> grids{{nan, 1, 2, 3}, {0, 1, 2, nan}};
    for (const std::vector<double>& x : grids) {
        const Interp1d f{x, {0, 1, 4, 9}, {0, 2, 4, 6}};
        for (int mode : {INTERP_NATURAL, INTERP_PERIODIC, INTERP_BY_ZERO, INTERP_C0, INTERP_LINEAR, INTERP_BY_NAN}) {
            SCOPED_TRACE(mode);
            // Two points between the finite knots, one below the grid and one above it.
            const Outputs out = f.at({0.5, 1.5, -1, 4}, mode);
            for (std::size_t k = 0; k < 4; ++k)
                EXPECT_TRUE(std::isnan(out.v[k]) && std::isnan(out.d1[k]) && std::isnan(out.d2[k]) &&
                            std::isnan(out.d3[k]))
                    << k;
        }
    }
    // An interior NaN knot leaves the intervals the search reaches cleanly.
    const Interp1d inner{{0, 1, nan, 3, 4}, {0, 1, 4, 9, 16}, {0, 2, 4, 6, 8}};
    // The data are x squared with slope 2x, which a cubic reproduces, so 3.5 gives 12.25 from the
    // clean interval [3, 4].
    EXPECT_EQ(inner.at({3.5}, INTERP_C0).v[0], 12.25);
}

// Random non-uniform knots: the kernel's nested form against the Hermite
// basis form, at a tolerance far below the effect of a wrong coefficient.
TEST_F(InterpTest, RandomNonUniformKnotsMatchTheHermiteBasisForm)
{
    std::mt19937 random(17);
    // Steps are at least 0.01, so the knots increase strictly and no interval has zero width.
    std::uniform_real_distribution<double> step(0.01, 2.0), value(-5, 5);
    Interp1d f;
    double x = -3;
    for (int k = 0; k < 60; ++k) {
        f.x.push_back(x);
        f.y.push_back(value(random));
        f.d.push_back(value(random));
        x += step(random);
    }
    // The range reaches one unit beyond both ends, so mode natural is also compared where it
    // extrapolates.
    std::uniform_real_distribution<double> where(f.x.front() - 1, f.x.back() + 1);
    std::vector<double> points(3000);
    for (double& t : points)
        t = where(random);
    const Outputs out = f.at(points, INTERP_NATURAL);
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double t = points[k];
        std::size_t i = 0;
        // The strict comparison gives a knot to the interval on its left, as the kernel does. The
        // bound stops i at 58 for 60 knots, so points above the grid use the last interval, and
        // points below stay at 0.
        while (i + 2 < f.x.size() && t > f.x[i + 1])
            ++i;
        const double got[4] = {out.v[k], out.d1[k], out.d2[k], out.d3[k]};
        for (int o = 0; o < 4; ++o) {
            const double e = hermite(f.x, f.y, f.d, i, t, o);
            const double h = f.x[i + 1] - f.x[i];
            // The allowed error grows by 1 / h per derivative order and with the distance from the
            // left knot in units of h. For h = 1, order 0 and a point on that knot, the tolerance
            // is 1e-10.
            const double scale = 10 * std::pow(1 / h, o) * (1 + std::fabs(t - f.x[i]) / h);
            ASSERT_NEAR(got[o], e, 1e-11 * scale) << "point " << t << " order " << o;
        }
    }
}

TEST_F(InterpTest, CappedLinearLaunch)
{
    // On the line y = x the result equals the point, so the points themselves serve as the
    // expected output.
    const Interp1d f{{0, 1}, {0, 1}, {1, 1}};
    const struct {
        int m;
        unsigned block, grid;
    } cases[] = {{1, 1, 1}, {300, 300, 1}, {1024, 1024, 1}, {2500, 1024, 3}};
    // All points go through one launch, with the block capped at 1024 threads. 2500 points need 3
    // blocks, that is 3072 threads, of which 572 have no point.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m);
        simdevice::test::clearLaunchLog();
        std::vector<double> points(static_cast<std::size_t>(c.m));
        for (int k = 0; k < c.m; ++k)
            points[k] = k / static_cast<double>(c.m);
        const Outputs out = f.at(points, INTERP_C0);
        EXPECT_EQ(out.v, points);  // the last block's surplus threads write nothing
        const auto launches = launchesOf("interp_kernel");
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].block.x, c.block);
        EXPECT_EQ(launches[0].grid.x, c.grid);
        EXPECT_EQ(launches[0].sharedBytes, 0u);
    }
    // A limit of 256 threads lowers the block, and 1000 points then round up to 4 blocks.
    useDevice(256, 256, 65535);
    simdevice::test::clearLaunchLog();
    f.at(std::vector<double>(1000, 0.5), INTERP_C0);
    ASSERT_EQ(launchesOf("interp_kernel").size(), 1u);
    EXPECT_EQ(launchesOf("interp_kernel")[0].block.x, 256u);
    EXPECT_EQ(launchesOf("interp_kernel")[0].grid.x, 4u);
}

TEST_F(InterpTest, RefusedCallsWriteNothing)
{
    Outputs out;
    const Interp1d f{{0, 1}, {0, 1}, {1, 1}};
    EXPECT_EQ(f.run({}, INTERP_C0, out), cudaErrorInvalidConfiguration);
    // None of these codes is an accepted mode, and the call has to refuse them before launching
    // the kernel.
    for (int mode : {0, 2, 4, 11, -1}) {
        SCOPED_TRACE(mode);
        simdevice::test::clearLaunchLog();
        EXPECT_EQ(f.run({0.5}, mode, out), cudaErrorInvalidValue);
        EXPECT_EQ(out.v[0], 99);
        EXPECT_TRUE(launchesOf("interp_kernel").empty());
    }
    // One knot spans no interval, so there is nothing to evaluate even though the point lies on
    // it.
    const Interp1d single{{0}, {1}, {1}};
    EXPECT_EQ(single.run({0}, INTERP_C0, out), cudaErrorInvalidValue);
    EXPECT_EQ(out.v[0], 99);
    // The refusals are reported by return value only and leave no error pending for the next
    // caller.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(InterpTest, FailingStepsAreReturned)
{
    const Interp1d f{{0, 1}, {0, 1}, {1, 1}};
    const struct {
        const char* entryPoint;
        int status;
    } faults[] = {
        {"cudaGetDeviceProperties", cudaErrorInvalidDevice},
        {"cudaLaunch", cudaErrorLaunchOutOfResources},
        {"interp_kernel", cudaErrorLaunchFailure},
        {"cudaThreadSynchronize", cudaErrorLaunchTimeout},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.entryPoint);
        Outputs out;
        // The arrays made inside run are gone once it returns, so an equal count afterwards means
        // the failed call left nothing allocated.
        const std::size_t before = liveCount();
        // The fault strikes the first matching call, so these cases stop interp_gpu at successive
        // stages, from the device query to the final synchronization.
        simdevice::test::injectFault(fault.entryPoint, 1, fault.status);
        EXPECT_EQ(f.run({0.5}, INTERP_C0, out), static_cast<cudaError_t>(fault.status));
        simdevice::test::clearFaults();
        // Reading the last error also resets it, so this failure cannot carry over into the next
        // case.
        cudaGetLastError();
        EXPECT_EQ(liveCount(), before);
    }
    // An error left pending by an unrelated call is cleared, not reported.
    double host = 0;
    // The failed copy is what leaves an error pending. It has to fail, otherwise the check after
    // it would prove nothing.
    ASSERT_NE(cudaMemcpy(&host, reinterpret_cast<const void*>(16), sizeof(double), cudaMemcpyDeviceToHost),
              cudaSuccess);
    Outputs out;
    EXPECT_EQ(f.run({0.5}, INTERP_C0, out), cudaSuccess);
    EXPECT_EQ(out.v[0], 0.5);
}

}  // namespace
