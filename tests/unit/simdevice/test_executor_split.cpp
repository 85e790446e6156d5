// Kernels registered as independent threads: the threads of a block shared
// among workers compute what they compute on one worker, each exactly once;
// a barrier in such a kernel fails the launch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "executor_split.h"
#include "test_launch_support.h"

using launch_support::launch;
using launch_support::useWorkers;

namespace {

struct ThreadRecord {
    double value;     // the thread's own sequence of roundings
    unsigned runs;    // how often the thread ran
    unsigned thread;  // linear threadIdx, as seen by the thread
    unsigned block;   // linear blockIdx
    unsigned shape;   // blockDim and gridDim folded together
    int elsewhere;    // ran on a thread other than the launching one
    std::size_t worker;  // the thread that ran it, hashed
};

// Each thread iterates a chaotic map from a seed of its coordinates; steps
// sets how heavy a thread is.
__global__ void line_work_kernel(int steps, ThreadRecord* records, const std::thread::id* caller)
{
    const unsigned thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    ThreadRecord& r = records[block * blockDim.x * blockDim.y * blockDim.z + thread];
    double v = 0.1 + 1e-3 * thread + 1e-7 * block;
    for (int k = 0; k < steps; ++k)
        v = 3.9 * v * (1.0 - v) + 1e-9 * std::sin(v * k);
    r.value = v;
    atomicAdd(&r.runs, 1u);
    r.thread = thread;
    r.block = block;
    r.shape = blockDim.x + 7 * blockDim.y + 31 * blockDim.z + 101 * gridDim.x + 1009 * gridDim.y + 10007 * gridDim.z;
    r.elsewhere = std::this_thread::get_id() != *caller ? 1 : 0;
    r.worker = std::hash<std::thread::id>()(std::this_thread::get_id());
}
ZELVAN_REGISTER_INDEPENDENT_KERNEL(splittests, line_work_kernel);

// A wrongly registered kernel: the threads of one block meet at a barrier.
__global__ void barrier_kernel(int steps, unsigned barrierThread, unsigned barrierBlock, double* out)
{
    const unsigned thread = threadIdx.x + blockDim.x * threadIdx.y;
    const unsigned block = blockIdx.x + gridDim.x * blockIdx.y;
    double v = 0.5;
    for (int k = 0; k < steps; ++k)
        v = 3.9 * v * (1.0 - v);
    if (thread == barrierThread && block == barrierBlock)
        __syncthreads();
    out[block * blockDim.x * blockDim.y + thread] = v;
}
ZELVAN_REGISTER_INDEPENDENT_KERNEL(splittests, barrier_kernel);

class ExecutorSplitTest : public ::testing::Test {
protected:
    void TearDown() override { simdevice::test::reset(); }

