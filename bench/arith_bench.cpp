// Arithmetic and reductions of the runtime against cblas_dgemm/zgemm and
// OpenMP loops over the same device data. Lines are named as in
// octave_ops.m, so run_all.sh can set them beside Octave's timings.
#include <cblas.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "compare.hxx"
#include "device_buffer.hxx"
#include "gpu_runtime.hxx"
#include "gpu_values.hxx"

using bench::Gpu;

namespace {

// The allowance grows with the expected value: at 1e-12 an expected 0 may be off by 1e-12 and an
// expected 999 by 1e-9. The added 1.0 keeps entries near zero from needing an exact match.
bool close(const std::vector<double>& a, const std::vector<double>& b, double tolerance)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::fabs(a[i] - b[i]) > tolerance * (1.0 + std::fabs(b[i])))
            return false;
    return true;
}

std::vector<double> hostCopy(GpuPointer& value)
{
    // getSize() counts elements and a complex one takes two doubles, so a 1000x1000 complex result
    // needs 2,000,000 of them.
    std::vector<double> host(std::size_t(value.getSize()) * (value.isGpuComplex() ? 2 : 1));
    // The raw buffer, interleaved for a complex value.
    cudaMemcpy(host.data(), value.getGpuPtr(), host.size() * sizeof(double), cudaMemcpyDeviceToHost);
    return host;
}

void products(bench::Table& table)
{
    const int n = 2000;
    std::vector<double> a = bench::randomValues(std::size_t(n) * n, 1), b = bench::randomValues(std::size_t(n) * n, 2);
    Gpu ga = bench::realMatrix(a, n, n), gb = bench::realMatrix(b, n, n);
    // Lives outside the lambdas because the reference writes it and the check, which compare()
    // runs last, reads it.
    std::vector<double> c(std::size_t(n) * n, 0.0);
    table.compare(
        "gpuMult real 2000x2000", 1.1, [&] { Gpu r = bench::owned(gpuMult(ga.get(), gb.get())); },
        [&] {
            // The operands are the toolbox's own buffers, passed as plain pointers, which works
            // only while device memory is host memory. Beta 0.0 makes each run overwrite c instead
            // of adding to it.
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, ga->getGpuPtr(), n,
                        gb->getGpuPtr(), n, 0.0, c.data(), n);
        },
        [&] {
            // The timed runs drop their results, so the check multiplies once more. It allows a
            // tolerance because the two sides may add the 2000 products of an entry in different
            // orders and round differently.
            Gpu r = bench::owned(gpuMult(ga.get(), gb.get()));
            return close(hostCopy(*r), c, 1e-12);
        });

    const int m = 1000;
    const std::size_t elems = std::size_t(m) * m;
    std::vector<double> are = bench::randomValues(elems, 3), aim = bench::randomValues(elems, 4);
    std::vector<double> bre = bench::randomValues(elems, 5), bim = bench::randomValues(elems, 6);
    Gpu za = bench::complexMatrix(are, aim, m, m), zb = bench::complexMatrix(bre, bim, m, m);
    // Real and imaginary parts alternate here, the layout hostCopy() returns for a complex result,
    // so close() can compare the two as plain doubles.
    std::vector<double> zc(2 * elems, 0.0);
    const std::complex<double> one(1.0, 0.0), zero(0.0, 0.0);
    table.compare(
        "gpuMult complex 1000x1000", 1.1,
        [&] { Gpu r = bench::owned(gpuMult(za.get(), zb.get())); },
        [&] {
            cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, m, m, &one, za->getGpuPtr(), m,
                        zb->getGpuPtr(), m, &zero, zc.data(), m);
        },
        [&] {
            Gpu r = bench::owned(gpuMult(za.get(), zb.get()));
            return close(hostCopy(*r), zc, 1e-12);
        });
}

