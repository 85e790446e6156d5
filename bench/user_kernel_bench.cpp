// User kernels, built by %_gpuBuild's compile step and launched through the
// kernel value as the shell does: axpy against the toolbox's own element-wise
// kernel, a per-block __shared__ sum against an OpenMP reduction, and a
// gpuBuild of an unchanged source.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "GpuKernel.hxx"
#include "compare.hxx"
#include "double.hxx"
#include "gpu_build.hxx"
#include "gpu_kernels.h"
#include "gpu_values.hxx"
#include "int.hxx"
#include "device_buffer.hxx"

namespace {

constexpr int kElems = 10000000;
constexpr int kBlock = 256;

std::string buildExample(const char* name, zelvan::BuildSettings& settings)
{
    return zelvan::buildModule(std::string(ZELVAN_EXAMPLE_KERNELS) + "/" + name, "", settings).moduleFile;
}

// Loads one kernel with its launch geometry already fixed: blocks of 1 x kBlock threads in a grid
// of 1 x blocks. gpuLoadFunction takes pointers to non-const char, hence the local copies of the
// three strings. The caller owns the returned kernel.
std::unique_ptr<KernelCuda> load(const std::string& file, const char* kernel, int blocks)
{
    std::string fileName = file;
    std::string mode = "Cuda";
    std::string name = kernel;
    char* pair[2] = {&fileName[0], &mode[0]};
    int geometry[4] = {1, kBlock, 1, blocks};
    return std::unique_ptr<KernelCuda>(static_cast<KernelCuda*>(gpuLoadFunction(pair, geometry, &name[0])));
}

// Launches with no options and one output requested. The out list is dropped, so results are read
// from the GPU matrices passed in args.
void invoke(KernelCuda& k, types::typed_list args)
{
    types::optional_list options;
    types::typed_list out;
    k.invoke(args, options, 1, out);
}

}  // namespace

int main(int argc, char** argv)
{
    bench::settleEnvironment(argv);
    const bench::Options options = bench::parseOptions(argc, argv);
    bench::useThreads(options.threads);
    bench::printHeader("user kernels", options);
    bench::Table table(options);
    bench::GpuSession session;

    zelvan::BuildSettings settings = zelvan::defaultBuildSettings();
    // Set before the first build, so that the builds here and the timed one at the end use the
    // same cache directory.
    settings.cacheDir = ZELVAN_BENCH_CACHE;
    const std::string axpyModule = buildExample("axpy.cu", settings);
    const std::string sumModule = buildExample("block_sum.cu", settings);
    // Rounded up to cover a partial block: 10000000 / 256 = 39062.5 gives 39063 blocks, the last
    // with only 128 elements left. The kernels receive n as well.
    const int blocks = (kElems + kBlock - 1) / kBlock;

    std::vector<double> hx = bench::randomValues(kElems, 1), hy = bench::randomValues(kElems, 2);
    bench::Gpu x = bench::realMatrix(hx, 1, kElems), y = bench::realMatrix(hy, 1, kElems);
    bench::Gpu out = bench::owned(createGpuPointer(1, kElems, false));
    // a and n go into the argument lists by address, so they must outlive the launches.
    types::Double a(0.5);
    types::Int32 n(kElems);
    // axpy writes its result back into y, so y changes from run to run, while x keeps its values
    // for the sum below.
    std::unique_ptr<KernelCuda> axpy = load(axpyModule, "axpy", blocks);
    // axpy: y = a*x + y; against out = x .* y of the kernel library (the same
    // two reads and one write per element).
    table.compare(
        "user axpy 1e7 vs cudaDotMult", 1.5, [&] { invoke(*axpy, {y.get(), x.get(), &a, &n}); },
        [&] { cudaDotMult(kElems, x->getGpuPtr(), y->getGpuPtr(), out->getGpuPtr()); });

    bench::Gpu sums = bench::owned(createGpuPointer(1, blocks, false));
    std::unique_ptr<KernelCuda> blockSum = load(sumModule, "block_sum", blocks);
    std::vector<double> partial(static_cast<std::size_t>(blocks));
    // Both totals live outside the lambdas so that the final check can compare them. It allows a
    // relative 1e-9, because the two sides add in different orders and round differently.
    double userTotal = 0;
    double ompTotal = 0;
    const double* px = x->getGpuPtr();
    table.compare(
        "user __shared__ sum 1e7 vs OpenMP", 4.0,
        [&] {
            // The kernel leaves one sum per block. Copying these out and adding them on the host
            // belongs to the measured time, as the OpenMP side also ends with a single total.
            invoke(*blockSum, {sums.get(), x.get(), &n});
            sums->getData(partial.data());
            double total = 0;
            for (double p : partial)
                total += p;
            userTotal = total;
        },
        [&] {
            double total = 0;
#pragma omp parallel for reduction(+ : total) schedule(static)
            for (int i = 0; i < kElems; ++i)
                total += px[i];
            ompTotal = total;
        },
        [&] { return std::fabs(userTotal - ompTotal) <= 1e-9 * std::fabs(ompTotal); });

    // axpy.cu was already built above with these settings, so this measures a repeated build.
    table.time("gpuBuild unchanged source (ms)", [&] { buildExample("axpy.cu", settings); });
    return 0;
}
