// The worker pool and the distribution of a grid's blocks.
//
// A launch runs on the calling thread unless its work pays for helpers; then
// it wakes only as many helpers as there are chunks worth taking. Helpers
// are woken one by one through a futex word of their own (a woken helper
// wakes the next two, so the caller pays for one wake at most), take chunks
// of blocks, each from a contiguous range of its own first and then from the
// back of the others' ranges, and spin a short, bounded time after a grid
// before they sleep again. The caller never waits for a helper that has
// not started: it runs chunks itself until none are left, closes the grid and
// waits only for chunks already taken. So more workers are never slower than
// one by more than one chunk's time.
//
// Work is first counted in simulated threads. A grid of few threads whose
// blocks are heavy (a thread per grid line) is told apart by time: its first
// blocks are timed as they run inline, and the last two inline runs of each
// kernel are kept, so that a grid of two such blocks is shared from the
// start the next time.
#include "executor.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device_state.h"
#include "executor_block.h"
#include "executor_split.h"
#include "launch_interrupt.h"
#include "memory_checks.h"
#include "thread_budget.h"

namespace simdevice {

namespace {

// Work is counted in simulated threads (about a nanosecond each for an
// element-wise kernel). Below kInlineWork a grid runs on the calling thread:
// waking a helper costs more. A chunk handed to a helper holds at least
// kChunkWork, so that taking it pays for the helper's cache misses.
constexpr std::uint64_t kInlineWork = 32768;
constexpr std::uint64_t kChunkWork = 16384;
// The same in measured nanoseconds, for kernels whose blocks are heavier than
// that count says; and the predicted time above which a grid of few
// simulated threads is still handed to helpers.
constexpr double kChunkNs = 16384;
constexpr double kHeavyGridNs = 200000;
// A grid large by count but below kProbedWork is first run on the calling
// thread until kProbeNs have passed (or a chunk's worth of blocks has run);
// if the whole grid then looks shorter than kSharedGridNs, the rest runs
// there too. Such a grid is usually memory-bound work on arrays that sit in
// this core's caches (the result of the operation before): spread over
// helpers, its lines move between cores, and fifteen workers took longer
// than one (an axpy over 2 MB, a Kronecker product of 720 KB).
constexpr std::uint64_t kProbedWork = std::uint64_t(1) << 19;
constexpr double kProbeNs = 4000;
constexpr double kSharedGridNs = 100000;
// Chunks per participant, to even out blocks of uneven cost.
constexpr std::uint64_t kChunksPerWorker = 4;
// How long a helper keeps looking for the next grid before it sleeps, and
// how long the caller spins on unfinished chunks before it yields.
constexpr std::chrono::microseconds kHelperSpin(50);
constexpr int kCallerSpins = 2000;

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// What every thread that runs blocks keeps across launches.
class WorkerState {
public:
    WorkerState() : runner_(stacks_) {}

    BlockRunner& runner() { return runner_; }

