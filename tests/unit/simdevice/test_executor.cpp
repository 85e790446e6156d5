// Kernel execution: thread coordinates, barriers and fibers, shared memory,
// block-structured kernels, determinism, failures inside kernels, atomics.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_launch_support.h"

using launch_support::launch;
using launch_support::useWorkers;

namespace {

// ---- kernels ---------------------------------------------------------------------

// Counts the runs of each block and notes whether any block ran on a thread
// other than the launching one.
__global__ void whereabouts_kernel(int* runs, const std::thread::id* caller, int* elsewhere)
{
    // Only x and y enter the block number, so the grid must have a z extent of 1, and runs needs
    // gridDim.x * gridDim.y zeroed counters.
    const unsigned block = blockIdx.x + gridDim.x * blockIdx.y;
    // One thread speaks for the whole block, so a count of 1 means one run however many threads
    // the block has.
    if (threadIdx.x == 0 && threadIdx.y == 0) {
        atomicAdd(&runs[block], 1);
        if (std::this_thread::get_id() != *caller)
            atomicExch(elsewhere, 1);
    }
}
ZELVAN_REGISTER_KERNEL(executortests, whereabouts_kernel);

// Records each thread's coordinates before and after a barrier (when asked).
__global__ void coordinates_kernel(bool withBarrier, unsigned* out)
{
    // x varies fastest, then y, then z. In the 2 x 3 x 2 grid of the test, block (1, 2, 1) is 1 +
    // 2 * (2 + 3 * 1) = 11.
    const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned threads = blockDim.x * blockDim.y * blockDim.z;
    const unsigned thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    // Two cells per thread, grouped by block. With 24 threads per block, thread 23 of block 11
    // gets cells 574 and 575, the last pair of the 576.
    unsigned* cell = out + 2 * (block * threads + thread);
    cell[0] = thread;
    if (withBarrier)
        __syncthreads();
    // Computed from threadIdx again instead of reusing the local: the local would stay right even
    // if another thread's coordinates were in place after the barrier.
    cell[1] = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
}
ZELVAN_REGISTER_KERNEL(executortests, coordinates_kernel);

// Tree reduction written the plain CUDA way, one partial sum per block.
__global__ void tree_sum_kernel(const double* d, int elems, double* result)
{
    // Bounds the block at 1024 threads, because each thread owns one slot.
    __shared__ double partial[1024];
    const unsigned t = threadIdx.x;
    double sum = 0.0;
    // Threads take elements in strides of the whole grid. With 3 blocks of 2 threads and 7
    // elements, thread 0 of block 0 adds d[0] and d[6], and thread 0 of block 1 adds d[2]. A
    // thread whose start is past the end keeps a sum of zero.
    for (int i = blockIdx.x * blockDim.x + t; i < elems; i += blockDim.x * gridDim.x)
        sum += d[i];
    partial[t] = sum;
    __syncthreads();
    // Each round folds the upper half of the live slots onto the lower half. For 4 threads, slots
    // 2 and 3 go into 0 and 1, then 1 into 0. blockDim.x must be a power of two: with 6 threads
    // the strides are 3 and 1, and slot 2 would be lost. One thread skips the loop.
    for (unsigned stride = blockDim.x / 2; stride > 0; stride /= 2) {
        if (t < stride)
            partial[t] += partial[t + stride];
        // The next round reads slots written in this one, so nobody may start it before the
        // writers are done. Threads that wrote nothing must still arrive here.
        __syncthreads();
    }
    if (t == 0)
        result[blockIdx.x] = partial[0];
}
ZELVAN_REGISTER_KERNEL(executortests, tree_sum_kernel);

// The same reduction as a block-structured kernel.
__global__ void block_sum_kernel(const double* d, int elems, double* result, int* calls)
{
    // The array has no size of its own. The launch has to reserve blockDim.x doubles for it.
    ZELVAN_DYNAMIC_SHARED(double, partial);
    // Stands outside the thread regions, so it counts once per block and not once per thread. It
    // is atomic because blocks on different workers share the counter.
    atomicAdd(calls, 1);
    ZELVAN_BLOCK_THREADS_BEGIN
    const unsigned t = threadIdx.x;
    // The slot itself is the accumulator here, so it must be cleared first. Starting from 0.0 and
    // adding in the same order as tree_sum_kernel is what allows a bitwise comparison of the two.
    partial[t] = 0.0;
    for (int i = blockIdx.x * blockDim.x + t; i < elems; i += blockDim.x * gridDim.x)
        partial[t] += d[i];
    ZELVAN_BLOCK_THREADS_END
    __syncthreads();
    for (unsigned stride = blockDim.x / 2; stride > 0; stride /= 2) {
        // Within a round the slots read, from stride upwards, are never the slots written, below
        // stride, so the order in which the threads of a region run does not matter.
        ZELVAN_BLOCK_THREADS_BEGIN
        if (threadIdx.x < stride)
            partial[threadIdx.x] += partial[threadIdx.x + stride];
        ZELVAN_BLOCK_THREADS_END
        __syncthreads();
    }
    ZELVAN_BLOCK_THREADS_BEGIN
    if (threadIdx.x == 0)
        result[blockIdx.x] = partial[0];
    ZELVAN_BLOCK_THREADS_END
}
ZELVAN_REGISTER_BLOCK_KERNEL(executortests, block_sum_kernel);

// Threads leave at different points; the others keep exchanging values
// through shared memory across three barriers.
__global__ void early_exit_kernel(unsigned leaveMask, int* out)
{
    __shared__ int values[64];
    const unsigned t = threadIdx.x;
    const unsigned n = blockDim.x;
    // Three ints per thread. What a thread does not reach before leaving keeps the caller's fill
    // value, and the test reads that as the trace of where it left.
    int* mine = out + 3 * (blockIdx.x * n + t);
    if (leaveMask & 1u << (t % 32) && t % 3 == 0)
        return;  // gone before the first barrier
    values[t] = static_cast<int>(t);
    __syncthreads();
    mine[0] = values[(t + 1) % n];
    // Holds back the overwrite of values further down until the neighbours have read the first
    // round; without it mine[0] could pick up a 100 + t value.
    __syncthreads();
    if (t % 3 == 1)
        return;  // gone between barriers
    // Written only by threads still running, so the slot of a thread with t % 3 == 1 keeps its
    // first-round value.
    values[t] = static_cast<int>(100 + t);
    __syncthreads();
    mine[1] = values[(t + 2) % n];
    mine[2] = 1;
}
ZELVAN_REGISTER_KERNEL(executortests, early_exit_kernel);

// Every block publishes its index in static shared memory and reads it back
// after a barrier.
__global__ void shared_isolation_kernel(int* mismatches)
{
    // If two blocks running at once shared this variable, one would overwrite the other's index
    // and the threads would copy the wrong owner.
    __shared__ unsigned owner;
    __shared__ unsigned seen[128];
    if (threadIdx.x == 0)
        owner = blockIdx.x;
    __syncthreads();
    seen[threadIdx.x] = owner;
    // The check below reads the next thread's slot, so that thread must have filled it first.
    __syncthreads();
    if (seen[(threadIdx.x + 1) % blockDim.x] != blockIdx.x)
        atomicAdd(mismatches, 1);
}
ZELVAN_REGISTER_KERNEL(executortests, shared_isolation_kernel);

// Reverses each block's slice through dynamic shared memory.
__global__ void reverse_kernel(const double* in, double* out, int perThread)
{
    ZELVAN_DYNAMIC_SHARED(double, scratch);
    const unsigned t = threadIdx.x;
    const unsigned n = blockDim.x;
    // First element of this block's slice; each block reads and writes only its own n * perThread
    // elements.
    const int base = blockIdx.x * n * perThread;
    for (int k = 0; k < perThread; ++k)
        scratch[t * perThread + k] = in[base + t * perThread + k];
    // A thread reads what its mirror thread n - 1 - t stored, so the whole slice has to be in
    // scratch before the first read.
    __syncthreads();
    for (int k = 0; k < perThread; ++k)
        out[base + t * perThread + k] = scratch[(n - 1 - t) * perThread + (perThread - 1 - k)];
}
ZELVAN_REGISTER_KERNEL(executortests, reverse_kernel);

// Guards alive over all kernel threads. Atomic because blocks on several workers construct and
// destroy them at the same time.
std::atomic<int> liveGuards{0};

// Counts itself in and out, so a kernel stack that is dropped without running its destructors
// leaves liveGuards above zero. Copying is deleted because a copy would be destroyed without
// having been counted.
struct Guard {
    Guard() { ++liveGuards; }
    ~Guard() { --liveGuards; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// Passed to the kernel as a plain int; selects the point at which the chosen thread fails.
enum Fault { throwBeforeBarrier = 0, throwAfterBarrier = 1, trapAfterBarrier = 2 };

// Thread `who` of block `where` fails; every thread holds a guard and some
// heap memory on its stack across the barriers.
__global__ void failing_kernel(int where, int who, int fault, int* finished)
{
    Guard guard;
    std::vector<int> heap(16, 1);
    // The indices are compared as signed ints, so -1 for where and who picks no thread and the
    // kernel runs through.
    const bool me = static_cast<int>(blockIdx.x) == where && static_cast<int>(threadIdx.x) == who;
    if (me && fault == throwBeforeBarrier)
        throw std::runtime_error("kernel failure");
    __syncthreads();
    if (me && fault == throwAfterBarrier)
        throw std::runtime_error("kernel failure");
    if (me && fault == trapAfterBarrier)
        __trap();
    __syncthreads();
    // heap[0] is 1, so this counts the thread, and it reads memory that has to have survived both
    // barriers.
    atomicAdd(finished, heap[0]);
}
ZELVAN_REGISTER_KERNEL(executortests, failing_kernel);

// Each field is the target of one operation in atomics_kernel, with the int, unsigned and double
// forms kept apart.
struct Totals {
    int count;
    unsigned unsignedCount;
    double sum;
    int largest;
    int smallest;
    unsigned largestUnsigned;
    // 0 is free and 1 is held. It must start at 0, or every thread spins forever.
    int lock;
    int guarded;
    int exchanged;
};

__global__ void atomics_kernel(Totals* totals)
{
    const int id = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    atomicAdd(&totals->count, 1);
    atomicAdd(&totals->unsignedCount, 2u);
    // 0.5 and its multiples up to the total are exact in a double, so the sum is the same in any
    // order of threads.
    atomicAdd(&totals->sum, 0.5);
    atomicMax(&totals->largest, id);
    atomicMin(&totals->smallest, -id);
    atomicMax(&totals->largestUnsigned, static_cast<unsigned>(id) * 3u);
    // A spin lock built from atomicCAS guards a plain increment.
    while (atomicCAS(&totals->lock, 0, 1) != 0) {
    }
    // A plain read and write: two threads inside the lock at once could lose an increment. No
    // barrier may be placed while the lock is held, since the other threads of the block would
    // spin and never reach it.
    totals->guarded += 1;
    atomicExch(&totals->lock, 0);
    // The last thread to get here wins, so the test can only ask for some valid id.
    atomicExch(&totals->exchanged, id);
}
ZELVAN_REGISTER_KERNEL(executortests, atomics_kernel);

class ExecutorTest : public ::testing::Test {
protected:
    void SetUp() override { useWorkers(8); }
    void TearDown() override { simdevice::test::reset(); }
};

// The fixed seed repeats the same values in [-1, 1). Fractions like these round differently when
// added in another order, which gives the bitwise comparisons their force.
std::vector<double> randomValues(int n, unsigned seed)
{
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> values(static_cast<std::size_t>(n));
    for (double& v : values)
        v = value(generator);
    return values;
}

// ---- tests -----------------------------------------------------------------------

TEST_F(ExecutorTest, ThreadCoordinatesAreSetAndRestoredAcrossBarriers)
{
    const dim3 grid(2, 3, 2);
    const dim3 block(4, 3, 2);
    const unsigned total = 12 * 24;
    for (bool withBarrier : {false, true}) {
        // 9999 cannot be a thread number, which run from 0 to 23, so a cell that was never written
        // shows up.
        std::vector<unsigned> out(2 * total, 9999);
        ASSERT_EQ(cudaSuccess, launch(coordinates_kernel, grid, block, 0, withBarrier, out.data()));
        for (unsigned i = 0; i < total; ++i) {
            ASSERT_EQ(i % 24, out[2 * i]) << "cell " << i;
            ASSERT_EQ(i % 24, out[2 * i + 1]) << "cell " << i << " after the barrier";
        }
    }
}

TEST_F(ExecutorTest, BarrierReductionMatchesSequentialSum)
{
    struct Case {
        unsigned block;
        unsigned grid;
        int elems;
    };
    // The cases cover no reduction round at all (1 thread), grids that do not divide the element
    // count, a block that fills partial completely (1024), and exactly one element per thread (256
    // * 40 = 10240).
    for (const Case c : {Case{1, 1, 5}, Case{2, 3, 7}, Case{64, 4, 1000}, Case{1024, 3, 5000}, Case{256, 40, 10240}}) {
        // Small integers: every order of addition gives the exact same sum.
        std::vector<double> d(static_cast<std::size_t>(c.elems));
        std::iota(d.begin(), d.end(), 1.0);
        std::vector<double> partial(c.grid, -1.0);
        ASSERT_EQ(cudaSuccess, launch(tree_sum_kernel, dim3(c.grid), dim3(c.block), 0, d.data(), c.elems, partial.data()));
        const double total = std::accumulate(partial.begin(), partial.end(), 0.0);
        EXPECT_EQ(std::accumulate(d.begin(), d.end(), 0.0), total) << "block " << c.block << " grid " << c.grid;
    }
}

TEST_F(ExecutorTest, ThreadsThatReturnEarlyDoNotHoldUpBarriers)
{
    const unsigned n = 64;
    const unsigned blocks = 20;
    // No early leavers; all leavers among t % 3 == 0 (thread 0 included);
    // a sparse pattern that keeps the last thread.
    for (unsigned mask : {0u, 0xffffffffu, 0x00010008u}) {
        std::vector<int> out(3 * n * blocks, -7);
        ASSERT_EQ(cudaSuccess, launch(early_exit_kernel, dim3(blocks), dim3(n), 0, mask, out.data()));
        // Must stay the same condition as the first return in early_exit_kernel. For mask
        // 0x00010008 it picks threads 3 and 48: bits 3 and 16 also match 35 and 16, but those are
        // not multiples of 3.
        auto leftFirst = [&](unsigned t) { return (mask & 1u << (t % 32)) && t % 3 == 0; };
        for (unsigned b = 0; b < blocks; ++b) {
            for (unsigned t = 0; t < n; ++t) {
                const int* cell = &out[3 * (b * n + t)];
                if (leftFirst(t)) {
                    EXPECT_EQ(-7, cell[0]);
                    continue;
                }
                const unsigned right = (t + 1) % n;
                // A neighbour that left first never stored its value, so what was read from its
                // slot is undefined and goes unchecked.
                if (!leftFirst(right)) {
                    EXPECT_EQ(static_cast<int>(right), cell[0]) << "mask " << mask << " thread " << t;
                }
                if (t % 3 == 1) {
                    EXPECT_EQ(-7, cell[2]);
                    continue;
                }
                const unsigned across = (t + 2) % n;
                // Slots of threads gone between the barriers still hold the first-round value, so
                // they are left out too. Thread 0 reads slot 2 and expects 102; thread 2 reads
                // slot 4, which is skipped.
                if (!leftFirst(across) && across % 3 != 1) {
                    EXPECT_EQ(static_cast<int>(100 + across), cell[1]) << "mask " << mask << " thread " << t;
                }
                EXPECT_EQ(1, cell[2]);
            }
        }
    }
}

TEST_F(ExecutorTest, StaticSharedMemoryBelongsToOneBlock)
{
    int mismatches = 0;
    ASSERT_EQ(cudaSuccess, launch(shared_isolation_kernel, dim3(2000), dim3(128), 0, &mismatches));
    EXPECT_EQ(0, mismatches);
}

TEST_F(ExecutorTest, DynamicSharedMemoryIsSizedAtLaunch)
{
    // A small launch first, then one that needs the whole 48 KiB.
    for (int perThread : {1, 6}) {
        const unsigned n = 1024;
        const unsigned blocks = 9;
        const int elems = static_cast<int>(n * blocks) * perThread;
        const std::vector<double> in = randomValues(elems, 7);
        std::vector<double> out(in.size(), 0.0);
        // 1024 * 1 * 8 is 8 KiB for the first launch, and 1024 * 6 * 8 = 49152 bytes is the full
        // 48 KiB for the second.
        const std::size_t shared = n * static_cast<std::size_t>(perThread) * sizeof(double);
        ASSERT_EQ(cudaSuccess, launch(reverse_kernel, dim3(blocks), dim3(n), shared, in.data(), out.data(), perThread));
        const std::size_t slice = n * static_cast<std::size_t>(perThread);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Integer division rounds down to the start of the slice. With slices of 1024, element
            // 1030 starts at 1024 and must equal in[2041].
            const std::size_t start = i / slice * slice;
            ASSERT_EQ(in[start + slice - 1 - (i - start)], out[i]) << "element " << i;
        }
    }
}

TEST_F(ExecutorTest, BlockKernelRunsOncePerBlockAndMatchesBarrierKernel)
{
    const int elems = 300000;
    const std::vector<double> d = randomValues(elems, 11);
    const unsigned blocks = 37;
    std::vector<double> fromBlocks(blocks, 0.0);
    std::vector<double> fromThreads(blocks, 0.0);
    int calls = 0;
    ASSERT_EQ(cudaSuccess, launch(block_sum_kernel, dim3(blocks), dim3(512), 512 * sizeof(double), d.data(), elems,
                                  fromBlocks.data(), &calls));
    ASSERT_EQ(cudaSuccess, launch(tree_sum_kernel, dim3(blocks), dim3(512), 0, d.data(), elems, fromThreads.data()));
    // 37, where a body run once per thread would have given 37 * 512.
    EXPECT_EQ(static_cast<int>(blocks), calls);
    // Same order of additions, so the same bits.
    EXPECT_EQ(0, std::memcmp(fromBlocks.data(), fromThreads.data(), blocks * sizeof(double)));
}

TEST_F(ExecutorTest, ResultsDoNotDependOnTheWorkerCount)
{
    const int elems = 1 << 20;
    const std::vector<double> d = randomValues(elems, 3);
    const unsigned blocks = 96;
    std::vector<std::vector<double>> results;
    for (int workers : {1, 2, 8}) {
        useWorkers(workers);
        std::vector<double> partial(blocks, 0.0);
        std::vector<double> blockPartial(blocks, 0.0);
        int calls = 0;
        ASSERT_EQ(cudaSuccess, launch(tree_sum_kernel, dim3(blocks), dim3(256), 0, d.data(), elems, partial.data()));
        ASSERT_EQ(cudaSuccess, launch(block_sum_kernel, dim3(blocks), dim3(256), 256 * sizeof(double), d.data(), elems,
                                      blockPartial.data(), &calls));
        // Both kernels' sums go into one vector of 192 doubles, so a single memcmp per worker
        // count covers the two of them.
        partial.insert(partial.end(), blockPartial.begin(), blockPartial.end());
        results.push_back(partial);
    }
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(0, std::memcmp(results[0].data(), results[i].data(), results[0].size() * sizeof(double)));
}

// Every grid runs each block exactly once, in long series of launches of
// every size (helpers woken, spinning or asleep, the pool rebuilt when the
// count changes); a single block, and any grid with one worker, stays on the
// calling thread. (Whether a small grid of several blocks is shared depends
// on how long its blocks are measured to take, so on the machine's load.)
TEST_F(ExecutorTest, SmallGridsStayOnTheCallerAndEveryBlockRunsOnce)
{
    const std::thread::id caller = std::this_thread::get_id();
    struct Shape {
        unsigned blocksX, blocksY, threads;
        // True where the grid must stay on the launching thread whatever the worker count, which
        // holds for the single block.
        bool inline_;
    };
    const Shape shapes[] = {{1, 1, 1024, true},   {10, 1, 1024, false}, {16, 1, 1024, false}, {4, 4, 512, false},
                            {40, 1, 1024, false}, {300, 3, 128, false}, {2000, 1, 64, false}};
    for (int workers : {1, 2, 3, 8}) {
        useWorkers(workers);
        for (int round = 0; round < 25; ++round) {
            for (const Shape& shape : shapes) {
                SCOPED_TRACE(testing::Message() << workers << " workers, " << shape.blocksX << " x " << shape.blocksY
                                                << " blocks of " << shape.threads);
                std::vector<int> runs(shape.blocksX * shape.blocksY, 0);
                int elsewhere = 0;
                ASSERT_EQ(cudaSuccess, launch(whereabouts_kernel, dim3(shape.blocksX, shape.blocksY),
                                              dim3(shape.threads), 0, runs.data(), &caller, &elsewhere));
                // A skipped block leaves 0 and a repeated one gives 2 or more; both fail here.
                ASSERT_EQ(std::vector<int>(runs.size(), 1), runs);
                if (shape.inline_ || workers == 1) {
                    ASSERT_EQ(0, elsewhere);
                }
            }
        }
    }
}

TEST_F(ExecutorTest, ExceptionInKernelIsALaunchFailureAndUnwindsEveryThread)
{
    struct Case {
        int where;
        int who;
        int fault;
    };
    // Thread 0 keeps the native stack once it meets the first barrier; thread 5
    // is a fiber; a throw before any barrier happens in the plain loop.
    for (const Case c : {Case{3, 0, throwAfterBarrier}, Case{3, 5, throwAfterBarrier}, Case{0, 63, throwAfterBarrier},
                         Case{7, 5, throwBeforeBarrier}, Case{2, 9, trapAfterBarrier}}) {
        int finished = 0;
        EXPECT_EQ(cudaErrorLaunchFailure, launch(failing_kernel, dim3(64), dim3(64), 0, c.where, c.who, c.fault, &finished));
        // Threads suspended at a barrier when another one fails have to be unwound as well, or
        // their guards would still be counted.
        EXPECT_EQ(0, liveGuards.load()) << "thread " << c.who << " fault " << c.fault;
        // At least the failing thread never reaches the final count. How many others do depends on
        // the blocks that ran, so no exact number is expected.
        EXPECT_LT(finished, 64 * 64);
        // Pending until read, then gone.
        EXPECT_EQ(cudaErrorLaunchFailure, cudaGetLastError());
        EXPECT_EQ(cudaSuccess, cudaGetLastError());
    }
    // The executor is intact afterwards.
    int finished = 0;
    // No thread matches -1, so the fault argument of 0 has no effect and each of the 4096 threads
    // counts itself.
    ASSERT_EQ(cudaSuccess, launch(failing_kernel, dim3(64), dim3(64), 0, -1, -1, 0, &finished));
    EXPECT_EQ(64 * 64, finished);
    EXPECT_EQ(0, liveGuards.load());
}

TEST_F(ExecutorTest, AtomicsFromManyBlocksCombine)
{
    Totals totals{};
    // Above every -id, which are at most 0, so the value changes even with the first atomicMin.
    totals.smallest = 1;
    const unsigned blocks = 300;
    const unsigned threads = 128;
    ASSERT_EQ(cudaSuccess, launch(atomics_kernel, dim3(blocks), dim3(threads), 0, &totals));
    // 300 * 128 = 38400 threads with ids 0 to 38399, from which the totals below follow, such as
    // 76800 for unsignedCount and 19200 for sum.
    const int n = static_cast<int>(blocks * threads);
    EXPECT_EQ(n, totals.count);
    EXPECT_EQ(2u * n, totals.unsignedCount);
    EXPECT_EQ(0.5 * n, totals.sum);
    EXPECT_EQ(n - 1, totals.largest);
    EXPECT_EQ(-(n - 1), totals.smallest);
    EXPECT_EQ(3u * (n - 1), totals.largestUnsigned);
    EXPECT_EQ(n, totals.guarded);
    EXPECT_EQ(0, totals.lock);
    EXPECT_GE(totals.exchanged, 0);
    EXPECT_LT(totals.exchanged, n);
}

TEST(DeviceConversions, DoubleToIntTruncatesAndSaturates)
{
    struct Case {
        double value;
        int expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut toward zero before the range matters: 2147483647.9 becomes 2147483647 and
    // -2147483648.9 becomes INT_MIN without saturating. From 2147483648.0 up and -2147483649.0
    // down the result sticks at the limit, and NaN gives 0.
    for (const Case c : {Case{2.7, 2}, Case{-2.7, -2}, Case{-0.5, 0}, Case{2147483647.9, 2147483647},
                         Case{2147483648.0, INT_MAX}, Case{-2147483648.9, INT_MIN}, Case{-2147483649.0, INT_MIN},
                         Case{inf, INT_MAX}, Case{-inf, INT_MIN}, Case{std::nan(""), 0}})
        EXPECT_EQ(c.expected, __double2int_rz(c.value)) << c.value;
}

}  // namespace
