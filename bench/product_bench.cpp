// Matrix and Kronecker products through their gateways, called as the shell
// calls them (a new result per call, deleted afterwards), against OpenBLAS's
// dgemm / zgemm and an OpenMP loop on the same thread count, up to results of
// more than 1e7 elements.
//
//   product_bench [--threads=N] [--reps=N] [--filter=TEXT] [--sizes=100,300,...]
//
// Besides the table it prints one "@row" line per measurement (tab
// separated: operation, n, threads, zelvan_us, reference_us) for report.py.
#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compare.hxx"
#include "device_buffer.hxx"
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

// Calls per sample so that a sample lasts about 2 ms (one call when a call
// takes longer).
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

struct Runner {
    bench::Options options;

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
        std::printf("  %-34s %12.2f %14.2f %7.2f %6.2f  %s\n", label.c_str(), zm, rm, zm / rm, goal,
                    zm / rm <= goal ? "ok" : "MISSED");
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

// Columns [0, columns) split over the OpenMP team when the result is large
// enough to pay for waking it: below some 1e6 elements (8 MB) one thread
// writes the result faster than a passive team wakes on a busy machine.
constexpr long long kOmpMin = 1 << 20;

template <class Body>
void ompColumns(long long elements, long long columns, Body body)
{
    if (elements < kOmpMin) {
        body(0LL, columns);
        return;
    }
#pragma omp parallel
    {
        const long long threads = omp_get_num_threads(), me = omp_get_thread_num();
        body(columns * me / threads, columns * (me + 1) / threads);
    }
}

// kron(A, B) of an ra x ca A and an rb x cb B into out, column by column.
// B's row count is a constant where it is small (FixedRowsB > 0), so that
// the inner loop is unrolled as a C programmer's kron of a 10 x 10 B would be.
template <int FixedRowsB>
void kronReference(const double* a, int ra, int ca, const double* b, int rowsB, int cb, double* out)
{
    const int rb = FixedRowsB > 0 ? FixedRowsB : rowsB;
    const long long rows = static_cast<long long>(ra) * rb;
    const long long columns = static_cast<long long>(ca) * cb;
    ompColumns(rows * columns, columns, [&](long long begin, long long end) {
        for (long long c = begin; c < end; ++c) {
            const long long j = c / cb, l = c % cb;
            double* column = out + c * rows;
            for (int i = 0; i < ra; ++i) {
                const double x = a[i + j * ra];
                for (int q = 0; q < rb; ++q)
                    column[i * rb + q] = x * b[q + l * rb];
            }
        }
    });
}

void products(Runner& run, int edge)
{
    const long long n = static_cast<long long>(edge) * edge;
    std::vector<double> a = bench::randomValues(n, 1), b = bench::randomValues(n, 2);
    std::vector<double> c(n, 0.0);

    bench::Gpu ga = bench::realMatrix(a, edge, edge), gb = bench::realMatrix(b, edge, edge);
    run.compare("gpuMult", n, 1.05, Call(orvane_gpuMult, {ga.get(), gb.get()}), [&] {
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, edge, edge, edge, 1.0, a.data(), edge, b.data(), edge,
                    0.0, c.data(), edge);
    });

    // Complex operands: four times the real product's work.
    if (edge <= 2000) {
        std::vector<double> ai = bench::randomValues(n, 3), bi = bench::randomValues(n, 4);
        bench::Gpu za = bench::complexMatrix(a, ai, edge, edge), zb = bench::complexMatrix(b, bi, edge, edge);
        std::vector<std::complex<double>> hza(n), hzb(n), hzc(n);
        for (long long i = 0; i < n; ++i) {
            hza[i] = {a[i], ai[i]};
            hzb[i] = {b[i], bi[i]};
        }
        const std::complex<double> one(1.0, 0.0), zero(0.0, 0.0);
        run.compare("gpuMult complex", n, 1.05, Call(orvane_gpuMult, {za.get(), zb.get()}), [&] {
            cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, edge, edge, edge, &one, hza.data(), edge,
                        hzb.data(), edge, &zero, hzc.data(), edge);
        });
    }

    // kron of a large A and a 10 x 10 B, and of a 10 x 10 A and a large B;
    // results of the sweep's size.
    if (edge >= 10 && edge % 10 == 0) {
        const int m = edge / 10;
        constexpr int k = 10;
        std::vector<double> small = bench::randomValues(std::size_t(k) * k, 5);
        bench::Gpu gs = bench::realMatrix(small, k, k);
        bench::Gpu gm = bench::realMatrix(a, m, m);  // the first m*m values of a
        run.compare("gpuKronecker", n, 2.0, Call(orvane_gpuKronecker, {gm.get(), gs.get()}),
                    [&] { kronReference<10>(a.data(), m, m, small.data(), k, k, c.data()); });
        run.compare("gpuKronecker small A", n, 2.0, Call(orvane_gpuKronecker, {gs.get(), gm.get()}),
                    [&] { kronReference<0>(small.data(), k, k, a.data(), m, m, c.data()); });
    }
}

std::vector<int> parseSizes(int argc, char** argv)
{
    std::vector<int> sizes = {100, 300, 1000, 3170};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sizes=", 8) != 0)
            continue;
        sizes.clear();
        for (const char* p = argv[i] + 8; *p != '\0';) {
            char* end = nullptr;
            const long size = std::strtol(p, &end, 10);
            if (end == p)
                break;
            sizes.push_back(static_cast<int>(size));
            p = *end == ',' ? end + 1 : end;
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
    const std::vector<int> sizes = parseSizes(argc, argv);
    bench::useThreads(run.options.threads);
    bench::GpuSession session;
    std::printf("== products over sizes (reference: OpenBLAS, OpenMP): threads %d, %d samples "
                "(medians, us per call)\n",
                run.options.threads, run.options.repetitions);
    std::printf("  %-34s %12s %14s %7s %6s\n", "operation n", "zelvan_us", "reference_us", "ratio", "goal");
    for (int edge : sizes)
        products(run, edge);
    return 0;
}