    // The per-block dynamic shared memory; grown, never cleared (the device
    // leaves shared memory uninitialised too).
    void* sharedMemory(std::size_t bytes)
    {
        if (bytes > sharedBytes_) {
            shared_.reset(new unsigned char[bytes]);
            sharedBytes_ = bytes;
        }
        return shared_.get();
    }

private:
    StackPool stacks_;
    BlockRunner runner_;
    std::unique_ptr<unsigned char[]> shared_;
    std::size_t sharedBytes_ = 0;
};

// Held through a pointer: the library's thread-local block stays small, which
// matters because kernels reach the builtins with the initial-exec model. The
// pointer is read without a call; its owner, which frees the state at thread
// exit, is touched once.
__attribute__((tls_model("initial-exec"))) thread_local WorkerState* threadWorkerState = nullptr;

struct WorkerStateOwner {
    std::unique_ptr<WorkerState> state;
    ~WorkerStateOwner() { threadWorkerState = nullptr; }
};

__attribute__((noinline)) WorkerState& makeWorkerState()
{
    thread_local WorkerStateOwner owner;
    owner.state = std::make_unique<WorkerState>();
    threadWorkerState = owner.state.get();
    return *threadWorkerState;
}

WorkerState& workerState()
{
    return threadWorkerState != nullptr ? *threadWorkerState : makeWorkerState();
}

// The chunks of a shared grid that one participant starts on: chunk numbers
// [next, end), packed as next << 32 | end. Its owner takes chunks from the
// front, a participant whose own range is done takes them from the back.
struct alignas(64) ChunkRange {
    std::atomic<std::uint64_t> bounds{0};
};

struct GridJob {
    KernelThunk thunk = nullptr;
    KernelMode mode = KernelMode::threads;
    const unsigned char* arguments = nullptr;
    LaunchShape shape{};
    std::uint64_t blocks = 0;
    unsigned threadsPerBlock = 0;
    std::uint64_t chunk = 1;
    std::atomic<std::uint64_t> nextBlock{0};  // without ranges: the next block to take
    std::atomic<bool> failed{false};
    bool recoverFaults = false;
    // With helpers: one range per participant; chunk c holds blocks
    // firstBlock + c * chunk onwards.
    ChunkRange* ranges = nullptr;
    std::size_t rangeCount = 0;
    std::uint64_t firstBlock = 0;
};

// Fills in what the grid is: its kernel, arguments and shape.
void describe(GridJob& job, KernelThunk thunk, KernelMode mode, const unsigned char* arguments,
              const LaunchShape& shape, KernelFaults faults)
{
    job.recoverFaults = faults == KernelFaults::failLaunch;
    job.thunk = thunk;
    job.mode = mode;
    job.arguments = arguments;
    job.shape = shape;
    job.blocks = std::uint64_t(shape.grid.x) * shape.grid.y * shape.grid.z;
    job.threadsPerBlock = shape.block.x * shape.block.y * shape.block.z;
}

// Makes the calling thread ready to run blocks of the grid.
WorkerState& enterGrid(const GridJob& job)
{
    WorkerState& state = workerState();
    gridDim = job.shape.grid;
    blockDim = job.shape.block;
    // Room for the guard zone of the checking mode after the launch's bytes.
    detail::dynamicSharedMemory = state.sharedMemory(job.shape.dynamicSharedBytes + kGuardZoneBytes);
    state.runner().setDynamicSharedBytes(job.shape.dynamicSharedBytes);
    if (job.recoverFaults)
        enterInterruptibleGrid();
    return state;
}

void leaveGrid()
{
    leaveInterruptibleGrid();
    blockIdx = uint3{0, 0, 0};
    detail::runningThreadIdx = uint3{0, 0, 0};
}

// Whether the worker takes more blocks of the grid: not once a block has
// failed, nor once the launch is interrupted (the grid then fails too).
bool gridGoesOn(GridJob& job)
{
    if (job.failed.load(std::memory_order_relaxed))
        return false;
    if (!job.recoverFaults || !launchInterrupted())
        return true;
    if (!job.failed.exchange(true, std::memory_order_relaxed))
        noteBlockFault(BlockFaultNote{BlockFault::interrupted, blockIdx, 0});
    return false;
}

// Runs blocks [begin, end) in order; false when one failed (the grid is then
// marked failed and the rest skipped).
bool runRange(GridJob& job, WorkerState& state, std::uint64_t begin, std::uint64_t end)
{
    if (begin >= end)
        return true;
    const std::uint64_t gx = job.shape.grid.x;
    const std::uint64_t gy = job.shape.grid.y;
    // Divided once; the next blocks carry from x into y and z (a division
    // per block would cost as much as a light block's threads).
    unsigned x = static_cast<unsigned>(begin % gx);
    unsigned y = static_cast<unsigned>((begin / gx) % gy);
    unsigned z = static_cast<unsigned>(begin / (gx * gy));
    for (std::uint64_t b = begin;;) {
        blockIdx.x = x;
        blockIdx.y = y;
        blockIdx.z = z;
        if (!state.runner().run(job.thunk, job.mode, job.arguments, job.threadsPerBlock, job.recoverFaults)) {
            job.failed.store(true, std::memory_order_relaxed);
            return false;
        }
        if (++b == end)
            return true;
        if (++x == job.shape.grid.x) {
            x = 0;
            if (++y == job.shape.grid.y) {
                y = 0;
                ++z;
            }
        }
    }
}

constexpr std::uint64_t kRangeMask = 0xffffffffu;

// Takes the first (or the last) chunk left in the range; false when none is.
bool takeChunk(ChunkRange& range, bool fromBack, std::uint64_t* chunk)
{
    std::uint64_t bounds = range.bounds.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t next = bounds >> 32;
        const std::uint64_t end = bounds & kRangeMask;
        if (next >= end)
            return false;
        const std::uint64_t taken = fromBack ? (next << 32) | (end - 1) : bounds + (std::uint64_t(1) << 32);
        if (range.bounds.compare_exchange_weak(bounds, taken, std::memory_order_relaxed)) {
            *chunk = fromBack ? end - 1 : next;
            return true;
        }
    }
}

bool chunksLeft(const GridJob& job)
{
    if (job.ranges == nullptr)
        return job.nextBlock.load(std::memory_order_relaxed) < job.blocks;
    for (std::size_t r = 0; r < job.rangeCount; ++r) {
        const std::uint64_t bounds = job.ranges[r].bounds.load(std::memory_order_relaxed);
        if ((bounds >> 32) < (bounds & kRangeMask))
            return true;
    }
    return false;
}

// Takes chunks of blocks until the grid is done or a block failed: from the
// range of the participant first, then from the back of the others'. Who
// runs which blocks so repeats from one launch to the next as long as every
// participant keeps up, and a worker finds the lines it wrote in the last
// launch (or the pass before) in its own cache. Taken from one shared
// counter, the chunks fell to either worker anew on every launch, and on two
// workers a 300 x 300 spline's cell pass took as long as on one.
void runBlocks(GridJob& job, std::size_t participant)
{
    WorkerState& state = enterGrid(job);
    if (job.ranges == nullptr) {
        while (gridGoesOn(job)) {
            const std::uint64_t begin = job.nextBlock.fetch_add(job.chunk, std::memory_order_relaxed);
            if (begin >= job.blocks)
                break;
            if (!runRange(job, state, begin, std::min(job.blocks, begin + job.chunk)))
                break;
        }
        leaveGrid();
        return;
    }
    auto runChunk = [&](std::uint64_t c) {
        const std::uint64_t begin = job.firstBlock + c * job.chunk;
        return runRange(job, state, begin, std::min(job.blocks, begin + job.chunk));
    };
    const std::size_t count = job.rangeCount;
    std::uint64_t c = 0;
    bool ok = true;
    if (participant < count) {
        while (ok && gridGoesOn(job) && takeChunk(job.ranges[participant], false, &c))
            ok = runChunk(c);
    }
    for (std::size_t k = 1; ok && k <= count; ++k) {
        ChunkRange& other = job.ranges[(participant + k) % count];
        while (ok && gridGoesOn(job) && takeChunk(other, true, &c))
            ok = runChunk(c);
    }
    leaveGrid();
}

// What the blocks of a kernel cost on its last two runs on the calling
// thread, in nanoseconds per simulated thread; keyed by the thunk. The
// smaller of the two is the estimate, so that one run slowed down by the
// scheduler does not make a light kernel look heavy. Only a hint for the
// dispatch: a lost or mixed-up record changes who runs a block, never what a
// block computes.
class CostTable {
public:
    // 0 when the kernel has not been measured twice.
    double nanosecondsPerThread(KernelThunk thunk) const
    {
        const Slot& slot = slots_[index(thunk)];
        const std::uint64_t last = slot.last.load(std::memory_order_relaxed);
        const std::uint64_t previous = slot.previous.load(std::memory_order_relaxed);
        if (slot.thunk.load(std::memory_order_relaxed) != thunk || last == 0 || previous == 0)
            return 0;
        return static_cast<double>(std::min(last, previous) - 1) / kScale;
    }

