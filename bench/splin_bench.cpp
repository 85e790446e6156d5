// gpuSplin2d on large grids against the same spline passes written as OpenMP
// loops over the same arrays, and, when installed, against SciPy's
// RectBivariateSpline build and GNU Octave's interp2 spline, timed in their
// own processes on grids of the same size; then the build followed by an
// evaluation at 1e6 points (with the gradient where the peer gives it).
//   build/bin/splin_bench [--threads=N] [--reps=N] [--filter=TEXT]
//   taskset -c 0,1 build/bin/splin_bench --threads=2
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compare.hxx"
#include "gpu_runtime.hxx"
#include "gpu_values.hxx"
#include "interp_codes.h"

using bench::Gpu;

namespace {

// ---- reference: the not-a-knot passes as plain loops ---------------------------

// Derivatives of the spline of one line at stride incr; type 1 not-a-knot
// (n >= 4), 3 end slopes given. Same arithmetic as the device code.
void splineLine(const double* x, const double* z, double* d, double* ad, double* asd, double* qdu, int n, int incr,
                int type)
{
    // asd receives 1/h for each interval and qdu the difference of z over h squared. Only x is
    // read at stride 1, so the knots stay a packed vector even when the line is a column of the
    // grid.
    for (int k = 0; k <= n - 2; ++k) {
        const int c = k * incr;
        asd[c] = 1.0 / (x[k + 1] - x[k]);
        qdu[c] = (z[c + incr] - z[c]) * asd[c] * asd[c];
    }
    // Interior rows of a symmetric tridiagonal system for the slopes d, with asd as its
    // off-diagonals. The two ends are left alone here, because with type 3 d[0] and d[last]
    // already hold the caller's slopes.
    for (int k = 1; k <= n - 2; ++k) {
        const int c = k * incr;
        ad[c] = 2.0 * (asd[c - incr] + asd[c]);
        d[c] = 3.0 * (qdu[c - incr] + qdu[c]);
    }
    const int last = (n - 1) * incr, beforeLast = (n - 2) * incr;
    int first = 0, count = n;
    // Each not-a-knot condition is combined with the neighbouring row until two unknowns remain,
    // and scaled so that its off-diagonal is again asd, which keeps the matrix symmetric. With
    // unit steps r is 1 and the first row reads 0.5*d[0] + d[1] = (5*qdu[0] + qdu[1]) / 4.
    if (type == 1) {
        double r = asd[incr] / asd[0];
        ad[0] = asd[0] / (1.0 + r);
        d[0] = ((3.0 * r + 2.0) * qdu[0] + r * qdu[incr]) / ((1.0 + r) * (1.0 + r));
        // Here r is the last step divided by the one before it, the mirror image of the first end.
        r = asd[(n - 3) * incr] / asd[beforeLast];
        ad[last] = asd[beforeLast] / (1.0 + r);
        d[last] = ((3.0 * r + 2.0) * qdu[beforeLast] + r * qdu[(n - 3) * incr]) / ((1.0 + r) * (1.0 + r));
    } else {
        // Known end slopes move to the right-hand side, which leaves n - 2 unknowns starting one
        // stride in. For n = 3 both lines update the same middle entry, as both of its neighbours
        // are known.
        d[incr] -= d[0] * asd[0];
        d[beforeLast] -= d[last] * asd[beforeLast];
        first = incr;
        count = n - 2;
    }
    double* a = ad + first;
    double* s = asd + first;
    double* v = d + first;
    // Forward elimination. t keeps the off-diagonal because s[p] is replaced by the multiplier and
    // the pivot update needs both. For type 1 with knots 0, 1, 2, 3 and z = 0, 1, 4, 9 the pivots
    // become 0.5, 2, 3.5 and 3/14, and the right-hand sides 2, 8, 20 and 9/7.
    for (int k = 1; k < count; ++k) {
        const int p = (k - 1) * incr, c = k * incr;
        const double t = s[p];
        s[p] = s[p] / a[p];
        a[c] -= t * s[p];
        v[c] -= s[p] * v[p];
    }
    // Back substitution starts at the end because each slope needs the one after it. The same
    // example gives 6, 4, 2 and 0, the exact slopes of x^2.
    v[(count - 1) * incr] /= a[(count - 1) * incr];
    for (int k = count - 2; k >= 0; --k)
        v[k * incr] = v[k * incr] / a[k * incr] - s[k * incr] * v[(k + 1) * incr];
}

// Writes the 16 coefficients of cell (i, j), where c[a + 4*b] multiplies (x - X[i])^a * (y -
// Y[j])^b. P, Q and R are the x, y and mixed derivatives at the knots. The corners at i + 1 and j
// + 1 are read, so the last knot of either direction must not be passed as i or j.
void cellCoefficients(const double* X, const double* Y, const double* Z, int nx, const double* P, const double* Q,
                      const double* R, double* C, int i, int j)
{
    const int o = i + j * nx;
    const double z00 = Z[o], z10 = Z[o + 1], z01 = Z[o + nx], z11 = Z[o + nx + 1];
    const double p00 = P[o], p10 = P[o + 1], p01 = P[o + nx], p11 = P[o + nx + 1];
    const double q00 = Q[o], q10 = Q[o + 1], q01 = Q[o + nx], q11 = Q[o + nx + 1];
    const double r00 = R[o], r10 = R[o + 1], r01 = R[o + nx], r11 = R[o + nx + 1];
    const double u = 1.0 / (X[i + 1] - X[i]), v = 1.0 / (Y[j + 1] - Y[j]);
    // Cells are stored with i fastest and nx - 1 to a row, so their row stride differs from that
    // of the knots. On a 2000 x 2000 grid the last cell starts at 16 * 1998 + 16 * 1999 * 1998 =
    // 63936000.
    double* c = C + 16 * i + 16 * (nx - 1) * j;
    c[0] = z00;
    c[1] = p00;
    c[4] = q00;
    c[5] = r00;
    // Cubic Hermite form along one edge, with sx as the secant slope. For x^2 on a unit step the
    // end slopes are 0 and 2, so c[2] = 3 - 0 - 2 = 1 and c[3] = 2 + 0 - 2 = 0.
    const double sx = (z10 - z00) * u;
    c[2] = (3.0 * sx - 2.0 * p00 - p10) * u;
    c[3] = (p10 + p00 - 2.0 * sx) * u * u;
    const double sy = (z01 - z00) * v;
    c[8] = (3.0 * sy - 2.0 * q00 - q01) * v;
    c[12] = (q01 + q00 - 2.0 * sy) * v * v;
    // The edge formula again, now on q along x and then on p along y, with r as the end slopes. It
    // yields the terms that are linear in the other variable.
    const double tx = (q10 - q00) * u;
    c[6] = (3.0 * tx - 2.0 * r00 - r10) * u;
    c[7] = (r10 + r00 - 2.0 * tx) * u * u;
    const double ty = (p01 - p00) * v;
    c[9] = (3.0 * ty - 2.0 * r00 - r01) * v;
    c[13] = (r01 + r00 - 2.0 * ty) * v * v;
    // e1 to e4 are what the value, x slope, y slope and mixed derivative at the far corner still
    // lack after the twelve terms above, each scaled by powers of u and v.
    const double e1 =
        (z11 + z00 - z10 - z01) * u * u * v * v - (p01 - p00) * u * v * v - (q10 - q00) * u * u * v + r00 * u * v;
    const double e2 = (p11 + p00 - p10 - p01) * u * v * v - (r10 - r00) * u * v;
    const double e3 = (q11 + q00 - q10 - q01) * u * u * v - (r01 - r00) * u * v;
    const double e4 = (r11 + r00 - r10 - r01) * u * v;
    // The last four coefficients solve the system set by those remainders. For z = x^2 * y^2 on a
    // unit cell e1 to e4 are 1, 2, 2 and 4, so c[10] = 9 - 6 - 6 + 4 = 1 and the other three come
    // out as 0.
    c[10] = 9.0 * e1 - 3.0 * e2 - 3.0 * e3 + e4;
    c[14] = (-6.0 * e1 + 2.0 * e2 + 3.0 * e3 - e4) * v;
    c[11] = (-6.0 * e1 + 3.0 * e2 + 2.0 * e3 - e4) * u;
    c[15] = (4.0 * e1 - 2.0 * e2 - 2.0 * e3 + e4) * u * v;
}

// The whole not-a-knot spline into buffers made once.
struct Reference {
    int nx, ny;
    // p, q and r are the x, y and mixed derivatives at the knots. ad, asd and qdu are scratch of
    // the same shape, so each line of a parallel pass works in its own part of them. Declaration
    // order counts, since the constructor sizes the later arrays from p.size().
    std::vector<double> p, q, r, ad, asd, qdu, coef;

