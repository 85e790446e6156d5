// gpuInterp of 1e6 points on 1e3 knots against an OpenMP loop of the same
// search and formula over the same device data, and, when installed, SciPy's
// CubicHermiteSpline and GNU Octave's interp1(..., "pchip") on data of the
// same sizes (their medians come from their own processes).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "compare.hxx"
#include "device_buffer.hxx"
#include "gpu_runtime.hxx"
#include "gpu_values.hxx"
#include "interp_codes.h"

using bench::Gpu;

namespace {

constexpr int kKnots = 1000;
constexpr int kPoints = 1000000;

struct Hermite {
    std::vector<double> x, y, d, xp;
};

Hermite sampleData()
{
    Hermite h;
    const std::vector<double> steps = bench::randomValues(kKnots, 11);
    double x = 0;
    for (int k = 0; k < kKnots; ++k) {
        h.x.push_back(x);
        h.y.push_back(std::sin(x));
        h.d.push_back(std::cos(x));
        x += 1.0 + 0.5 * steps[k];  // non-uniform, strictly increasing
    }
    const std::vector<double> where = bench::randomValues(kPoints, 12);
    // Maps w from [-1, 1] onto [0, last knot]: -1 gives 0, 0 gives half the range and 1 the last
    // knot, so such points need no extrapolation.
    for (double w : where) h.xp.push_back((0.5 + 0.5 * w) * h.x.back());
    return h;
}

// The reference: bisection and the nested Hermite form, the same operations
// in the same order as the kernel, writing into buffers made once.
void referenceLoop(const double* xp, const double* x, const double* y, const double* d, int n, int m, double* v,
                   double* v1, double* v2, double* v3)
{
#pragma omp parallel for schedule(static)
    for (int k = 0; k < m; ++k) {
        const double t = xp[k];
        // The interval sought lies between i1 and i2; the loop halves the gap until they are
        // neighbours, at most ten rounds for 1000 knots. With n at least 2, i1 ends in 0..n-2,
        // which keeps i1 + 1 in range below.
        int i1 = 0, i2 = n - 1;
        while (i2 - i1 > 1) {
            const int mid = (i1 + i2) / 2;
            // A point on an inner knot goes to the interval on its left: t == x[5] ends with i1 =
            // 4. The tie matters because v2 and v3 can jump at a knot.
            if (t <= x[mid])
                i2 = mid;
            else
                i1 = mid;
        }
        // dx is the reciprocal of the interval's width and p the slope of its chord; strictly
        // increasing knots keep the division finite.
        const double dx = 1.0 / (x[i1 + 1] - x[i1]);
        const double p = (y[i1 + 1] - y[i1]) * dx;
        // For y = x^3 on [0, 1], with slopes 0 and 3, dx and p are 1, so c2 = 1 and c3 = (3 - 1) +
        // (0 - 1) = 1.
        const double c2 = (p - d[i1]) * dx;
        const double c3 = ((d[i1 + 1] - p) + (d[i1] - p)) * dx * dx;
        const double u = t - x[i1], w = t - x[i1 + 1];
        // The value and its derivatives share h1 and h2, which come from differentiating y + u *
        // (d + u * (c2 + c3 * w)). The cubic above at t = 1 has u = 1, w = 0, h1 = 1 and h2 = 2,
        // which gives 1, 3, 6 and 6. Regrouping the sums could change the last bit and fail the
        // byte comparison.
        const double h1 = c2 + c3 * w;
        const double h2 = h1 + c3 * u;
        v[k] = y[i1] + u * (d[i1] + u * h1);
        v1[k] = (d[i1] + u * h1) + u * h2;
        v2[k] = 2.0 * (h2 + c3 * u);
        v3[k] = 6.0 * c3;
    }
}

// Runs a peer's timing script; its last output line is a median in ms.
// Negative when the peer is missing or failed.
double peerMedianMs(const std::string& command, const std::string& script, const char* suffix)
{
    // mkstemp writes the unique name over the six X's, so this has to be a writable array.
    char path[] = "/tmp/zelvan_interp_peer_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    const std::string file = std::string(path) + suffix;
    // Only the unique name is wanted: the file is renamed to carry the suffix and opened again by
    // name.
    close(fd);
    std::rename(path, file.c_str());
    FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) return -1;
    std::fputs(script.c_str(), out);
    std::fclose(out);
    FILE* pipe = popen((command + " " + file + " 2>/dev/null").c_str(), "r");
    double ms = -1;
    if (pipe != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            char* end = nullptr;
            const double value = std::strtod(line, &end);
            // Keeps the value only when strtod consumed something, so text lines are passed over
            // and the last line starting with a number wins.
            if (end != line) ms = value;
        }
        // A nonzero exit discards whatever number was read; a command the shell can't find ends
        // this way too.
        if (pclose(pipe) != 0) ms = -1;
    }
    std::remove(file.c_str());
    return ms;
}

std::string sizes(int reps)
{
    return std::to_string(kKnots) + ", " + std::to_string(kPoints) + ", " + std::to_string(reps);
}

