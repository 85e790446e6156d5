// Kernel mistakes and heavy kernels on the executor: a deep stack across a
// barrier, a stack overflow, threads waiting at different barriers, stray
// accesses and divisions by zero. Each failure is a failed launch with one
// line on standard error, and the process, the executor and the next launch
// go on.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "executor.h"
#include "registry.h"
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

// How the thread numbered `where` in the grid goes wrong; every thread that
// gets past that point counts itself in done.
enum FaultHow { kRead, kWrite, kDivide, kIllegalInstruction, kNoFault };

__device__ void faultOrCount(int how, int where, int* target, int divisor, int* done)
{
    if (static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x) == where) {
        volatile int* stray = target;
        volatile int by = divisor;
        if (how == kRead)
            atomicAdd(done, *stray);
        else if (how == kWrite)
            *stray = 1;
        else if (how == kDivide)
            atomicAdd(done, 1000 / by);
        else if (how == kIllegalInstruction)
            __builtin_trap();  // ud2, what g++ makes of a division by a constant zero
    }
    atomicAdd(done, 1);
}

__global__ void fault_loop_kernel(int how, int where, int* target, int divisor, int* done)
{
    faultOrCount(how, where, target, divisor, done);
}
ZELVAN_REGISTER_KERNEL(executorfaults, fault_loop_kernel);

// After a barrier every thread but the block's first runs on a fiber.
__global__ void fault_fiber_kernel(int how, int where, int* target, int divisor, int* done)
{
    __syncthreads();
    faultOrCount(how, where, target, divisor, done);
}
ZELVAN_REGISTER_KERNEL(executorfaults, fault_fiber_kernel);

__global__ void fault_block_kernel(int how, int where, int* target, int divisor, int* done)
{
    ZELVAN_BLOCK_THREADS_BEGIN
    faultOrCount(how, where, target, divisor, done);
    ZELVAN_BLOCK_THREADS_END
}
ZELVAN_REGISTER_BLOCK_KERNEL(executorfaults, fault_block_kernel);

__global__ void fault_independent_kernel(int how, int where, int* target, int divisor, int* done)
{
    faultOrCount(how, where, target, divisor, done);
}
ZELVAN_REGISTER_INDEPENDENT_KERNEL(executorfaults, fault_independent_kernel);

__global__ void raise_kernel(int signal)
{
    if (threadIdx.x == 1)
        raise(signal);
}
ZELVAN_REGISTER_KERNEL(executorfaults, raise_kernel);

// The thread that launches; its blocks are slow, so that the executor hands
// the rest of the grid to helpers, whose first threads write to target.
pthread_t launchingThread;

__global__ void helper_fault_kernel(int* target, int* done)
{
    if (threadIdx.x == 0) {
        if (pthread_equal(pthread_self(), launchingThread))
            usleep(1000);
        else if (target != nullptr)
            *static_cast<volatile int*>(target) = 1;
    }
    atomicAdd(done, 1);
}
ZELVAN_REGISTER_KERNEL(executorfaults, helper_fault_kernel);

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

// A page no access may touch: a far read or write of a kernel.
class NoAccessPage {
public:
    NoAccessPage()
        : page_(mmap(nullptr, size(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
    }
    ~NoAccessPage()
    {
        if (page_ != MAP_FAILED)
            munmap(page_, size());
    }
    NoAccessPage(const NoAccessPage&) = delete;
    NoAccessPage& operator=(const NoAccessPage&) = delete;
    int* address() const { return page_ == MAP_FAILED ? nullptr : static_cast<int*>(page_) + 100; }

private:
    static std::size_t size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
    void* page_;
};

using FaultKernel = void (*)(int, int, int*, int, int*);

// Killed by the signal; under AddressSanitizer, which reports it, ended by
// the sanitizer's exit.
std::function<bool(int)> endedBy(int signal)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)signal;
    return [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; };
#else
    return testing::KilledBySignal(signal);
#endif
}