    Reference(int nx, int ny)
        : nx(nx), ny(ny), p(std::size_t(nx) * ny), q(p.size()), r(p.size()), ad(p.size()), asd(p.size()),
          qdu(p.size()), coef(std::size_t(16) * (nx - 1) * (ny - 1))
    {
    }

    // Expects nx knots in x, ny in y, and z with x fastest. The order of the passes is fixed: p
    // and q come from z, the outer rows of r from q, the rest of r from p, and the cells from all
    // of them. Each parallel loop ends with a barrier, so a pass sees the finished result of the
    // one before.
    void run(const double* x, const double* y, const double* z)
    {
        double* P = p.data();
        double* Q = q.data();
        double* R = r.data();
        double* A = ad.data();
        double* S = asd.data();
        double* U = qdu.data();
        const int nx_ = nx, ny_ = ny;
#pragma omp parallel for schedule(static)
        for (int j = 0; j < ny_; ++j) {
            const int o = j * nx_;
            splineLine(x, z + o, P + o, A + o, S + o, U + o, nx_, 1, 1);
        }
#pragma omp parallel for schedule(static)
        // A column is a line of stride nx_, and its scratch is interleaved the same way, so column
        // i touches only the entries i, i + nx_, i + 2 * nx_ and so on.
        for (int i = 0; i < nx_; ++i)
            splineLine(y, z + i, Q + i, A + i, S + i, U + i, ny_, nx_, 1);
        const int off = (ny_ - 1) * nx_;
        // These give r on the first and last rows, as the x slope of q. The two calls run one
        // after the other because both use the scratch at the start of A, S and U.
        splineLine(x, Q, R, A, S, U, nx_, 1, 1);
        splineLine(x, Q + off, R + off, A, S, U, nx_, 1, 1);
#pragma omp parallel for schedule(static)
        // Type 3 keeps the two rows of r just written as end slopes and solves for the ny - 2 rows
        // between them, as the y slope of p. Run any earlier, it would take whatever r held
        // before.
        for (int i = 0; i < nx_; ++i)
            splineLine(y, P + i, R + i, A + i, S + i, U + i, ny_, nx_, 3);
        double* C = coef.data();
#pragma omp parallel for schedule(static)
        // A cell reads shared derivatives but writes 16 entries of its own, so the rows can be
        // divided among threads without locking.
        for (int j = 0; j < ny_ - 1; ++j)
            for (int i = 0; i < nx_ - 1; ++i)
                cellCoefficients(x, y, z, nx_, P, Q, R, C, i, j);
    }
};

// ---- data -------------------------------------------------------------------------

std::vector<double> knots(int n)
{
    // Steps stay between about 0.79 and 1.21, as the sine part changes by at most 0.6 * sin(0.35)
    // = 0.206 from one knot to the next. The peer scripts repeat this formula, so a change here
    // has to be made there as well.
    std::vector<double> v(n);
    for (int k = 0; k < n; ++k)
        v[k] = k + 0.3 * std::sin(0.7 * k);  // non-uniform, increasing
    return v;
}

// Stores z with x fastest, the layout that Reference::run reads. The SciPy and Octave commands
// build the same surface from their own copies of the formula.
std::vector<double> surface(const std::vector<double>& x, const std::vector<double>& y)
{
    std::vector<double> z(x.size() * y.size());
    for (std::size_t j = 0; j < y.size(); ++j)
        for (std::size_t i = 0; i < x.size(); ++i)
            z[i + j * x.size()] = std::sin(0.01 * x[i]) * std::cos(0.013 * y[j]) + 1e-4 * x[i];
    return z;
}

// The tolerance is absolute near zero and relative for large values: 1e-9 where b is 0, 1e-6 where
// b is 999. The negated <= makes a NaN count as a difference, which a plain > test would let pass.
bool closeTo(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!(std::fabs(a[k] - b[k]) <= 1e-9 * (1.0 + std::fabs(b[k]))))
            return false;
    return true;
}

