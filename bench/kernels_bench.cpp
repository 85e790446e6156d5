// Kernel library against plain OpenMP loops over the same device arrays,
// and the host packing functions against copying the same bytes.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compare.hxx"
#include "device_buffer.hxx"
#include "gpu_kernels.h"

using bench::DeviceBuffer;

namespace {

constexpr int kElems = 10000000;
// Has to stay a multiple of transpose's 32-wide tile, whose inner loops don't clamp at the edge:
// 4096 / 32 = 128 tiles a side.
constexpr int kSide = 4096;

std::vector<double2> complexValues(std::size_t size, unsigned seed)
{
    const std::vector<double> parts = bench::randomValues(2 * size, seed);
    std::vector<double2> values(size);
    // Interleaves one random series: element 3 gets parts 6 and 7, which is why 2 * size values
    // are drawn.
    for (std::size_t i = 0; i < size; ++i)
        values[i] = make_double2(parts[2 * i], parts[2 * i + 1]);
    return values;
}

template <class T>
std::vector<T> toHost(const DeviceBuffer<T>& buffer)
{
    std::vector<T> host(buffer.size());
    cudaMemcpy(host.data(), buffer.get(), buffer.size() * sizeof(T), cudaMemcpyDeviceToHost);
    return host;
}

// Stricter than ==: 0.0 and -0.0 differ, and one differently rounded last bit fails. That rules it
// out for the parallel sums, which are compared with a tolerance.
template <class T>
bool sameBytes(const T* a, const T* b, std::size_t size)
{
    return std::memcmp(a, b, size * sizeof(T)) == 0;
}

void elementWise(bench::Table& table)
{
    DeviceBuffer<double> a(bench::randomValues(kElems, 1)), b(bench::randomValues(kElems, 2));
    DeviceBuffer<double> out(kElems), expected(kElems);
    // The reference loops run on the host through these device pointers, so the buffers have to be
    // host-addressable.
    const double* pa = a.get();
    const double* pb = b.get();
    double* pe = expected.get();
    table.compare(
        "cudaDotMult 1e7", 1.5, [&] { cudaDotMult(kElems, a.get(), b.get(), out.get()); },
        [&] {
#pragma omp parallel for schedule(static)
            for (int i = 0; i < kElems; ++i)
                pe[i] = pa[i] * pb[i];
        },
        [&] { return sameBytes(out.get(), expected.get(), kElems); });

    DeviceBuffer<double2> za(complexValues(kElems, 3)), zb(complexValues(kElems, 4));
    DeviceBuffer<double2> zout(kElems), zexpected(kElems);
    const double2* pza = za.get();
    const double2* pzb = zb.get();
    double2* pze = zexpected.get();
    table.compare(
        "cudaZDotMult 1e7", 1.5, [&] { cudaZDotMult(kElems, za.get(), zb.get(), zout.get()); },
        [&] {
#pragma omp parallel for schedule(static)
            // (1 + 2i)(3 + 4i) gives x = 3 - 8 = -5 and y = 4 + 6 = 10. Fusing a multiply with the
            // add on one side only could change the last bit and fail the byte comparison.
            for (int i = 0; i < kElems; ++i) {
                pze[i].x = pza[i].x * pzb[i].x - pza[i].y * pzb[i].y;
                pze[i].y = pza[i].x * pzb[i].y + pza[i].y * pzb[i].x;
            }
        },
        [&] { return sameBytes(zout.get(), zexpected.get(), kElems); });
}

void reductions(bench::Table& table)
{
    DeviceBuffer<double> data(bench::randomValues(kElems, 5));
    const double* pd = data.get();
    double result = 0.0, expected = 0.0;
    table.compare(
        "cudaDsum 1e7", 1.3, [&] { cudaDsum(kElems, data.get(), &result); },
        [&] {
            // Threads add partial sums whose grouping depends on the team, so the last bits can
            // vary and the check allows 1e-9 * (1 + |expected|): about 1e-6 for a sum of 1000, and
            // no less than 1e-9 near zero.
            double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
            for (int i = 0; i < kElems; ++i)
                sum += pd[i];
            expected = sum;
        },
        [&] { return std::fabs(result - expected) <= 1e-9 * (1.0 + std::fabs(expected)); });

    table.compare(
        "cudaIdmax 1e7", 1.3, [&] { cudaIdmax(kElems, data.get(), &result); },
        [&] {
            // -INFINITY is the neutral start for a maximum. Unlike a rounded sum, the maximum
            // doesn't depend on grouping, so the check can use ==; it expects the largest value
            // itself, not its index.
            double best = -INFINITY;
#pragma omp parallel for schedule(static) reduction(max : best)
            for (int i = 0; i < kElems; ++i)
                best = pd[i] > best ? pd[i] : best;
            expected = best;
        },
        [&] { return result == expected; });

    table.compare(
        "cudaIdmin 1e7", 1.3, [&] { cudaIdmin(kElems, data.get(), &result); },
        [&] {
            double best = INFINITY;
#pragma omp parallel for schedule(static) reduction(min : best)
            for (int i = 0; i < kElems; ++i)
                best = pd[i] < best ? pd[i] : best;
            expected = best;
        },
        [&] { return result == expected; });

    DeviceBuffer<double2> z(complexValues(kElems, 6));
    const double2* pz = z.get();
    double2 zresult = make_double2(0, 0), zexpected = make_double2(0, 0);
    table.compare(
        "cudaZsum 1e7", 1.3, [&] { cudaZsum(kElems, z.get(), &zresult); },
        [&] {
            // double2 has no built-in OpenMP reduction, so the parts are summed as two scalars and
            // joined afterwards.
            double re = 0.0, im = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : re, im)
            for (int i = 0; i < kElems; ++i) {
                re += pz[i].x;
                im += pz[i].y;
            }
            zexpected = make_double2(re, im);
        },
        [&] {
            // Each part is held to its own tolerance, so a large real sum can't hide an error in a
            // small imaginary one.
            return std::fabs(zresult.x - zexpected.x) <= 1e-9 * (1.0 + std::fabs(zexpected.x)) &&
                   std::fabs(zresult.y - zexpected.y) <= 1e-9 * (1.0 + std::fabs(zexpected.y));
        });
}