void elementWise(bench::Table& table)
{
    const int rows = 10000, cols = 1000;
    const int n = rows * cols;
    std::vector<double> a = bench::randomValues(n, 7), b = bench::randomValues(n, 8);
    Gpu ga = bench::realMatrix(a, rows, cols), gb = bench::realMatrix(b, rows, cols);
    const double* pa = ga->getGpuPtr();
    const double* pb = gb->getGpuPtr();
    std::vector<double> c(n, 0.0);
    double* pc = c.data();
    // Repeats the operation and compares exactly: each entry comes from one addition or
    // multiplication, which rounds the same on both sides. This is valid only while c holds the
    // reference for that same operation, so it must run before the next compare() overwrites c.
    auto lastResult = [&](GpuPointer* (*operation)(GpuPointer*, GpuPointer*)) {
        Gpu r = bench::owned(operation(ga.get(), gb.get()));
        return hostCopy(*r) == c;
    };
    table.compare(
        "gpuAdd 1e7", 2.5, [&] { Gpu r = bench::owned(gpuAdd(ga.get(), gb.get())); },
        [&] {
#pragma omp parallel for schedule(static)
            for (int i = 0; i < n; ++i)
                pc[i] = pa[i] + pb[i];
        },
        [&] { return lastResult(gpuAdd); });
    table.compare(
        "gpuDotMult 1e7", 2.5, [&] { Gpu r = bench::owned(gpuDotMult(ga.get(), gb.get())); },
        [&] {
#pragma omp parallel for schedule(static)
            for (int i = 0; i < n; ++i)
                pc[i] = pa[i] * pb[i];
        },
        [&] { return lastResult(gpuDotMult); });

    // Each timed run overwrites one of these, so the check sees the last run of each side. The
    // sums get a tolerance because they depend on the order of addition.
    double value = 0.0, expected = 0.0;
    table.compare(
        "gpuSum 1e7", 2.0, [&] { value = gpuSum(ga.get()); },
        [&] {
            double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
            for (int i = 0; i < n; ++i)
                sum += pa[i];
            expected = sum;
        },
        [&] { return std::fabs(value - expected) <= 1e-9 * (1.0 + std::fabs(expected)); });
    table.compare(
        "gpuMax 1e7", 2.0, [&] { value = gpuMax(ga.get()); },
        [&] {
            // Minus infinity is the neutral start for a maximum, for each thread's private copy
            // too. The order of comparisons does not affect the result, so the check can ask for
            // equality.
            double best = -INFINITY;
#pragma omp parallel for schedule(static) reduction(max : best)
            for (int i = 0; i < n; ++i)
                best = pa[i] > best ? pa[i] : best;
            expected = best;
        },
        [&] { return value == expected; });
}

void kronecker(bench::Table& table)
{
    const int ra = 100, ca = 100, rb = 30, cb = 30;
    std::vector<double> a = bench::randomValues(ra * ca, 9), b = bench::randomValues(rb * cb, 10);
    Gpu ga = bench::realMatrix(a, ra, ca), gb = bench::realMatrix(b, rb, cb);
    const double* pa = ga->getGpuPtr();
    const double* pb = gb->getGpuPtr();
    const int rows = ra * rb, cols = ca * cb;
    std::vector<double> c(std::size_t(rows) * cols, 0.0);
    double* pc = c.data();
    table.compare(
        "gpuKronecker 100x100 by 30x30", 3.0, [&] { Gpu r = bench::owned(gpuKronecker(ga.get(), gb.get())); },
        [&] {
            // Column j*cb + l of the result is A(:, j) times B(:, l), block by block.
#pragma omp parallel for collapse(2) schedule(static)
            for (int j = 0; j < ca; ++j)
                for (int l = 0; l < cb; ++l) {
                    // The result is 3000x3000. For j = 2 and l = 5 this is column 65, which starts
                    // at element 195,000. Each (j, l) pair has a column of its own, so the threads
                    // never write to the same one.
                    double* column = pc + std::size_t(j * cb + l) * rows;
                    for (int i = 0; i < ra; ++i)
                        for (int k = 0; k < rb; ++k)
                            column[i * rb + k] = pa[i + j * ra] * pb[k + l * rb];
                }
        },
        [&] {
            Gpu r = bench::owned(gpuKronecker(ga.get(), gb.get()));
            return hostCopy(*r) == c;
        });
}

}  // namespace

// The order matters: settleEnvironment() may restart the program, so work done before it would be
// lost, and useThreads() resets the simulated device, so it must come before the session. The
// session outlives the matrices, which are local to the three groups.
int main(int argc, char** argv)
{
    bench::settleEnvironment(argv);
    const bench::Options options = bench::parseOptions(argc, argv);
    bench::useThreads(options.threads);
    bench::GpuSession session;
    bench::printHeader("arithmetic (reference: OpenBLAS, OpenMP loops)", options);
    bench::Table table(options);
    products(table);
    elementWise(table);
    kronecker(table);
    return 0;
}