TEST_F(ExecutorFaultTest, AKernelThatFaultsFailsItsLaunchInEveryMode)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer owns the fault signals";
#endif
    useStack(0);
    const NoAccessPage page;
    ASSERT_NE(page.address(), nullptr);
    struct Mode {
        const char* name;
        FaultKernel kernel;
        int where;  // the faulting thread
    };
    // Thread 0 of a block that met a barrier keeps the worker's own stack.
    const Mode modes[] = {{"fault_loop_kernel", fault_loop_kernel, 37},
                          {"fault_fiber_kernel", fault_fiber_kernel, 37},
                          {"fault_fiber_kernel", fault_fiber_kernel, 32},
                          {"fault_block_kernel", fault_block_kernel, 37},
                          {"fault_independent_kernel", fault_independent_kernel, 37}};
    struct How {
        FaultHow how;
        cudaError_t status;
        const char* message;
    };
    const How hows[] = {{kRead, cudaErrorIllegalAddress, "accessed an illegal address"},
                        {kWrite, cudaErrorIllegalAddress, "accessed an illegal address"},
                        {kDivide, cudaErrorLaunchFailure, "stopped on an arithmetic fault"},
                        {kIllegalInstruction, cudaErrorLaunchFailure, "stopped on an illegal instruction"}};
    const unsigned blocks = 8, threads = 32;
    for (const Mode& m : modes) {
        // Twice each: a thread recovers from more than one fault.
        for (int round = 0; round < 2; ++round) {
            for (const How& h : hows) {
                const std::string label = std::string(m.name) + " thread " + std::to_string(m.where) + " how " +
                                          std::to_string(h.how);
                int done = 0;
                testing::internal::CaptureStderr();
                const cudaError_t status =
                    launch(m.kernel, dim3(blocks), dim3(threads), 0, h.how, m.where, page.address(), 0, &done);
                const std::string message = testing::internal::GetCapturedStderr();
                EXPECT_EQ(h.status, status) << label;
                EXPECT_NE(message.find(std::string("kernel ") + m.name + " " + h.message), std::string::npos)
                    << label << ": " << message;
                EXPECT_NE(message.find("in block (1, 0, 0); the launch failed"), std::string::npos) << message;
                EXPECT_EQ(h.status, cudaGetLastError()) << label;
                EXPECT_LT(done, static_cast<int>(blocks * threads)) << label << ": the faulting thread does not go on";
            }
        }
        int done = 0;
        EXPECT_EQ(cudaSuccess,
                  launch(m.kernel, dim3(blocks), dim3(threads), 0, kNoFault, m.where, page.address(), 0, &done));
        EXPECT_EQ(static_cast<int>(blocks * threads), done) << m.name << ": the next launch runs every thread";
    }
}

TEST_F(ExecutorFaultTest, AFaultOnAHelperFailsTheLaunchAndThePoolGoesOn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer owns the fault signals";
#endif
    useStack(0);
    const NoAccessPage page;
    launchingThread = pthread_self();
    const unsigned blocks = 32, threads = 4;
    for (int round = 0; round < 3; ++round) {
        int done = 0;
        testing::internal::CaptureStderr();
        const cudaError_t status = launch(helper_fault_kernel, dim3(blocks), dim3(threads), 0, page.address(), &done);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cudaErrorIllegalAddress, status) << "round " << round;
        EXPECT_NE(message.find("kernel helper_fault_kernel accessed an illegal address ("), std::string::npos)
            << message;
        EXPECT_EQ(cudaErrorIllegalAddress, cudaGetLastError());
    }
    // The same pool runs a whole grid next.
    int done = 0;
    EXPECT_EQ(cudaSuccess, launch(helper_fault_kernel, dim3(blocks), dim3(threads), 0, static_cast<int*>(nullptr), &done));
    EXPECT_EQ(static_cast<int>(blocks * threads), done);
}

TEST_F(ExecutorFaultTest, FaultsOutsideKernelCodeStillEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The host, after the recovery has been armed by a launch.
    EXPECT_DEATH(
        {
            useStack(0);
            int done = 0;
            launch(fault_loop_kernel, dim3(1), dim3(4), 0, kNoFault, 0, static_cast<int*>(nullptr), 0, &done);
            *static_cast<volatile int*>(nullptr) = done;
        },
        "");
    // A signal sent rather than raised by an instruction, in a kernel too.
    EXPECT_EXIT(
        {
            useStack(0);
            int done = 0;
            launch(fault_loop_kernel, dim3(1), dim3(4), 0, kNoFault, 0, static_cast<int*>(nullptr), 0, &done);
            raise(SIGFPE);
        },
        endedBy(SIGFPE), "");
    EXPECT_EXIT(launch(raise_kernel, dim3(1), dim3(4), 0, SIGSEGV), endedBy(SIGSEGV), "");
    // The simulated device's own work through the executor, whose faults are
    // bugs of ours.
    EXPECT_DEATH(
        {
            useStack(0);
            const auto kernel = simdevice::findKernel(reinterpret_cast<const void*>(&fault_loop_kernel));
            struct {
                int how = kWrite;
                int where = 0;
                int* target = nullptr;
                int divisor = 0;
                int* done = nullptr;
            } arguments;
            simdevice::executeKernel(kernel->thunk, kernel->mode, reinterpret_cast<const unsigned char*>(&arguments),
                                     simdevice::LaunchShape{dim3(1), dim3(4), 0});
        },
        "");
}

}  // namespace