    void note(KernelThunk thunk, double nanosecondsPerThread)
    {
        Slot& slot = slots_[index(thunk)];
        const std::uint64_t record = static_cast<std::uint64_t>(nanosecondsPerThread * kScale) + 1;
        if (slot.thunk.load(std::memory_order_relaxed) != thunk) {
            slot.thunk.store(thunk, std::memory_order_relaxed);
            slot.previous.store(0, std::memory_order_relaxed);
        } else {
            slot.previous.store(slot.last.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        slot.last.store(record, std::memory_order_relaxed);
    }

private:
    static constexpr double kScale = 1024.0;
    static constexpr std::size_t kSlots = 256;
    struct Slot {
        std::atomic<KernelThunk> thunk{nullptr};
        std::atomic<std::uint64_t> last{0};
        std::atomic<std::uint64_t> previous{0};
    };

    static std::size_t index(KernelThunk thunk)
    {
        const auto bits = reinterpret_cast<std::uintptr_t>(thunk);
        return static_cast<std::size_t>((bits >> 4) ^ (bits >> 12)) % kSlots;
    }

    Slot slots_[kSlots];
};

CostTable costs;

// Helper threads that join the calling thread on a grid. One grid at a time
// (the caller holds poolMutex).
class WorkerPool {
public:
    explicit WorkerPool(int participants)
        : slots_(static_cast<std::size_t>(std::max(participants - 1, 0))), ranges_(slots_.size() + 1)
    {
        try {
            for (std::size_t i = 0; i < slots_.size(); ++i)
                threads_.emplace_back([this, i] { work(slots_[i], i + 1); });
        } catch (...) {
            stop();
            throw;
        }
    }

    ~WorkerPool() { stop(); }

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int participants() const { return static_cast<int>(threads_.size()) + 1; }

    // Runs the chunks of the grid from job.firstBlock on with at most
    // `helpers` helpers besides the caller; the caller is participant 0,
    // the helper of slot i participant i + 1.
    void run(GridJob& job, int helpers)
    {
        job_ = &job;
        const std::size_t wanted =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(helpers, 0)), threads_.size());
        wanted_.store(wanted, std::memory_order_relaxed);
        const std::uint64_t chunks = (job.blocks - job.firstBlock + job.chunk - 1) / job.chunk;
        if (chunks <= kRangeMask) {
            const std::size_t count = wanted + 1;
            for (std::size_t r = 0; r < count; ++r) {
                const std::uint64_t begin = chunks * r / count;
                const std::uint64_t end = chunks * (r + 1) / count;
                ranges_[r].bounds.store((begin << 32) | end, std::memory_order_relaxed);
            }
            job.ranges = ranges_.data();
            job.rangeCount = count;
        } else {
            job.nextBlock.store(job.firstBlock, std::memory_order_relaxed);
        }
        wakeCursor_.store(0, std::memory_order_relaxed);
        closed_.store(false, std::memory_order_seq_cst);
        wakeNext();
        runBlocks(job, 0);
        // Helpers that have not joined yet must not start it now; those that
        // have are finishing their last chunk.
        closed_.store(true, std::memory_order_seq_cst);
        for (int spins = 0; inside_.load(std::memory_order_seq_cst) != 0; ++spins) {
            if (spins < kCallerSpins)
                cpuRelax();
            else
                std::this_thread::yield();
        }
        job_ = nullptr;
    }

private:
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> ticket{0};  // futex word: bumped to wake the helper
        std::atomic<std::uint32_t> sleeping{0};
    };