// ---- peers in their own processes ---------------------------------------------------

// Runs a command and reads one number (a median in ms) from its output; NaN
// when it did not run.
double peerMs(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return NAN;
    double ms = NAN;
    // A peer that fails prints nothing, so fscanf returns EOF instead of 1. The NaN then shows up
    // in the printed ratio and the benchmark goes on.
    if (std::fscanf(pipe, "%lf", &ms) != 1)
        ms = NAN;
    // pclose waits for the child to end, so a peer does not run into the next measurement.
    pclose(pipe);
    return ms;
}

// The probe goes through the shell, which is what lets a builtin such as command -v work. Exit
// status 0 counts as present.
bool available(const std::string& probe)
{
    return std::system((probe + " > /dev/null 2>&1").c_str()) == 0;
}

// The Python program stands between single quotes for the shell, so its text must not contain one.
// It times reps + 1 builds and leaves the first, a warm-up, out of the median. z is indexed [x, y]
// there, and s=0 makes the spline pass through the data.
std::string scipyCommand(int n, int reps)
{
    return bench::pythonWith("scipy.interpolate") + " -c '"
           "import time, numpy as np\n"
           "from scipy.interpolate import RectBivariateSpline\n"
           "n = " + std::to_string(n) + "\n"
           "x = np.arange(n) + 0.3 * np.sin(0.7 * np.arange(n)); y = x.copy()\n"
           "z = np.sin(0.01 * x)[:, None] * np.cos(0.013 * y)[None, :] + 1e-4 * x[:, None]\n"
           "t = []\n"
           "for k in range(" + std::to_string(reps) + " + 1):\n"
           "    s = time.perf_counter(); RectBivariateSpline(x, y, z, kx=3, ky=3, s=0); t.append(time.perf_counter() - s)\n"
           "print(1000 * float(np.median(t[1:])))' 2>/dev/null";
}

