// The worker pool and the distribution of a grid's blocks.
#include "executor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device_state.h"
#include "executor_block.h"
#include "memory_checks.h"

namespace simdevice {

namespace {

// Grids smaller than this run on the calling thread: waking workers costs
// more than such a grid's work.
constexpr std::uint64_t kInlineThreads = 8192;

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
// matters because kernels reach the builtins with the initial-exec model.
WorkerState& workerState()
{
    thread_local std::unique_ptr<WorkerState> state;
    if (!state)
        state = std::make_unique<WorkerState>();
    return *state;
}

struct GridJob {
    KernelThunk thunk;
    KernelMode mode;
    const unsigned char* arguments;
    LaunchShape shape;
    std::uint64_t blocks;
    unsigned threadsPerBlock;
    std::uint64_t chunk;
    std::atomic<std::uint64_t> nextBlock{0};
    std::atomic<bool> failed{false};
};

// Takes chunks of blocks until the grid is done or a block failed.
void runBlocks(GridJob& job)
{
    WorkerState& state = workerState();
    gridDim = job.shape.grid;
    blockDim = job.shape.block;
    // Room for the guard zone of the checking mode after the launch's bytes.
    detail::dynamicSharedMemory = state.sharedMemory(job.shape.dynamicSharedBytes + kGuardZoneBytes);
    state.runner().setDynamicSharedBytes(job.shape.dynamicSharedBytes);
    const std::uint64_t gx = job.shape.grid.x;
    const std::uint64_t gy = job.shape.grid.y;
    while (!job.failed.load(std::memory_order_relaxed)) {
        const std::uint64_t begin = job.nextBlock.fetch_add(job.chunk, std::memory_order_relaxed);
        if (begin >= job.blocks)
            break;
        const std::uint64_t end = std::min(job.blocks, begin + job.chunk);
        for (std::uint64_t b = begin; b < end; ++b) {
            blockIdx.x = static_cast<unsigned>(b % gx);
            blockIdx.y = static_cast<unsigned>((b / gx) % gy);
            blockIdx.z = static_cast<unsigned>(b / (gx * gy));
            if (!state.runner().run(job.thunk, job.mode, job.arguments, job.threadsPerBlock)) {
                job.failed.store(true, std::memory_order_relaxed);
                break;
            }
        }
    }
    blockIdx = uint3{0, 0, 0};
    threadIdx = uint3{0, 0, 0};
}

// Helper threads that join the calling thread on a grid.
class WorkerPool {
public:
    explicit WorkerPool(int participants)
    {
        try {
            for (int i = 1; i < participants; ++i)
                threads_.emplace_back([this] { work(); });
        } catch (...) {
            stop();
            throw;
        }
    }

    ~WorkerPool() { stop(); }

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int participants() const { return static_cast<int>(threads_.size()) + 1; }

    void run(GridJob& job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            ++generation_;
        }
        wake_.notify_all();
        runBlocks(job);
        // Workers that have not picked the job up yet must not start it now.
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = nullptr;
        done_.wait(lock, [this] { return inside_ == 0; });
    }

private:
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    void work()
    {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
            GridJob* job = job_;
            if (job == nullptr)
                continue;
            ++inside_;
            lock.unlock();
            runBlocks(*job);
            lock.lock();
            if (--inside_ == 0)
                done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    GridJob* job_ = nullptr;
    std::uint64_t generation_ = 0;
    int inside_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

int wantedWorkers()
{
    const int configured = deviceSet().workerThreads;
    if (configured > 0)
        return configured;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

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
    return wantedWorkers();
}

cudaError_t executeKernel(KernelThunk thunk, KernelMode mode, const unsigned char* arguments,
                          const LaunchShape& shape)
{
    GridJob job;
    job.thunk = thunk;
    job.mode = mode;
    job.arguments = arguments;
    job.shape = shape;
    job.blocks = std::uint64_t(shape.grid.x) * shape.grid.y * shape.grid.z;
    job.threadsPerBlock = shape.block.x * shape.block.y * shape.block.z;

    const int workers = wantedWorkers();
    if (workers <= 1 || job.blocks < 2 || job.blocks * job.threadsPerBlock <= kInlineThreads) {
        job.chunk = job.blocks;
        runBlocks(job);
    } else {
        std::lock_guard<std::mutex> lock(poolMutex);
        if (!pool || pool->participants() != workers) {
            pool.reset();
            pool = std::make_unique<WorkerPool>(workers);
        }
        // Several chunks per worker even out blocks of uneven cost.
        job.chunk = std::max<std::uint64_t>(1, job.blocks / (std::uint64_t(workers) * 8));
        pool->run(job);
    }
    return job.failed.load() ? cudaErrorLaunchFailure : cudaSuccess;
}

}  // namespace simdevice
