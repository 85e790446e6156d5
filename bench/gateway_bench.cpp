// The toolbox's operations through their gateways, called as the shell calls
// them (argument list in, new value out, deleted afterwards), over a sweep of
// sizes, against the same work done with OpenMP loops, OpenBLAS and memcpy
// on the same thread count. Small sizes are timed in batches of calls, so
// per-call overheads of a microsecond show.
//
//   gateway_bench [--threads=N] [--reps=N] [--filter=TEXT] [--sizes=10,100,...] [--loop-only]
//
// Besides the table it prints one "@row" line per measurement (tab
// separated: operation, n, threads, zelvan_us, reference_us) for report.py.
#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "call_timing.hxx"
#include "compare.hxx"
#include "device_buffer.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "gpu_values.hxx"

namespace {

using bench::CallRunner;
using Call = bench::GatewayCall;

// OpenMP splits only loops long enough to pay for it, as a careful C
// programmer would write them.
constexpr long long kOmpMin = 1 << 15;

// Runs body(begin, end) over [0, n): on this thread below kOmpMin, else split
// over the OpenMP team.
template <class Body>
void ompFor(long long n, Body body)
{
    bench::splitOverTeam(n, n >= kOmpMin, body);
}

template <class T, class Body, class Join>
T ompReduce(long long n, T start, Body body, Join join)
{
    if (n < kOmpMin)
        return body(0LL, n, start);
    T result = start;
#pragma omp parallel
    {
        const long long threads = omp_get_num_threads(), me = omp_get_thread_num();
        const T mine = body(n * me / threads, n * (me + 1) / threads, start);
#pragma omp critical
        result = join(result, mine);
    }
    return result;
}

// The memcpy baseline, split over the team like the device's own copies.
void parallelCopy(double* to, const double* from, long long n)
{
    if (n < 4 * kOmpMin) {
        std::memcpy(to, from, sizeof(double) * n);
        return;
    }
    ompFor(n, [&](long long begin, long long end) {
        std::memcpy(to + begin, from + begin, sizeof(double) * (end - begin));
    });
}

void sweep(CallRunner& run)
{
    for (int edge : run.sizes) {
        const long long n = static_cast<long long>(edge) * edge;
        std::vector<double> a = bench::randomValues(n, 1), b = bench::randomValues(n, 2);
        bench::Gpu ga = bench::realMatrix(a, edge, edge), gb = bench::realMatrix(b, edge, edge);
        std::vector<double> c(n, 0.0);
        double* pc = c.data();
        const double* pa = a.data();
        const double* pb = b.data();

        run.compare("gpuAdd", n, 1.5, Call(orvane_gpuAdd, {ga.get(), gb.get()}), [&] {
            ompFor(n, [&](long long begin, long long end) {
                for (long long i = begin; i < end; ++i)
                    pc[i] = pa[i] + pb[i];
            });
        });
        run.compare("gpuDotMult", n, 1.5, Call(orvane_gpuDotMult, {ga.get(), gb.get()}), [&] {
            ompFor(n, [&](long long begin, long long end) {
                for (long long i = begin; i < end; ++i)
                    pc[i] = pa[i] * pb[i];
            });
        });
        run.compare("gpuTranspose", n, 1.5, Call(orvane_gpuTranspose, {ga.get()}), [&] {
            // 32 x 32 tiles, split by tile columns.
            const int e = edge;
            const long long tiles = (e + 31) / 32;
            ompFor(n < kOmpMin ? 1 : tiles, [&](long long begin, long long end) {
                if (n < kOmpMin)
                    end = tiles;
                for (long long jt = begin; jt < end; ++jt)
                    for (int ii = 0; ii < e; ii += 32)
                        for (int j = int(jt * 32); j < std::min(e, int(jt * 32) + 32); ++j)
                            for (int i = ii; i < std::min(e, ii + 32); ++i)
                                pc[j + static_cast<long long>(i) * e] = pa[i + static_cast<long long>(j) * e];
            });
        });
        volatile double sink = 0;
        run.compare("gpuSum", n, 1.3, Call(orvane_gpuSum, {ga.get()}), [&] {
            sink = ompReduce(
                n, 0.0,
                [&](long long begin, long long end, double sum) {
                    for (long long i = begin; i < end; ++i)
                        sum += pa[i];
                    return sum;
                },
                [](double x, double y) { return x + y; });
        });
        run.compare("gpuMax", n, 1.3, Call(orvane_gpuMax, {ga.get()}), [&] {
            sink = ompReduce(
                n, -INFINITY,
                [&](long long begin, long long end, double best) {
                    for (long long i = begin; i < end; ++i)
                        best = pa[i] > best ? pa[i] : best;
                    return best;
                },
                [](double x, double y) { return x > y ? x : y; });
        });
        (void)sink;
        if (edge <= 1000) {
            run.compare("gpuMult", n, 1.05, Call(orvane_gpuMult, {ga.get(), gb.get()}), [&] {
                cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, edge, edge, edge, 1.0, pa, edge, pb, edge,
                            0.0, pc, edge);
            });
        }
        // kron(A, B) with B 10 x 10 and a result of the sweep's size.
        if (edge >= 10 && edge % 10 == 0) {
            const int m = edge / 10, k = 10;
            std::vector<double> small = bench::randomValues(std::size_t(k) * k, 3);
            bench::Gpu gk = bench::realMatrix(small, k, k);
            bench::Gpu gm = bench::realMatrix(a, m, m);  // the first m*m values of a
            const double* ps = small.data();
            run.compare("gpuKronecker", n, 2.0, Call(orvane_gpuKronecker, {gm.get(), gk.get()}), [&] {
                // Column j*k + l of the result is A(:, j) times B(:, l).
                const long long rows = static_cast<long long>(m) * k;
                const long long columns = rows;
                ompFor(n < kOmpMin ? 1 : columns, [&](long long begin, long long end) {
                    if (n < kOmpMin)
                        end = columns;
                    for (long long c = begin; c < end; ++c) {
                        const long long j = c / k, l = c % k;
                        double* column = pc + c * rows;
                        for (int i = 0; i < m; ++i)
                            for (int q = 0; q < k; ++q)
                                column[i * k + q] = pa[i + j * m] * ps[q + l * k];
                    }
                });
            });
        }
        run.compare("gpuClone", n, 1.5, Call(orvane_gpuClone, {ga.get()}), [&] { parallelCopy(pc, pa, n); });
        // Host results are new memory on both sides.
        run.compare("gpuGetData", n, 1.5, Call(orvane_gpuGetData, {ga.get()}), [&] {
            std::unique_ptr<double[]> fresh(new double[n]);
            parallelCopy(fresh.get(), pa, n);
            sink = fresh[n - 1];
        });
        types::Double host(edge, edge);
        std::memcpy(host.get(), pa, sizeof(double) * n);
        run.compare("gpuSetData", n, 1.5, Call(orvane_gpuSetData, {&host}), [&] {
            std::unique_ptr<double[]> fresh(new double[n]);
            parallelCopy(fresh.get(), pa, n);
            sink = fresh[n - 1];
        });
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bench::settleEnvironment(argv);
    CallRunner run;
    run.options = bench::parseOptions(argc, argv);
    run.options.repetitions = std::max(3, run.options.repetitions / 2);
    run.sizes = bench::parseSizes(argc, argv, {10, 100, 300, 1000, 4000});
    // The rows compared with NumPy, whose calls are timed back to back.
    run.loopUpTo = 1000 * 1000;
    for (int i = 1; i < argc; ++i)
        run.loopOnly = run.loopOnly || std::strcmp(argv[i], "--loop-only") == 0;
    bench::useThreads(run.options.threads);
    bench::GpuSession session;
    if (run.loopOnly)
        std::printf("== gateways over sizes, each alone in a loop: threads %d, %d samples (medians, us per call)\n",
                    run.options.threads, run.options.repetitions);
    else
        std::printf("== gateways over sizes (reference: OpenMP, OpenBLAS, memcpy): threads %d, %d samples "
                    "(%d up to 100 x 100; medians, us per call)\n",
                    run.options.threads, run.options.repetitions,
                    std::max(run.options.repetitions, bench::kShortRowSamples));
    if (!run.loopOnly)
        CallRunner::header();
    sweep(run);
    return 0;
}