    static std::vector<ThreadRecord> run(dim3 grid, dim3 block, int steps)
    {
        const unsigned total = grid.x * grid.y * grid.z * block.x * block.y * block.z;
        std::vector<ThreadRecord> records(total);
        std::memset(records.data(), 0, total * sizeof(ThreadRecord));
        const std::thread::id caller = std::this_thread::get_id();
        EXPECT_EQ(cudaSuccess, launch(line_work_kernel, grid, block, 0, steps, records.data(), &caller));
        return records;
    }
};

// Blocks of a thread per line (one-dimensional along x or along y, as the
// spline passes launch them), a three-dimensional block, a grid of fewer
// blocks than workers, and light threads the calling thread keeps.
struct Shape {
    dim3 grid;
    dim3 block;
    int steps;
};
const Shape kShapes[] = {
    {dim3(1), dim3(1000), 400},      {dim3(1, 1), dim3(1, 777), 400}, {dim3(2, 1, 1), dim3(8, 8, 4), 400},
    {dim3(3), dim3(1024), 100},      {dim3(1), dim3(1024), 0},        {dim3(2), dim3(70), 3},
};

TEST_F(ExecutorSplitTest, SharedBlockGivesTheResultsOfOneWorker)
{
    for (const Shape& s : kShapes) {
        const unsigned threads = s.block.x * s.block.y * s.block.z;
        const unsigned shape = s.block.x + 7 * s.block.y + 31 * s.block.z + 101 * s.grid.x + 1009 * s.grid.y +
                               10007 * s.grid.z;
        useWorkers(1);
        const std::vector<ThreadRecord> alone = run(s.grid, s.block, s.steps);
        useWorkers(8);
        const std::vector<ThreadRecord> shared = run(s.grid, s.block, s.steps);
        ASSERT_EQ(alone.size(), shared.size());
        for (std::size_t i = 0; i < shared.size(); ++i) {
            const ThreadRecord& a = alone[i];
            const ThreadRecord& b = shared[i];
            ASSERT_EQ(1u, a.runs) << "thread " << i << " on one worker";
            ASSERT_EQ(1u, b.runs) << "thread " << i << " of " << s.block.x << "x" << s.block.y << "x" << s.block.z;
            ASSERT_EQ(0, std::memcmp(&a.value, &b.value, sizeof(double))) << "thread " << i;
            ASSERT_EQ(i % threads, b.thread) << "thread " << i;
            ASSERT_EQ(i / threads, b.block) << "thread " << i;
            ASSERT_EQ(shape, b.shape) << "thread " << i;
            ASSERT_EQ(0, a.elsewhere) << "one worker is the launching thread";
        }
    }
}

TEST_F(ExecutorSplitTest, HeavyThreadsOfOneBlockRunOnSeveralWorkers)
{
    useWorkers(8);
    // A few milliseconds of work per launch; the helpers join within
    // microseconds, so one launch of a few is enough even on a busy machine.
    bool shared = false;
    for (int attempt = 0; attempt < 5 && !shared; ++attempt) {
        const std::vector<ThreadRecord> records = run(dim3(1), dim3(1000), 1000);
        unsigned elsewhere = 0;
        for (const ThreadRecord& r : records)
            elsewhere += static_cast<unsigned>(r.elsewhere);
        EXPECT_LT(elsewhere, records.size()) << "the first threads are timed on the launching thread";
        shared = elsewhere > 0;
    }
    EXPECT_TRUE(shared);
}

// Consecutive threads of a line pass write consecutive doubles on every row:
// where one worker's threads end and another's begin, a multiple of 8
// threads keeps the two off each other's cache lines.
TEST_F(ExecutorSplitTest, WorkersTakeOverOnlyAtMultiplesOfEightThreads)
{
    const Shape shapes[] = {
        {dim3(1), dim3(1000), 1000}, {dim3(1, 1), dim3(1, 777), 1000}, {dim3(3), dim3(100), 3000}};
    useWorkers(4);
    for (const Shape& s : shapes) {
        unsigned handovers = 0;
        for (int attempt = 0; attempt < 5 && handovers == 0; ++attempt) {
            const std::vector<ThreadRecord> records = run(s.grid, s.block, s.steps);
            for (std::size_t i = 1; i < records.size(); ++i) {
                if (records[i].worker == records[i - 1].worker)
                    continue;
                ++handovers;
                EXPECT_EQ(0u, i % 8) << "thread " << i << " of " << s.grid.x << " x " << s.block.x << "x"
                                     << s.block.y;
            }
        }
        EXPECT_GT(handovers, 0u) << s.grid.x << " x " << s.block.x << "x" << s.block.y << " was not shared";
    }
}

// The rule that sizes the pieces: the rest of a launch runs on the calling
// thread (one piece of it all) when it is short or there is no one to share
// it with; otherwise in pieces of whole multiples of 8 threads, several of
// them, at most 8 per worker, each worth handing out.
TEST(SplitPieceThreads, ShortRestStaysOnTheCallerLongRestIsCutInAlignedPieces)
{
    struct Case {
        std::uint64_t rest;
        double nanosecondsPerThread;
        int workers;
        bool alone;
        const char* what;
    };
    const Case cases[] = {
        {92, 2000.0, 2, false, "a 100 x 100 spline's line pass on two workers (184 us)"},
        {92, 2000.0, 15, false, "the same on fifteen workers"},
        {92, 2000.0, 1, true, "one worker"},
        {56, 1000.0, 2, true, "56 us of work"},
        {1016, 50.0, 8, true, "light threads: 51 us"},
        {992, 20000.0, 15, false, "a 1000 x 1000 spline's line pass"},
        {1992, 40000.0, 2, false, "a 2000 x 2000 spline's line pass on two workers"},
        {100000, 10.0, 2, false, "a million nanoseconds of light threads"},
        {300, 1.0e7, 4, false, "threads heavier than a piece"},
    };
    for (const Case& c : cases) {
        const std::uint64_t piece = simdevice::splitPieceThreads(c.rest, c.nanosecondsPerThread, c.workers);
        if (c.alone) {
            EXPECT_EQ(c.rest, piece) << c.what;
            continue;
        }
        const std::uint64_t pieces = (c.rest + piece - 1) / piece;
        EXPECT_EQ(0u, piece % 8) << c.what << ": " << piece;
        EXPECT_GE(pieces, 2u) << c.what << ": " << piece;
        EXPECT_LE(pieces, 8u * c.workers) << c.what << ": " << piece;
        EXPECT_GE(static_cast<double>(piece) * c.nanosecondsPerThread, 10000.0) << c.what << ": " << piece;
    }
}

TEST_F(ExecutorSplitTest, BarrierFailsTheLaunchAndTheNextLaunchWorks)
{
    struct Case {
        int workers;
        dim3 grid;
        dim3 block;
        int steps;
        unsigned thread;
        unsigned inBlock;
        const char* where;
    };
    // On one worker (no sharing), in the timed first threads, in a shared
    // piece of the second block, and in the last thread of a light grid.
    const Case cases[] = {
        {1, dim3(1), dim3(256), 10, 100, 0, "block (0, 0, 0)"},
        {8, dim3(1), dim3(1000), 2000, 3, 0, "block (0, 0, 0)"},
        {8, dim3(2, 1), dim3(1, 600), 2000, 500, 1, "block (1, 0, 0)"},
        {8, dim3(1, 2), dim3(128), 0, 127, 1, "block (0, 1, 0)"},
    };
    for (const Case& c : cases) {
        useWorkers(c.workers);
        const unsigned total = c.grid.x * c.grid.y * c.block.x * c.block.y;
        std::vector<double> out(total, -1.0);
        testing::internal::CaptureStderr();
        const cudaError_t status =
            launch(barrier_kernel, c.grid, c.block, 0, c.steps, c.thread, c.inBlock, out.data());
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cudaErrorLaunchFailure, status) << c.where;
        EXPECT_NE(message.find("kernel barrier_kernel is registered as independent threads but reached "
                               "__syncthreads() in " +
                               std::string(c.where)),
                  std::string::npos)
            << message;
        EXPECT_EQ(cudaErrorLaunchFailure, cudaGetLastError());
        const std::size_t at = std::size_t(c.inBlock) * c.block.x * c.block.y + c.thread;
        EXPECT_EQ(-1.0, out[at]) << "the thread at the barrier went no further";

        // The same kernel without the barrier, then another one.
        ASSERT_EQ(cudaSuccess, launch(barrier_kernel, c.grid, c.block, 0, c.steps, total, 0u, out.data()));
        for (double v : out)
            ASSERT_NE(-1.0, v);
        const std::vector<ThreadRecord> records = run(c.grid, c.block, 10);
        for (const ThreadRecord& r : records)
            ASSERT_EQ(1u, r.runs);
    }
}

}  // namespace