// interp2 spline at one point: nearly all of its time builds the spline.
// Rows of z follow y there. At most 5 timed runs: each one takes seconds.
std::string octaveCommand(int n, int reps)
{
    reps = std::min(reps, 5);
    // transpose() is written out because an apostrophe would end the shell's quoting. The interp2
    // call before the loop is an untimed warm-up.
    return "octave-cli --quiet --norc --no-history --eval '"
           "n = " + std::to_string(n) + "; x = (0:n-1) + 0.3 * sin(0.7 * (0:n-1)); y = x;"
           "z = transpose(sin(0.01 * x(:)) * cos(0.013 * y) + 1e-4 * x(:) * ones(1, n));"
           "t = zeros(1, " + std::to_string(reps) + ");"
           "interp2(x, y, z, 10.5, 20.5, \"spline\");"
           "for k = 1:numel(t), tic; interp2(x, y, z, 10.5, 20.5, \"spline\"); t(k) = toc; end;"
           "printf(\"%.6f\\n\", 1000 * median(t));' 2>/dev/null";
}

// Times gpuSplin2d on each grid, against the reference for type 1 and alone for types 5 and 6. The
// medians for peers() are appended in the order of the sizes.
void splines(bench::Table& table, const bench::Options& options, std::vector<double>& zelvanMedians)
{
    // Small grids too: their line passes are single blocks of light threads.
    for (int n : {100, 300, 1000, 2000}) {
        std::vector<double> x = knots(n), y = knots(n), z = surface(x, y);
        // Knots go in as 1 x n matrices and z as n x n. The reference reads them through
        // getGpuPtr() on host threads, so both sides work on the very same arrays.
        Gpu gx = bench::realMatrix(x, 1, n), gy = bench::realMatrix(y, 1, n), gz = bench::realMatrix(z, n, n);
        Reference reference(n, n);
        const std::string size = std::to_string(n) + "x" + std::to_string(n);
        table.compare(
            "gpuSplin2d not_a_knot " + size, 1.5,
            [&] { Gpu c = bench::owned(gpuSplin2d(gx.get(), gy.get(), gz.get(), 1)); },
            [&] { reference.run(gx->getGpuPtr(), gy->getGpuPtr(), gz->getGpuPtr()); },
            [&] {
                // The check builds once more and compares with reference.coef, so it depends on
                // the reference having run, and on both sides storing the cells and their 16
                // values in the same order.
                Gpu c = bench::owned(gpuSplin2d(gx.get(), gy.get(), gz.get(), 1));
                std::vector<double> coef(reference.coef.size());
                c->getData(coef.data());
                return closeTo(coef, reference.coef);
            });
        // A separate measurement for the peers. Only 1000 and 2000 qualify, so there are two
        // medians when the filter passes both names and fewer otherwise.
        if (n >= 1000 && bench::passesFilter("gpuSplin2d not_a_knot " + size, options.filter))
            zelvanMedians.push_back(bench::medianMs(
                [&] { Gpu c = bench::owned(gpuSplin2d(gx.get(), gy.get(), gz.get(), 1)); }, options.repetitions));
        for (const auto& type : {std::make_pair("monotone", 5), std::make_pair("fast", 6)}) {
            const int code = type.second;
            table.time(std::string("gpuSplin2d ") + type.first + " " + size,
                       [&] { Gpu c = bench::owned(gpuSplin2d(gx.get(), gy.get(), gz.get(), code)); });
        }
    }
}