// initCudaMatrix launches one block per 1024 elements (9766 launches for
// 1e7), so it shows the cost of a launch; a fill of 1000 elements is one
// launch of a small grid (goal: at most 2 us, against a plain loop).
void fills(bench::Table& table)
{
    DeviceBuffer<double> out(kElems), expected(kElems);
    double* pe = expected.get();
    table.compare(
        "initCudaMatrix 1e7 (9766 launches)", 5.0, [&] { initCudaMatrix(2.5, kElems, out.get()); },
        [&] {
#pragma omp parallel for schedule(static)
            for (int i = 0; i < kElems; ++i)
                pe[i] = 2.5;
        },
        [&] { return sameBytes(out.get(), expected.get(), kElems); });
    // One launch of a small grid, per call in microseconds against an
    // absolute goal (the reference column is the same fill as a plain loop).
    const int calls = 10000, small = 1000;
    // Median milliseconds for 10000 calls, times 1000 and divided by the calls, is microseconds
    // per call: 20 ms gives 2.0, which just meets the goal.
    const double launchUs = bench::medianMs(
                                [&] {
                                    for (int i = 0; i < calls; ++i)
                                        initCudaMatrix(1.5, small, out.get());
                                },
                                9) *
                            1000.0 / calls;
    const double loopUs = bench::medianMs(
                              [&] {
                                  for (int i = 0; i < calls; ++i) {
                                      for (int k = 0; k < small; ++k)
                                          pe[k] = 1.5;
                                      // Emits no instruction but tells the compiler that memory
                                      // reachable from pe is used here; without it, the 10000
                                      // identical fills could be folded into fewer.
                                      __asm__ __volatile__("" : : "r"(pe) : "memory");
                                  }
                              },
                              9) *
                          1000.0 / calls;
    // Printed by hand because the goal is an absolute time; the ratio column gets a dash.
    std::printf("  %-40s %11.3f %13.3f %7s %6.2f  %s\n", "initCudaMatrix 1000, us per launch", launchUs, loopUs, "-",
                2.0, launchUs <= 2.0 ? "ok" : "MISSED");
    std::fflush(stdout);
}