    void wake(Slot& slot)
    {
        slot.ticket.fetch_add(1, std::memory_order_seq_cst);
        if (slot.sleeping.load(std::memory_order_seq_cst) != 0)
            futexWake(slot.ticket);
    }

    // Wakes the next helper the grid wants, if any.
    void wakeNext()
    {
        const std::size_t i = wakeCursor_.fetch_add(1, std::memory_order_relaxed);
        if (i < wanted_.load(std::memory_order_relaxed))
            wake(slots_[i]);
    }

    void stop()
    {
        stopping_.store(true, std::memory_order_seq_cst);
        for (Slot& slot : slots_)
            wake(slot);
        for (std::thread& thread : threads_)
            thread.join();
    }

    // Joins the open grid, if any, and wakes the next helper first.
    void join(std::size_t participant)
    {
        inside_.fetch_add(1, std::memory_order_seq_cst);
        if (!closed_.load(std::memory_order_seq_cst)) {
            GridJob* job = job_;
            // Two more each: the helpers a grid wants wake in a tree.
            wakeNext();
            wakeNext();
            if (chunksLeft(*job))
                runBlocks(*job, participant);
        }
        inside_.fetch_sub(1, std::memory_order_seq_cst);
    }

    void work(Slot& slot, std::size_t participant)
    {
        // Tickets start at 0: a wake (or the stop) that comes before this
        // thread first runs is not lost.
        std::uint32_t seen = 0;
        for (;;) {
            std::uint32_t ticket = slot.ticket.load(std::memory_order_acquire);
            if (ticket == seen) {
                // Bounded spin: the next grid of a sequence of launches usually
                // comes within microseconds; an idle process must not burn CPU.
                const auto until = std::chrono::steady_clock::now() + kHelperSpin;
                for (int n = 0; ticket == seen; ++n) {
                    cpuRelax();
                    ticket = slot.ticket.load(std::memory_order_acquire);
                    if ((n & 63) == 63 && std::chrono::steady_clock::now() > until)
                        break;
                }
                while (ticket == seen) {
                    slot.sleeping.store(1, std::memory_order_seq_cst);
                    if (slot.ticket.load(std::memory_order_seq_cst) == seen)
                        futexWait(slot.ticket, seen);
                    slot.sleeping.store(0, std::memory_order_relaxed);
                    ticket = slot.ticket.load(std::memory_order_acquire);
                }
            }
            seen = ticket;
            if (stopping_.load(std::memory_order_seq_cst))
                return;
            join(participant);
        }
    }

