// Kernel mistakes and heavy kernels on the executor: a deep stack across a
// barrier, a stack overflow, threads waiting at different barriers. Each
// failure is a failed launch with one line on standard error, and the
// process, the executor and the next launch go on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "static_shared.h"
#include "test_launch_support.h"

using launch_support::launch;

namespace {

constexpr int kLocalDoubles = 96 * 1024 / sizeof(double);

// Keeps 96 KiB of locals across a barrier: legal on a GPU, which gives a
// thread up to 512 KiB.
__global__ void deep_stack_kernel(double* out)
{
    volatile double local[kLocalDoubles];
    const unsigned t = threadIdx.x;
    for (int i = 0; i < kLocalDoubles; ++i)
        local[i] = t + i;
    __syncthreads();
    double sum = 0.0;
    for (int i = 0; i < kLocalDoubles; i += 1024)
        sum += local[i];
    out[blockIdx.x * blockDim.x + t] = sum;
}
ZELVAN_REGISTER_KERNEL(executorfaults, deep_stack_kernel);

// A barrier inside a branch only the first half of the block takes: those
// threads wait at it while the second half waits at the next one.
__global__ void divergent_barrier_kernel(int* reached)
{
    if (threadIdx.x < blockDim.x / 2) {
        atomicAdd(reached + 1, 1);
        __syncthreads();
        atomicAdd(reached + 1, 1);
    }
    __syncthreads();
    atomicAdd(reached, 1);
}
ZELVAN_REGISTER_KERNEL(executorfaults, divergent_barrier_kernel);

// A barrier inside a loop: one call site, met once per iteration.
__global__ void looped_barrier_kernel(int rounds, int* reached)
{
    for (int r = 0; r < rounds; ++r)
        __syncthreads();
    atomicAdd(reached, 1);
}
ZELVAN_REGISTER_KERNEL(executorfaults, looped_barrier_kernel);

__global__ void null_write_kernel(int* target)
{
    __syncthreads();
    if (threadIdx.x == 1)
        *static_cast<volatile int*>(target) = 1;
}
ZELVAN_REGISTER_KERNEL(executorfaults, null_write_kernel);

// 64 KiB of static shared memory, above the 48 KiB of a block.
__global__ void oversized_shared_kernel(int* out)
{
    __shared__ double cache[8192];
    cache[threadIdx.x * 256] = threadIdx.x;
    __syncthreads();
    out[threadIdx.x] = static_cast<int>(cache[(threadIdx.x + 1) % blockDim.x * 256]);
}
ZELVAN_REGISTER_KERNEL(executorfaults, oversized_shared_kernel);

// 40 KiB in two static arrays, plus what the launch gives dynamically.
__global__ void mixed_shared_kernel(int* out)
{
    __shared__ double first[4096];
    __shared__ double second[1024];
    ZELVAN_DYNAMIC_SHARED(int, extra);
    first[threadIdx.x] = 1.0;
    second[threadIdx.x] = 2.0;
    extra[threadIdx.x] = 4;
    out[threadIdx.x] = static_cast<int>(first[threadIdx.x] + second[threadIdx.x]) + extra[threadIdx.x];
}
ZELVAN_REGISTER_KERNEL(executorfaults, mixed_shared_kernel);

double expectedSum(unsigned t)
{
    double sum = 0.0;
    for (int i = 0; i < kLocalDoubles; i += 1024)
        sum += t + i;
    return sum;
}

class ExecutorFaultTest : public ::testing::Test {
protected:
    void TearDown() override { simdevice::test::reset(); }

    static void useStack(std::size_t bytes)
    {
        simdevice::test::DeviceSet set;
        set.workerThreads = 4;
        set.fiberStackBytes = bytes;
        simdevice::test::configure(set);
    }

    // Small grids run on the calling thread, large ones on the worker pool.
    struct Grid {
        unsigned blocks;
        unsigned threads;
    };
    static constexpr Grid kGrids[] = {{8, 32}, {64, 256}};

    // Launches the deep kernel and checks every result.
    static void runDeepKernel(Grid g)
    {
        std::vector<double> out(g.blocks * g.threads, -1.0);
        ASSERT_EQ(cudaSuccess, launch(deep_stack_kernel, dim3(g.blocks), dim3(g.threads), 0, out.data()));
        for (unsigned i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], expectedSum(i % g.threads)) << "thread " << i;
    }
};

