// Moving GPU matrices between host and device, and the deep copy, against
// memcpy of the same bytes.
#include <cstdio>
#include <cstring>
#include <vector>

#include "compare.hxx"
#include "device_buffer.hxx"
#include "gpu_runtime.hxx"
#include "gpu_values.hxx"

namespace {

constexpr int kRows = 10000;
constexpr int kCols = 1000;
// 10,000,000 elements, so each array of doubles takes 80 MB.
constexpr std::size_t kElems = std::size_t(kRows) * kCols;

void run(bench::Table& table)
{
    std::vector<double> re = bench::randomValues(kElems, 1), im = bench::randomValues(kElems, 2);
    // Zero-filling touches the memory here, so first-touch page faults on these arrays stay out of
    // the timed runs.
    std::vector<double> backRe(kElems, 0.0), backIm(kElems, 0.0);
    std::vector<double> staging(kElems, 0.0), stagingIm(kElems, 0.0);
    const std::size_t bytes = kElems * sizeof(double);

    table.compare(
        "gpuSetData+gpuGetData real 1e7", 2.0,
        [&] {
            // The matrix is made and dropped inside the timed run, so its setup counts against the
            // toolbox, while the reference reuses staging.
            bench::Gpu value = bench::realMatrix(re, kRows, kCols);
            value->getData(backRe.data());
        },
        [&] {
            std::memcpy(staging.data(), re.data(), bytes);
            std::memcpy(backRe.data(), staging.data(), bytes);
        },
        [&] { return backRe == re; });

    table.compare(
        "gpuSetData+gpuGetData complex 1e7", 4.0,
        [&] {
            bench::Gpu value = bench::complexMatrix(re, im, kRows, kCols);
            value->getData(backRe.data(), backIm.data());
        },
        [&] {
            // Each part goes through its own staging array, so the reference moves 4 * 80 = 320 MB
            // in all, twice the real row.
            std::memcpy(staging.data(), re.data(), bytes);
            std::memcpy(stagingIm.data(), im.data(), bytes);
            std::memcpy(backRe.data(), staging.data(), bytes);
            std::memcpy(backIm.data(), stagingIm.data(), bytes);
        },
        [&] { return backRe == re && backIm == im; });

    // Made once outside the lambdas, so the row times only the clone and its release.
    bench::Gpu original = bench::realMatrix(re, kRows, kCols);
    std::vector<double> cloned(kElems, 0.0);
    table.compare(
        "gpuClone real 1e7", 1.5, [&] { bench::Gpu copy = bench::owned(original->clone()); },
        [&] { std::memcpy(staging.data(), re.data(), bytes); },
        [&] {
            // The timed copies are gone by now, so the check clones again. cloned is written only
            // here, so a match can come only from this clone.
            bench::Gpu copy = bench::owned(original->clone());
            copy->getData(cloned.data());
            return cloned == re;
        });
}

}  // namespace

int main(int argc, char** argv)
{
    bench::settleEnvironment(argv);
    const bench::Options options = bench::parseOptions(argc, argv);
    bench::useThreads(options.threads);
    // Opened after useThreads(), which resets the device, and still alive when run() drops its
    // matrices.
    bench::GpuSession session;
    bench::printHeader("GPU matrices (reference: memcpy of the same bytes)", options);
    bench::Table table(options);
    run(table);
    return 0;
}