    std::vector<Slot> slots_;
    std::vector<ChunkRange> ranges_;  // of the open grid, one per participant
    GridJob* job_ = nullptr;  // published by the store to closed_
    std::atomic<std::size_t> wanted_{0};
    std::atomic<std::size_t> wakeCursor_{0};
    std::atomic<bool> closed_{true};
    std::atomic<int> inside_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

// One grid at a time uses the pool; it is rebuilt when the worker count of the
// device set changes.
std::mutex poolMutex;
std::unique_ptr<WorkerPool> pool;

}  // namespace

cudaError_t validateLaunch(const test::DeviceSpec& device, const LaunchShape& shape)
{
    const unsigned extents[6] = {shape.grid.x, shape.grid.y, shape.grid.z, shape.block.x, shape.block.y, shape.block.z};
    for (unsigned extent : extents) {
        if (extent == 0)
            return cudaErrorInvalidConfiguration;
    }
    const unsigned block[3] = {shape.block.x, shape.block.y, shape.block.z};
    const unsigned grid[3] = {shape.grid.x, shape.grid.y, shape.grid.z};
    for (int axis = 0; axis < 3; ++axis) {
        if (block[axis] > static_cast<unsigned>(std::max(device.maxThreadsDim[axis], 0)) ||
            grid[axis] > static_cast<unsigned>(std::max(device.maxGridSize[axis], 0)))
            return cudaErrorInvalidConfiguration;
    }
    const std::uint64_t threads = std::uint64_t(shape.block.x) * shape.block.y * shape.block.z;
    if (threads > static_cast<std::uint64_t>(std::max(device.maxThreadsPerBlock, 0)))
        return cudaErrorInvalidConfiguration;
    if (shape.dynamicSharedBytes > device.sharedMemPerBlock)
        return cudaErrorInvalidConfiguration;
    return cudaSuccess;
}