void peers(const bench::Options& options, const std::vector<double>& zelvanMedians)
{
    // Each median is matched to a size by position, index 0 to 1000 and index 1 to 2000. With
    // fewer than two the pairing would be unknown, so nothing is printed.
    if (zelvanMedians.size() != 2)
        return;
    const int sizes[] = {1000, 2000};
    struct Peer {
        const char* name;
        bool present;
        // Makes the shell command from the grid size and the repetitions; called only for a peer
        // that is present.
        std::string (*command)(int, int);
    };
    const Peer list[] = {
        {"SciPy RectBivariateSpline", !bench::pythonWith("scipy.interpolate").empty(), scipyCommand},
        {"Octave interp2 spline", available("command -v octave-cli"), octaveCommand},
    };
    for (const Peer& peer : list) {
        if (!peer.present) {
            std::printf("== %s: not installed; ratio skipped\n", peer.name);
            continue;
        }
        std::printf("== against %s (spline build of the same grid, own process)\n", peer.name);
        std::printf("  %-40s %11s %13s %7s\n", "operation", "zelvan_ms", "peer_ms", "ratio");
        for (int k = 0; k < 2; ++k) {
            const double ms = peerMs(peer.command(sizes[k], options.repetitions));
            const std::string name = "gpuSplin2d not_a_knot " + std::to_string(sizes[k]) + "x" +
                                     std::to_string(sizes[k]);
            // The ratio is this library's time over the peer's: 50 ms against 200 ms prints 0.25.
            std::printf("  %-40s %11.3f %13.3f %7.2f\n", name.c_str(), zelvanMedians[k], ms, zelvanMedians[k] / ms);
        }
    }
    // The build of the larger grid has a time budget of its own.
    std::printf("== gpuSplin2d not_a_knot 2000x2000: %.1f ms with %d threads (target 1000 ms: %s)\n",
                zelvanMedians[1], options.threads, zelvanMedians[1] < 1000 ? "ok" : "MISSED");
}

// ---- build and evaluation ----------------------------------------------------------

constexpr int kPoints = 1000000;

// Points spread over the grid by the golden ratio: the same in every language.
std::vector<double> spread(double last, double step)
{
    std::vector<double> p(kPoints);
    for (int k = 0; k < kPoints; ++k) {
        // Taking the fractional part keeps each point in [0, last), inside the grid because the
        // knots start at 0. With last = 100 and kStepX the first points are 0, 61.80, 23.61 and
        // 85.41.
        const double f = k * step;
        p[k] = last * (f - std::floor(f));
    }
    return p;
}