// The same sizes in SciPy: the spline made once, evaluation with three
// derivatives timed (value and derivatives are four calls there).
std::string scipyScript(int reps)
{
    return "import sys, time\n"
           "import numpy as np\n"
           "from scipy.interpolate import CubicHermiteSpline\n"
           "n, m, reps = " + sizes(reps) + "\n"
           "rng = np.random.default_rng(11)\n"
           "x = np.cumsum(1.0 + 0.5 * rng.uniform(-1, 1, n)); x -= x[0]\n"
           "s = CubicHermiteSpline(x, np.sin(x), np.cos(x))\n"
           "xp = rng.uniform(0, x[-1], m)\n"
           "times = []\n"
           "for r in range(reps + 1):\n"
           "    t0 = time.perf_counter()\n"
           "    v = s(xp); v1 = s(xp, 1); v2 = s(xp, 2); v3 = s(xp, 3)\n"
           "    times.append(1000 * (time.perf_counter() - t0))\n"
           "print(np.median(times[1:]))\n";
}

// Octave's pchip chooses its own slopes; the evaluation is of the same kind.
std::string octaveScript(int reps)
{
    // Both scripts leave their first round, a warm-up, out of the median. The doubled backslash
    // keeps the newline escape in the script text for Octave's printf to expand.
    return "n = " + std::to_string(kKnots) + "; m = " + std::to_string(kPoints) + "; reps = " +
           std::to_string(reps) + ";\n"
           "x = cumsum(1 + 0.5 * (2 * rand(1, n) - 1)); x = x - x(1);\n"
           "y = sin(x); xp = rand(1, m) * x(end);\n"
           "times = zeros(1, reps + 1);\n"
           "for r = 1:reps + 1\n"
           "  t0 = tic; v = interp1(x, y, xp, 'pchip'); times(r) = 1000 * toc(t0);\n"
           "end\n"
           "printf('%.6f\\n', median(times(2:end)));\n";
}

// goal is the word printed when the ratio exceeds 1.0, not a number: 3 ms against a peer's 6 ms
// gives 0.50 and ok.
void printPeer(const char* name, double zelvanMs, double peerMs, const char* goal)
{
    if (peerMs < 0) {
        std::printf("  %-40s %11s\n", name, "not installed");
        return;
    }
    const double ratio = zelvanMs / peerMs;
    std::printf("  %-40s %11.3f %13.3f %7.2f %6.2f  %s\n", name, zelvanMs, peerMs, ratio, 1.0,
                ratio <= 1.0 ? "ok" : goal);
}

}  // namespace

int main(int argc, char** argv)
{
    bench::settleEnvironment(argv);
    const bench::Options options = bench::parseOptions(argc, argv);
    bench::useThreads(options.threads);
    bench::printHeader("interpolation (reference: OpenMP loop of the same formula)", options);
    bench::Table table(options);
    // Declared before the matrices, so it is destroyed after them and gpuExit runs once they are
    // gone.
    bench::GpuSession session;

    Hermite h = sampleData();
    Gpu xp = bench::realMatrix(h.xp, 1, kPoints);
    Gpu x = bench::realMatrix(h.x, 1, kKnots), y = bench::realMatrix(h.y, 1, kKnots), d = bench::realMatrix(h.d, 1, kKnots);
    std::vector<Gpu> out;
    for (int k = 0; k < 4; ++k) out.push_back(bench::owned(createGpuPointer(1, kPoints, false)));
    std::vector<std::vector<double>> expected(4, std::vector<double>(kPoints, 0.0));
    const auto run = [&] {
        gpuInterp({xp.get(), x.get(), y.get(), d.get()}, kKnots, {out[0].get(), out[1].get(), out[2].get(), out[3].get()},
                  kPoints, INTERP_C0);
    };
    // Host threads read through getGpuPtr() directly, so this works only where the host can
    // address device memory.
    const auto reference = [&] {
        referenceLoop(xp->getGpuPtr(), x->getGpuPtr(), y->getGpuPtr(), d->getGpuPtr(), kKnots, kPoints,
                      expected[0].data(), expected[1].data(), expected[2].data(), expected[3].data());
    };
    table.compare("gpuInterp 1e6 points, 1e3 knots", 1.5, run, reference, [&] {
        for (int k = 0; k < 4; ++k)
            if (std::memcmp(out[k]->getGpuPtr(), expected[k].data(), kPoints * sizeof(double)) != 0) return false;
        return true;
    });

    if (!bench::passesFilter("gpuInterp", options.filter)) return 0;
    const double zelvanMs = bench::medianMs(run, options.repetitions);
    std::printf("== interpolation against peers (same sizes, their own data), ratio zelvan / peer\n");
    std::printf("  %-40s %11s %13s %7s %6s\n", "operation", "zelvan_ms", "peer_ms", "ratio", "goal");
    const std::string python = bench::pythonWith("scipy.interpolate");
    printPeer("gpuInterp vs SciPy CubicHermiteSpline", zelvanMs,
              python.empty() ? -1.0
                             : peerMedianMs("OMP_NUM_THREADS=" + std::to_string(options.threads) + " " + python,
                                            scipyScript(options.repetitions), ".py"),
              "MISSED");
    // Falls back to octave when octave-cli isn't on the path; if neither exists, peerMedianMs
    // returns -1 and the row says so.
    const char* octave = std::system("command -v octave-cli >/dev/null 2>&1") == 0 ? "octave-cli" : "octave";
    printPeer("gpuInterp vs Octave interp1 pchip", zelvanMs,
              peerMedianMs(std::string("OMP_NUM_THREADS=") + std::to_string(options.threads) + " " + octave +
                               " --quiet --norc --no-history --no-window-system",
                           octaveScript(options.repetitions), ".m"),
              "MISSED");
    return 0;
}