int executorWorkerCount()
{
    return workerCount();
}

namespace {

double nanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// True on one call in 64: light kernels are timed again that often. The count
// is shared and may lose steps between threads; it only spaces the timings.
bool retimeDue()
{
    static std::atomic<unsigned> launches{0};
    const unsigned n = launches.load(std::memory_order_relaxed) + 1;
    launches.store(n, std::memory_order_relaxed);
    return (n & 63) == 0;
}

// Runs blocks [first, blocks) with helpers of the pool, chunk blocks at a time.
void runShared(GridJob& job, std::uint64_t first, std::uint64_t chunk, int workers)
{
    job.chunk = chunk;
    job.firstBlock = first;
    job.nextBlock.store(first, std::memory_order_relaxed);
    const std::uint64_t chunks = (job.blocks - first + chunk - 1) / chunk;
    const int helpers = static_cast<int>(std::min<std::uint64_t>(chunks - 1, std::uint64_t(workers - 1)));
    if (helpers == 0) {
        runBlocks(job, 0);
        return;
    }
    std::lock_guard<std::mutex> lock(poolMutex);
    if (!pool || pool->participants() != workers) {
        pool.reset();
        pool = std::make_unique<WorkerPool>(workers);
    }
    pool->run(job, helpers);
}

void runInline(GridJob& job, std::uint64_t first)
{
    WorkerState& state = enterGrid(job);
    runRange(job, state, first, job.blocks);
    leaveGrid();
}

}  // namespace

cudaError_t executeShared(KernelThunk thunk, KernelMode mode, const unsigned char* arguments,
                          const LaunchShape& shape, std::uint64_t chunk, KernelFaults faults)
{
    const InterruptibleLaunch interruptible(faults == KernelFaults::failLaunch);
    GridJob job;
    describe(job, thunk, mode, arguments, shape, faults);
    const int workers = job.blocks < 2 ? 1 : workerCount();
    if (workers <= 1)
        runInline(job, 0);
    else
        runShared(job, 0, std::max<std::uint64_t>(chunk, 1), workers);
    return job.failed.load() ? cudaErrorLaunchFailure : cudaSuccess;
}