void transpose(bench::Table& table)
{
    const int n = kSide;
    const std::size_t elems = std::size_t(n) * n;
    DeviceBuffer<double> in(bench::randomValues(elems, 6)), out(elems), expected(elems);
    const double* pin = in.get();
    double* pe = expected.get();
    // An in tile and an out tile take 32 * 32 * 8 bytes = 8 KB each, small enough for both to fit
    // a typical first-level cache.
    constexpr int tile = 32;
    // In the reference, row 1, column 2 moves from index 1 + 2 * 4096 = 8193 to 2 + 1 * 4096 =
    // 4098. No two tiles write the same element, so threads can take them in any order.
    table.compare(
        "cudaTranspose 4096x4096", 2.0, [&] { cudaTranspose(in.get(), out.get(), n, n); },
        [&] {
            // Column-major in (rows x cols) to out (cols x rows), tile by tile.
#pragma omp parallel for collapse(2) schedule(static)
            for (int jb = 0; jb < n; jb += tile)
                for (int ib = 0; ib < n; ib += tile)
                    for (int j = jb; j < jb + tile; ++j)
                        for (int i = ib; i < ib + tile; ++i)
                            pe[j + std::size_t(i) * n] = pin[i + std::size_t(j) * n];
        },
        [&] { return sameBytes(out.get(), expected.get(), elems); });
}

void packing(bench::Table& table)
{
    const std::vector<double> re = bench::randomValues(kElems, 7), im = bench::randomValues(kElems, 8);
    DeviceBuffer<double2> packed(kElems);
    // Filling with zeros touches the pages before timing, so the first copy doesn't pay for them.
    std::vector<double> copy(2 * std::size_t(kElems), 0.0);
    std::vector<double> backRe(kElems, 0.0), backIm(kElems, 0.0);
    const std::size_t half = std::size_t(kElems) * sizeof(double);
    auto copyBytes = [&] {
        std::memcpy(copy.data(), re.data(), half);
        // The offset counts doubles, not bytes: kElems skips exactly the half bytes written above.
        std::memcpy(copy.data() + kElems, im.data(), half);
    };
    table.compare(
        "writecucomplex 1e7", 3.0, [&] { writecucomplex(re.data(), im.data(), kElems, 1, packed.get()); },
        copyBytes, [&] {
            const std::vector<double2> host = toHost(packed);
            for (int i = 0; i < kElems; ++i)
                if (host[i].x != re[i] || host[i].y != im[i])
                    return false;
            return true;
        });
    // Unpacks what writecucomplex left in packed, so it has to come after it; only then do the
    // parts equal re and im.
    table.compare(
        "readcucomplex 1e7", 3.0, [&] { readcucomplex(backRe.data(), backIm.data(), kElems, 1, packed.get()); },
        copyBytes, [&] { return backRe == re && backIm == im; });
}

}  // namespace

int main(int argc, char** argv)
{
    bench::settleEnvironment(argv);
    const bench::Options options = bench::parseOptions(argc, argv);
    bench::useThreads(options.threads);
    bench::printHeader("kernels (reference: OpenMP loops, memcpy)", options);
    bench::Table table(options);
    // Each group makes and frees its own buffers, so they share only the table and no group's
    // memory is held during the next.
    elementWise(table);
    reductions(table);
    fills(table);
    transpose(table);
    packing(table);
    return 0;
}