// x and y advance by different steps, so the points cover the area instead of a single diagonal.
// scipyEvaluationCommand repeats both numbers as literals, and the two places must agree.
constexpr double kStepX = 0.6180339887498949;
constexpr double kStepY = 0.7548776662466927;

// Each timed run builds the spline and evaluates it three times, for the value and the two
// derivatives, the same work that buildAndEvaluate measures. The points are computed before the
// clock starts.
std::string scipyEvaluationCommand(int n, int reps)
{
    return bench::pythonWith("scipy.interpolate") + " -c '"
           "import time, numpy as np\n"
           "from scipy.interpolate import RectBivariateSpline\n"
           "n = " + std::to_string(n) + "; m = " + std::to_string(kPoints) + "\n"
           "x = np.arange(n) + 0.3 * np.sin(0.7 * np.arange(n)); y = x.copy()\n"
           "z = np.sin(0.01 * x)[:, None] * np.cos(0.013 * y)[None, :] + 1e-4 * x[:, None]\n"
           "k = np.arange(m)\n"
           "fx = k * 0.6180339887498949; fy = k * 0.7548776662466927\n"
           "xp = x[-1] * (fx - np.floor(fx)); yp = y[-1] * (fy - np.floor(fy))\n"
           "t = []\n"
           "for r in range(" + std::to_string(reps) + " + 1):\n"
           "    s = time.perf_counter(); f = RectBivariateSpline(x, y, z, kx=3, ky=3, s=0)\n"
           "    v = f.ev(xp, yp); dx = f.ev(xp, yp, dx=1); dy = f.ev(xp, yp, dy=1); t.append(time.perf_counter() - s)\n"
           "print(1000 * float(np.median(t[1:])))' 2>/dev/null";
}

// interp2 gives no gradient, and its spline evaluates on a mesh only: the
// value alone on a 1000 x 1000 mesh over the grid, as many points.
std::string octaveEvaluationCommand(int n, int reps)
{
    reps = std::min(reps, 3);
    // A row xp with a column yp makes interp2 evaluate the whole mesh. Its 1000 columns and m /
    // 1000 rows give kPoints values only while kPoints is a multiple of 1000.
    return "octave-cli --quiet --norc --no-history --eval '"
           "n = " + std::to_string(n) + "; m = " + std::to_string(kPoints) + ";"
           "x = (0:n-1) + 0.3 * sin(0.7 * (0:n-1)); y = x;"
           "z = transpose(sin(0.01 * x(:)) * cos(0.013 * y) + 1e-4 * x(:) * ones(1, n));"
           "xp = linspace(x(1), x(end), 1000); yp = transpose(linspace(y(1), y(end), m / 1000));"
           "t = zeros(1, " + std::to_string(reps) + ");"
           "interp2(x, y, z, xp, yp, \"spline\");"
           "for r = 1:numel(t), tic; interp2(x, y, z, xp, yp, \"spline\"); t(r) = toc; end;"
           "printf(\"%.6f\\n\", 1000 * median(t));' 2>/dev/null";
}

// gpuInterp2d with the gradient alone on the spline of a 1000 x 1000 grid:
// one light block of points, a few blocks, many blocks.
void evaluations(bench::Table& table, const bench::Options& options)
{
    const int n = 1000;
    std::vector<double> x = knots(n), y = knots(n), z = surface(x, y);
    Gpu gx = bench::realMatrix(x, 1, n), gy = bench::realMatrix(y, 1, n), gz = bench::realMatrix(z, n, n);
    Gpu c;
    for (int m : {1000, 10000, kPoints}) {
        const std::string name = "gpuInterp2d grad " + std::to_string(m) + " points";
        if (!bench::passesFilter(name, options.filter))
            continue;
        // The spline is built once, for the first size that passes the filter, and outside the
        // timed call. If no size passes, it is not built at all.
        if (!c)
            c = bench::owned(gpuSplin2d(gx.get(), gy.get(), gz.get(), 1));
        // spread makes kPoints points whatever m is, and resize keeps the first m, so a smaller
        // run uses the start of the larger one's sequence.
        std::vector<double> xp = spread(x.back(), kStepX), yp = spread(y.back(), kStepY);
        xp.resize(m);
        yp.resize(m);
        Gpu gxp = bench::realMatrix(xp, 1, m), gyp = bench::realMatrix(yp, 1, m);
        // The outputs exist before timing starts, so only the evaluation is measured, unlike in
        // buildAndEvaluate.
        Gpu v = bench::owned(createGpuPointer(1, m, false));
        Gpu dx = bench::owned(createGpuPointer(1, m, false));
        Gpu dy = bench::owned(createGpuPointer(1, m, false));
        table.time(name, [&] {
            gpuInterp2d({gxp.get(), gyp.get(), gx.get(), gy.get(), c.get()}, n, n, {v.get(), dx.get(), dy.get()}, m,
                        INTERP_C0);
        });
    }
}