cudaError_t executeKernel(KernelThunk thunk, KernelMode mode, const unsigned char* arguments,
                          const LaunchShape& shape, std::uint64_t workPerBlock, KernelFaults faults)
{
    const InterruptibleLaunch interruptible(faults == KernelFaults::failLaunch);
    // Few blocks of independent threads: shared piece by piece instead.
    cudaError_t split = cudaSuccess;
    if (mode == KernelMode::independent && executeSplit(thunk, arguments, shape, faults, &split))
        return split;

    GridJob job;
    describe(job, thunk, mode, arguments, shape, faults);
    if (workPerBlock == 0)
        workPerBlock = std::max<std::uint64_t>(job.threadsPerBlock, 1);
    auto outcome = [&job] { return job.failed.load() ? cudaErrorLaunchFailure : cudaSuccess; };

    const int workers = job.blocks < 2 ? 1 : workerCount();
    if (workers <= 1) {
        runInline(job, 0);
        return outcome();
    }

    // Costs in nanoseconds. The nominal cost of a block counts one per
    // simulated thread of an element-wise kernel; a kernel whose blocks have
    // proved heavier (one thread per grid line, say) is dispatched by what
    // its blocks take.
    const double threads = static_cast<double>(std::max<unsigned>(job.threadsPerBlock, 1));
    const double blocks = static_cast<double>(job.blocks);
    const double nominalBlock = static_cast<double>(workPerBlock);
    const std::uint64_t nominalChunk = std::max((kChunkWork + workPerBlock - 1) / workPerBlock,
                                                job.blocks / (std::uint64_t(workers) * kChunksPerWorker));
    // Chunks of heavy blocks hold about kChunkNs each.
    auto chunkFor = [&](double perBlock) {
        if (perBlock <= nominalBlock)
            return nominalChunk;
        return std::max<std::uint64_t>(1, std::min(static_cast<std::uint64_t>(kChunkNs / perBlock), nominalChunk));
    };
    const double known = costs.nanosecondsPerThread(thunk) * threads;  // per block; 0: not measured

    if (job.blocks * workPerBlock >= kInlineWork) {
        // Large by count: shared, unless a probe says it is short. With
        // fewer chunks than workers, the first blocks also tell whether
        // smaller chunks are worth it. They are timed on every such launch:
        // a record taken while the result's pages were still fresh (a page
        // fault per 4 KiB written) would otherwise keep the chunks at one
        // block for good.
        std::uint64_t first = 0;
        double perBlock = known;
        const bool fewChunks = (job.blocks + nominalChunk - 1) / nominalChunk < std::uint64_t(workers);
        if (fewChunks || job.blocks * workPerBlock < kProbedWork) {
            // Batches of 1, 2, 4 ... blocks, so that a heavy block is
            // noticed after itself and light ones cost few clock reads.
            const auto start = std::chrono::steady_clock::now();
            WorkerState& state = enterGrid(job);
            double elapsed = 0;
            for (std::uint64_t batch = 1; first < job.blocks;) {
                const std::uint64_t end = std::min(job.blocks, first + batch);
                if (!runRange(job, state, first, end))
                    break;
                first = end;
                elapsed = nanosecondsSince(start);
                if (elapsed >= kProbeNs || first >= nominalChunk)
                    break;
                batch *= 2;
            }
            if (job.failed.load() || first == job.blocks) {
                leaveGrid();
                return outcome();
            }
            const double measured = elapsed / static_cast<double>(first);
            if (measured * blocks < kSharedGridNs) {
                runRange(job, state, first, job.blocks);
                leaveGrid();
                return outcome();
            }
            leaveGrid();
            perBlock = measured;
            if (fewChunks) {
                costs.note(thunk, measured / threads);
                // The smaller of the last two timings, once there are two.
                const double recorded = costs.nanosecondsPerThread(thunk) * threads;
                perBlock = recorded > 0 ? recorded : measured;
            }
        }
        runShared(job, first, chunkFor(perBlock), workers);
        return outcome();
    }

    // Small by count: on this thread, unless the blocks are plainly heavy.
    // A kernel known to be far lighter than that is timed again only now
    // and then (a clock read costs tens of nanoseconds).
    if (known > 0 && known * blocks * 8 < kHeavyGridNs && !retimeDue()) {
        runInline(job, 0);
        return outcome();
    }
    const auto start = std::chrono::steady_clock::now();
    if (known * blocks >= kHeavyGridNs) {
        runShared(job, 0, chunkFor(known), workers);
        // A grid that turned out light is run inline next time, and measured.
        const double elapsed = nanosecondsSince(start);
        if (elapsed < kHeavyGridNs / 4)
            costs.note(thunk, elapsed / (threads * blocks));
        return outcome();
    }
    // The first block is timed; if the rest looks heavy, the second one too
    // (one block slowed down by the scheduler proves nothing), and if both
    // say so the rest goes to helpers.
    WorkerState& state = enterGrid(job);
    const bool ran = runRange(job, state, 0, 1);
    const double first = nanosecondsSince(start);
    if (ran && job.blocks >= 4 && first * (blocks - 1) >= kHeavyGridNs) {
        const bool second = runRange(job, state, 1, 2);
        const double perBlock = std::min(first, nanosecondsSince(start) - first);
        if (second && perBlock * (blocks - 2) >= kHeavyGridNs) {
            leaveGrid();
            costs.note(thunk, perBlock / threads);
            runShared(job, 2, chunkFor(perBlock), workers);
            return outcome();
        }
        if (second)
            runRange(job, state, 2, job.blocks);
    } else if (ran) {
        runRange(job, state, 1, job.blocks);
    }
    leaveGrid();
    if (!job.failed.load())
        costs.note(thunk, nanosecondsSince(start) / (threads * blocks));
    return outcome();
}

}  // namespace simdevice