TEST_F(ExecutorFaultTest, DeepStackAcrossABarrierRunsOnTheDefaultStack)
{
    useStack(0);
    for (Grid g : kGrids)
        runDeepKernel(g);
}

TEST_F(ExecutorFaultTest, StackOverflowFailsTheLaunchAndTheProcessGoesOn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer owns SIGSEGV: a fiber stack overflow ends in its report";
#endif
    useStack(64 * 1024);
    // Twice each: a thread recovers from more than one overflow.
    for (Grid g : {kGrids[0], kGrids[1], kGrids[0], kGrids[1]}) {
        std::vector<double> out(g.blocks * g.threads, -1.0);
        testing::internal::CaptureStderr();
        const cudaError_t status = launch(deep_stack_kernel, dim3(g.blocks), dim3(g.threads), 0, out.data());
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cudaErrorLaunchFailure, status) << g.blocks << " blocks";
        EXPECT_NE(message.find("kernel deep_stack_kernel overflowed its 64 KiB stack"), std::string::npos) << message;
        EXPECT_EQ(cudaErrorLaunchFailure, cudaGetLastError());
    }
    // A larger stack through the device set, and the same kernel runs.
    useStack(256 * 1024);
    for (Grid g : kGrids)
        runDeepKernel(g);
}

TEST_F(ExecutorFaultTest, ThreadsAtDifferentBarriersFailTheLaunch)
{
    useStack(0);
    int counts[2] = {0, 0};
    int& reached = counts[0];
    testing::internal::CaptureStderr();
    EXPECT_EQ(cudaErrorLaunchFailure, launch(divergent_barrier_kernel, dim3(3), dim3(64), 0, &counts[0]));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("kernel divergent_barrier_kernel: the threads of block"), std::string::npos) << message;
    EXPECT_NE(message.find("wait at different __syncthreads() calls"), std::string::npos) << message;
    EXPECT_LT(reached, 3 * 64);
    EXPECT_EQ(cudaErrorLaunchFailure, cudaGetLastError());

    // One barrier met in a loop is one call site.
    reached = 0;
    EXPECT_EQ(cudaSuccess, launch(looped_barrier_kernel, dim3(3), dim3(64), 0, 5, &reached));
    EXPECT_EQ(3 * 64, reached);
}

TEST_F(ExecutorFaultTest, StaticSharedMemoryCountsAgainstTheBlockLimit)
{
    useStack(0);
    EXPECT_EQ(simdevice::staticSharedBytes(reinterpret_cast<const void*>(&oversized_shared_kernel)), 64u * 1024);
    EXPECT_EQ(simdevice::staticSharedBytes(reinterpret_cast<const void*>(&mixed_shared_kernel)), 40u * 1024);
    EXPECT_EQ(simdevice::staticSharedBytes(reinterpret_cast<const void*>(&deep_stack_kernel)), 0u);

    std::vector<int> out(32, -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cudaErrorInvalidConfiguration, launch(oversized_shared_kernel, dim3(1), dim3(32), 0, out.data()));
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("kernel oversized_shared_kernel needs 65536 bytes of static"), std::string::npos) << message;
    EXPECT_EQ(out[0], -1) << "a refused launch runs nothing";
    EXPECT_EQ(cudaErrorInvalidConfiguration, cudaGetLastError());

    // 40 KiB static + 8 KiB dynamic is the whole 48 KiB; one more int is not.
    EXPECT_EQ(cudaSuccess, launch(mixed_shared_kernel, dim3(2), dim3(32), 8 * 1024, out.data()));
    EXPECT_EQ(out[31], 7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cudaErrorInvalidConfiguration, launch(mixed_shared_kernel, dim3(2), dim3(32), 8 * 1024 + 4, out.data()));
    message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("40960 bytes of static and 8196 of dynamic"), std::string::npos) << message;
}

TEST_F(ExecutorFaultTest, OtherSegmentationFaultsStillEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            useStack(0);
            launch(null_write_kernel, dim3(1), dim3(4), 0, static_cast<int*>(nullptr));
        },
        "");
}

}  // namespace
