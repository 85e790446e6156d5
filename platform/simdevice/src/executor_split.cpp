// Pieces of blocks on several workers.
//
// A kernel with one thread per grid line launches few blocks of many heavy
// threads: a 1000 x 1000 grid is one block, and a block is what the executor
// hands to a worker. A kernel whose threads never meet (no barrier, no shared
// memory) can be cut finer. The launch's threads, numbered through the grid
// block by block, are cut into pieces, and the pieces are launched as the
// blocks of a grid of their own (one thread each, the thunk below), which the
// executor runs and shares as usual. A piece runs its threads with the
// builtins of the launch, so each thread computes what it computes anywhere.
//
// The first few threads are timed on the calling thread: when the rest would
// take less than waking helpers is worth, it runs there too; otherwise its
// pieces go to all workers at once.
#include "executor_split.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace simdevice {

namespace {

// From this many blocks per worker on, sharing whole blocks balances well.
constexpr std::uint64_t kBlocksPerWorker = 4;
// Fewer threads than this are not worth the timing.
constexpr std::uint64_t kMinimumThreads = 64;
// Threads of the first, timed piece.
constexpr std::uint64_t kProbeThreads = 8;
// The predicted time of the rest from which it is shared, in nanoseconds.
// The pieces go to all workers at once and the calling thread never waits
// for a helper that has not started, so sharing costs about one piece at
// worst: a 100 x 100 spline's line passes (about 180 us each) take half as
// long on two workers.
constexpr double kSplitNs = 100000;
// A piece holds about kPieceNs of work, and there are at most
// kPiecesPerWorker pieces per worker, so that light threads are not handed
// out one by one.
constexpr double kPieceNs = 25000;
constexpr std::uint64_t kPiecesPerWorker = 8;
// Pieces hold a multiple of this many threads (the probe's count, so the
// first shared piece starts on such a multiple too): where consecutive
// threads write consecutive doubles, as the threads of a column pass do on
// every row, two workers then meet at a cache line boundary instead of
// writing the same line row after row.
constexpr std::uint64_t kPieceAlignment = 8;
static_assert(kProbeThreads % kPieceAlignment == 0, "the shared pieces start where the probe ends");

struct SplitJob {
    KernelThunk thunk;
    const unsigned char* arguments;
    dim3 grid;
    dim3 block;
    std::uint64_t threadsPerBlock;
    std::uint64_t first;  // thread of the launch where piece 0 starts
    std::uint64_t end;    // one past the launch's last thread to run
    std::uint64_t piece;  // threads per piece
    double* elapsed;      // when set: nanoseconds the piece took
    KernelFaults faults;
};

// The launch's own grid and block shape while a piece runs; the piece grid's
// afterwards, as the executor left them.
class LaunchBuiltins {
public:
    explicit LaunchBuiltins(const SplitJob& job) : grid_(gridDim), block_(blockDim), index_(blockIdx)
    {
        gridDim = job.grid;
        blockDim = job.block;
    }
    ~LaunchBuiltins()
    {
        gridDim = grid_;
        blockDim = block_;
        blockIdx = index_;
    }
    LaunchBuiltins(const LaunchBuiltins&) = delete;
    LaunchBuiltins& operator=(const LaunchBuiltins&) = delete;

private:
    dim3 grid_;
    dim3 block_;
    uint3 index_;
};

// Block v of the piece grid: threads first + v * piece onwards of the launch,
// as consecutive ranges of the blocks they belong to.
void runThreads(const SplitJob& job)
{
    std::uint64_t at = job.first + std::uint64_t(blockIdx.x) * job.piece;
    const std::uint64_t end = std::min(job.end, at + job.piece);
    const LaunchBuiltins builtins(job);
    const std::uint64_t gx = job.grid.x;
    const std::uint64_t gy = job.grid.y;
    while (at < end) {
        const std::uint64_t b = at / job.threadsPerBlock;
        const std::uint64_t thread = at % job.threadsPerBlock;
        const std::uint64_t count = std::min(end - at, job.threadsPerBlock - thread);
        blockIdx.x = static_cast<unsigned>(b % gx);
        blockIdx.y = static_cast<unsigned>((b / gx) % gy);
        blockIdx.z = static_cast<unsigned>(b / (gx * gy));
        ThreadRange range{static_cast<unsigned>(thread), static_cast<unsigned>(count), false};
        // A fault here leaves by the block runner's recovery point, past the
        // destructor of builtins: the launch has failed, and the executor
        // sets the builtins afresh for the next grid.
        job.thunk(job.arguments, range);
        at += count;
    }
}

void runPiece(const unsigned char* arguments, ThreadRange& range)
{
    (void)range;  // one thread per block of the piece grid
    const SplitJob& job = *reinterpret_cast<const SplitJob*>(arguments);
    if (job.elapsed == nullptr) {
        runThreads(job);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    runThreads(job);
    *job.elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Runs the job as one piece on the calling thread, in independent mode, so
// that a barrier in the kernel still fails the launch.
cudaError_t runAlone(const SplitJob& job)
{
    const LaunchShape shape{dim3(1), dim3(1), 0};
    return executeKernel(runPiece, KernelMode::independent, reinterpret_cast<const unsigned char*>(&job), shape, 0,
                         job.faults);
}

// The pieces as a grid of one-thread blocks shared at once, one piece at a
// time: they are measured already, and timing the first of them on the
// calling thread again would leave the helpers asleep through it.
cudaError_t runShared(const SplitJob& job, std::uint64_t pieces)
{
    const LaunchShape shape{dim3(static_cast<unsigned>(pieces)), dim3(1), 0};
    return executeShared(runPiece, KernelMode::independent, reinterpret_cast<const unsigned char*>(&job), shape, 1,
                         job.faults);
}

}  // namespace

bool executeSplit(KernelThunk thunk, const unsigned char* arguments, const LaunchShape& shape, KernelFaults faults,
                  cudaError_t* status)
{
    const std::uint64_t threadsPerBlock = std::uint64_t(shape.block.x) * shape.block.y * shape.block.z;
    const std::uint64_t blocks = std::uint64_t(shape.grid.x) * shape.grid.y * shape.grid.z;
    const std::uint64_t total = threadsPerBlock * blocks;
    // Blocks of one thread (the piece grid itself among them) are not cut.
    if (threadsPerBlock < 2 || total < kMinimumThreads || shape.dynamicSharedBytes != 0)
        return false;
    const int workers = executorWorkerCount();
    if (workers <= 1 || blocks >= kBlocksPerWorker * std::uint64_t(workers))
        return false;

    double probeNs = 0;
    SplitJob job{thunk,         arguments,     shape.grid, shape.block, threadsPerBlock, 0,
                 kProbeThreads, kProbeThreads, &probeNs,   faults};
    *status = runAlone(job);
    if (*status != cudaSuccess)
        return true;

    const std::uint64_t rest = total - kProbeThreads;
    const double perThread = probeNs / static_cast<double>(kProbeThreads);
    job.first = kProbeThreads;
    job.end = total;
    job.elapsed = nullptr;
    job.piece = splitPieceThreads(rest, perThread, workers);
    if (job.piece >= rest) {
        job.piece = rest;
        *status = runAlone(job);
        return true;
    }
    *status = runShared(job, (rest + job.piece - 1) / job.piece);
    return true;
}

std::uint64_t splitPieceThreads(std::uint64_t rest, double nanosecondsPerThread, int workers)
{
    if (workers <= 1 || nanosecondsPerThread * static_cast<double>(rest) < kSplitNs)
        return rest;
    const std::uint64_t most = std::uint64_t(workers) * kPiecesPerWorker;
    const std::uint64_t balanced = (rest + most - 1) / most;
    const auto sized = static_cast<std::uint64_t>(kPieceNs / nanosecondsPerThread) + 1;
    const std::uint64_t piece = std::max(sized, balanced);
    return (piece + kPieceAlignment - 1) / kPieceAlignment * kPieceAlignment;
}

}  // namespace simdevice
