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

#include "call_timing.hxx"
#include "compare.hxx"
#include "device_buffer.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "gpu_values.hxx"

namespace {

using bench::CallRunner;
using Call = bench::GatewayCall;

// Columns [0, columns) split over the OpenMP team when the result is large
// enough to pay for waking it: below some 1e6 elements (8 MB) one thread
// writes the result faster than a passive team wakes on a busy machine.
constexpr long long kOmpMin = 1 << 20;

template <class Body>
void ompColumns(long long elements, long long columns, Body body)
{
    bench::splitOverTeam(columns, elements >= kOmpMin, body);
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

void products(CallRunner& run, int edge)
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

}  // namespace

int main(int argc, char** argv)
{
    bench::settleEnvironment(argv);
    CallRunner run;
    run.options = bench::parseOptions(argc, argv);
    run.options.repetitions = std::max(3, run.options.repetitions / 2);
    const std::vector<int> sizes = bench::parseSizes(argc, argv, {100, 300, 1000, 3170});
    bench::useThreads(run.options.threads);
    bench::GpuSession session;
    std::printf("== products over sizes (reference: OpenBLAS, OpenMP): threads %d, %d samples "
                "(medians, us per call)\n",
                run.options.threads, run.options.repetitions);
    CallRunner::header();
    for (int edge : sizes)
        products(run, edge);
    return 0;
}
