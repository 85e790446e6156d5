// Indexed reading and writing of a 4000 x 4000 real GPU matrix through the
// interpreter's index values, against memcpy of the same bytes (goal: 3x
// plus the fixed cost of one gather launch) and an OpenMP scatter loop; and
// the cost of one scalar read a(i, j).
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compare.hxx"
#include "device_buffer.hxx"
#include "gpu_kernels.h"
#include "gpu_values.hxx"
#include "orvane_host.hxx"

namespace {

constexpr int kN = 4000;
constexpr int kReads = 10000;
// Calls per timed run of the small reads, so that a run is well above the
// clock's resolution on both sides.
constexpr int kBatch = 100;

using Owned = std::unique_ptr<types::InternalType>;

// An index list holding its values.
struct Indices {
    std::vector<Owned> owned;
    types::typed_list list;

    Indices(types::InternalType* first, types::InternalType* second)
    {
        owned.emplace_back(first);
        owned.emplace_back(second);
        list = {first, second};
    }
};

types::Double* range(int from, int to)
{
    auto* d = new types::Double(1, to - from + 1);
    for (int k = from; k <= to; ++k) d->get()[k - from] = k;
    return d;
}

void run(bench::Table& table, const bench::Options& options)
{
    const std::string& filter = options.filter;
    const std::size_t elements = std::size_t(kN) * kN;
    std::vector<double> host = bench::randomValues(elements, 7);
    bench::Gpu a = bench::realMatrix(host, kN, kN);
    const std::size_t lineBytes = std::size_t(kN) * sizeof(double);
    std::vector<double> line(kN), back(kN), staging(kN);

    const int k = 1234, i = 2345;
    auto copyLines = [&] {
        for (int t = 0; t < kBatch; ++t)
            std::memcpy(line.data(), host.data() + std::size_t(kN) * (k - 1 + t % 2), lineBytes);
    };

    // The fixed cost of one gather launch (one position): the goal of a
    // line read is 3x the memcpy of its bytes plus one launch, that is a
    // ratio to the memcpy of 3 + launch / memcpy.
    double position = 1.0;
    bench::Gpu one = bench::realMatrix(staging, 1, 1);
    bench::Gpu onePosition = bench::owned(createGpuPointer(&position, 1, 1));
    int flag = 0;
    auto oneLaunch = [&] {
        for (int t = 0; t < kBatch; ++t)
            cudaExtract(a->getGpuPtr(), a->getSize(), one->getGpuPtr(), onePosition->getGpuPtr(), 1, &flag);
    };
    const double launchMs = bench::medianMs(oneLaunch, options.repetitions);
    const double copyMs = bench::medianMs(copyLines, options.repetitions);
    const double lineGoal = 3.0 + launchMs / copyMs;
    table.time("one gather launch (1 position), x100", oneLaunch);

    Indices column(new types::Colon(), new types::Double(k));
    table.compare(
        "a(:, k) of 4000 x 4000, x100", lineGoal,
        [&] {
            for (int t = 0; t < kBatch; ++t) Owned r(a->extract(&column.list));
        },
        copyLines,
        [&] {
            bench::Gpu r(static_cast<GpuPointer*>(a->extract(&column.list)));
            r->getData(back.data());
            return std::memcmp(back.data(), host.data() + std::size_t(kN) * (k - 1), lineBytes) == 0;
        });

    Indices row(new types::Double(i), new types::Colon());
    table.compare(
        "a(i, :) of 4000 x 4000, x100", lineGoal,
        [&] {
            for (int t = 0; t < kBatch; ++t) Owned r(a->extract(&row.list));
        },
        copyLines,
        [&] {
            bench::Gpu r(static_cast<GpuPointer*>(a->extract(&row.list)));
            r->getData(back.data());
            for (int j = 0; j < kN; ++j)
                if (back[j] != host[std::size_t(i - 1) + std::size_t(kN) * j]) return false;
            return true;
        });

    // a(:, 1:2000) = b against an OpenMP loop over the same positions.
    const int half = kN / 2;
    const std::size_t blockElements = std::size_t(kN) * half;
    std::vector<double> data = bench::randomValues(blockElements, 8);
    bench::Gpu b = bench::realMatrix(data, kN, half);
    Indices block(new types::Colon(), range(1, half));
    std::vector<double> positions(blockElements);
    for (std::size_t p = 0; p < blockElements; ++p) positions[p] = static_cast<double>(p + 1);
    std::vector<double> target = host;
    table.compare(
        "a(:, 1:2000) = b of 4000 x 4000", 3.0, [&] { a->insert(&block.list, b.get()); },
        [&] {
            const long n = static_cast<long>(blockElements);
            double* out = target.data();
            const double* pos = positions.data();
            const double* in = data.data();
#pragma omp parallel for schedule(static)
            for (long p = 0; p < n; ++p) out[static_cast<long>(pos[p]) - 1] = in[p];
        },
        [&] {
            std::vector<double> written(elements);
            a->getData(written.data());
            return written == target;
        });

    // The scatter launch alone, on positions already on the device.
    {
        bench::Gpu onDevice = bench::realMatrix(positions, kN, half);
        table.time("  of which the scatter launch", [&] { a->insert(b.get(), onDevice.get(), 0); });
    }

    // 10^4 scalar reads a(i, j), each brought back to the host.
    if (!bench::passesFilter("scalar reads", filter))
        return;
    std::vector<Indices> reads;
    reads.reserve(kReads);
    for (int r = 0; r < kReads; ++r) reads.emplace_back(new types::Double(1 + (r * 37) % kN), new types::Double(1 + (r * 91) % kN));
    double sum = 0.0;
    const double ms = bench::medianMs(
        [&] {
            for (Indices& at : reads) {
                bench::Gpu r(static_cast<GpuPointer*>(a->extract(&at.list)));
                double v = 0.0;
                r->getData(&v);
                sum += v;
            }
        },
        5);
    std::printf("%-44s %10.2f us per read (goal <= 20), %d reads, checksum %g\n", "scalar reads a(i, j) of 4000 x 4000",
                ms * 1000.0 / kReads, kReads, sum);
}

}  // namespace

int main(int argc, char** argv)
{
    bench::settleEnvironment(argv);
    const bench::Options options = bench::parseOptions(argc, argv);
    bench::useThreads(options.threads);
    bench::GpuSession session;
    bench::printHeader("GPU indexing (references: memcpy of the same bytes, an OpenMP scatter loop)", options);
    bench::Table table(options);
    run(table, options);
    return 0;
}
