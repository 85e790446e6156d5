// The toolbox's operations through their gateways, called as the shell calls
// them (argument list in, new value out, deleted afterwards), over a sweep of
// sizes, against the same work done with OpenMP loops, OpenBLAS and memcpy
// on the same thread count. Small sizes are timed in batches of calls, so
// per-call overheads of a microsecond show.
//
//   gateway_bench [--threads=N] [--reps=N] [--filter=TEXT] [--sizes=10,100,...]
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

#include "compare.hxx"
#include "device_buffer.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "gpu_values.hxx"

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Calls per sample so that a sample lasts about 2 ms.
int batchFor(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    const double once = std::max(0.05, microseconds(Clock::now() - start));
    return static_cast<int>(std::clamp(2000.0 / once, 1.0, 100000.0));
}

double sampleUs(const std::function<void()>& work, int batch)
{
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i)
        work();
    return microseconds(Clock::now() - start) / batch;
}

// Calls on at most this many elements must take at most kTinyCallUs.
constexpr long long kTinyElements = 100;
constexpr double kTinyCallUs = 1.5;

struct Runner {
    bench::Options options;
    std::vector<int> sizes;

    // Prints the row and its machine-readable twin.
    void compare(const std::string& operation, long long n, double goal, const std::function<void()>& zelvan,
                 const std::function<void()>& reference)
    {
        const std::string label = operation + " " + std::to_string(n);
        if (label.find(options.filter) == std::string::npos)
            return;
        zelvan();
        reference();
        const int zb = batchFor(zelvan), rb = batchFor(reference);
        std::vector<double> z, r;
        for (int i = 0; i < options.repetitions; ++i) {
            if (i % 2 == 0) {
                z.push_back(sampleUs(zelvan, zb));
                r.push_back(sampleUs(reference, rb));
            } else {
                r.push_back(sampleUs(reference, rb));
                z.push_back(sampleUs(zelvan, zb));
            }
        }
        const double zm = median(z), rm = median(r);
        // A call on 10 x 10 is judged by its own time: the reference loop
        // of 100 elements is no measure of a gateway call.
        const bool tiny = n <= kTinyElements;
        const bool met = tiny ? zm <= kTinyCallUs : zm / rm <= goal;
        std::printf("  %-34s %12.2f %14.2f %7.2f %6.2f%s  %s\n", label.c_str(), zm, rm, zm / rm,
                    tiny ? kTinyCallUs : goal, tiny ? "us" : "", met ? "ok" : "MISSED");
        std::printf("@row\t%s\t%lld\t%d\t%.4f\t%.4f\n", operation.c_str(), n, options.threads, zm, rm);
        std::fflush(stdout);
    }
};

// A gateway call as the shell makes it; the result is deleted like a
// temporary of the interpreter.
class Call {
public:
    using Gateway = types::Function::ReturnValue (*)(types::typed_list&, int, types::typed_list&);
    Call(Gateway gateway, std::vector<types::InternalType*> in) : gateway_(gateway), in_(std::move(in)) {}

    void operator()()
    {
        types::typed_list out;
        if (gateway_(in_, 1, out) != types::Function::OK || out.size() != 1) {
            std::fprintf(stderr, "gateway call failed\n");
            std::exit(1);
        }
        delete out[0];
    }

private:
    Gateway gateway_;
    types::typed_list in_;
};

// OpenMP splits only loops long enough to pay for it, as a careful C
// programmer would write them.
constexpr long long kOmpMin = 1 << 15;

// Runs body(begin, end) over [0, n): on this thread below kOmpMin, else split
// over the OpenMP team.
template <class Body>
void ompFor(long long n, Body body)
{
    if (n < kOmpMin) {
        body(0LL, n);
        return;
    }
#pragma omp parallel
    {
        const long long threads = omp_get_num_threads(), me = omp_get_thread_num();
        body(n * me / threads, n * (me + 1) / threads);
    }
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

void sweep(Runner& run)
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

std::vector<int> parseSizes(int argc, char** argv)
{
    std::vector<int> sizes = {10, 100, 300, 1000, 4000};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sizes=", 8) != 0)
            continue;
        sizes.clear();
        for (const char* p = argv[i] + 8; *p != '\0';) {
            char* end = nullptr;
            sizes.push_back(static_cast<int>(std::strtol(p, &end, 10)));
            p = *end == ',' ? end + 1 : end;
            if (end == p && *p != '\0')
                break;
        }
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::settleEnvironment(argv);
    Runner run;
    run.options = bench::parseOptions(argc, argv);
    run.options.repetitions = std::max(3, run.options.repetitions / 2);
    run.sizes = parseSizes(argc, argv);
    bench::useThreads(run.options.threads);
    bench::GpuSession session;
    std::printf("== gateways over sizes (reference: OpenMP, OpenBLAS, memcpy): threads %d, %d samples "
                "(medians, us per call)\n",
                run.options.threads, run.options.repetitions);
    std::printf("  %-34s %12s %14s %7s %6s\n", "operation n", "zelvan_us", "reference_us", "ratio", "goal");
    sweep(run);
    return 0;
}