// gpuSplin2d, then gpuInterp2d with the gradient into fresh matrices, as
// a script would call them; the points are on the device already.
void buildAndEvaluate(const bench::Options& options)
{
    const std::string name = "gpuSplin2d + gpuInterp2d grad 1e6";
    if (!bench::passesFilter(name, options.filter))
        return;
    std::printf("== spline build and evaluation at %d points with the gradient (peers in their own process)\n",
                kPoints);
    std::printf("  %-40s %11s %13s %7s %13s %7s\n", "operation", "zelvan_ms", "scipy_ms", "ratio", "octave_ms",
                "ratio");
    const bool scipy = !bench::pythonWith("scipy.interpolate").empty();
    const bool octave = available("command -v octave-cli");
    for (int n : {1000, 2000}) {
        std::vector<double> x = knots(n), y = knots(n), z = surface(x, y);
        std::vector<double> xp = spread(x.back(), kStepX), yp = spread(y.back(), kStepY);
        Gpu gx = bench::realMatrix(x, 1, n), gy = bench::realMatrix(y, 1, n), gz = bench::realMatrix(z, n, n);
        Gpu gxp = bench::realMatrix(xp, 1, kPoints), gyp = bench::realMatrix(yp, 1, kPoints);
        // Creating the coefficients and the three outputs, and letting them go at the end of the
        // lambda, is part of each measured run.
        const double ms = bench::medianMs(
            [&] {
                Gpu c = bench::owned(gpuSplin2d(gx.get(), gy.get(), gz.get(), 1));
                Gpu v = bench::owned(createGpuPointer(1, kPoints, false));
                Gpu dx = bench::owned(createGpuPointer(1, kPoints, false));
                Gpu dy = bench::owned(createGpuPointer(1, kPoints, false));
                gpuInterp2d({gxp.get(), gyp.get(), gx.get(), gy.get(), c.get()}, n, n, {v.get(), dx.get(), dy.get()},
                            kPoints, INTERP_C0);
            },
            options.repetitions);
        // An absent peer becomes NaN, so the row is still printed, with nan in that peer's time
        // and ratio.
        const double scipyMs = scipy ? peerMs(scipyEvaluationCommand(n, options.repetitions)) : NAN;
        const double octaveMs = octave ? peerMs(octaveEvaluationCommand(n, options.repetitions)) : NAN;
        const std::string line = name + " " + std::to_string(n) + "x" + std::to_string(n);
        std::printf("  %-40s %11.3f %13.3f %7.2f %13.3f %7.2f\n", line.c_str(), ms, scipyMs, ms / scipyMs, octaveMs,
                    ms / octaveMs);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bench::settleEnvironment(argv);
    const bench::Options options = bench::parseOptions(argc, argv);
    bench::useThreads(options.threads);
    // Declared before the table and before the functions below make their matrices, so the session
    // is destroyed after all of them.
    bench::GpuSession session;
    bench::printHeader("bicubic splines (reference: the same passes as OpenMP loops)", options);
    bench::Table table(options);
    std::vector<double> zelvanMedians;
    // Has to come before peers(), which reads the medians collected here.
    splines(table, options, zelvanMedians);
    evaluations(table, options);
    peers(options, zelvanMedians);
    buildAndEvaluate(options);
    return 0;
}
