// interruptLaunch(): a user kernel that never ends fails its launch with the
// watchdog's status in every mode it runs in, on one worker and on several,
// and the device goes on; the toolbox's kernels stop between blocks.
#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "executor.h"
#include "executor_block.h"
#include "modules.h"
#include "registry.h"
#include "simdevice/cuda_driver.h"
#include "simdevice/interrupt.h"
#include "simdevice/test_api.h"
#include "test_launch_support.h"

namespace {

unsigned loadCount(const unsigned* counter)
{
    return __atomic_load_n(counter, __ATOMIC_ACQUIRE);
}

// Interrupts the launch once, from a thread of its own, as soon as `expected`
// blocks run; ends the process if the launch has not returned a minute
// later, so that a launch the interrupt missed fails the test instead of
// hanging the suite.
class Interrupter {
public:
    Interrupter(const unsigned* started, unsigned expected)
        : thread_([this, started, expected] { run(started, expected); })
    {
    }
    ~Interrupter()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            returned_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

    // Whether the interrupt was sent (false: the blocks never all ran).
    bool sent() const { return sent_.load(); }

private:
    void run(const unsigned* started, unsigned expected)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!returned_ && loadCount(started) < expected) {
            if (changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                                 std::chrono::milliseconds(1))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= deadline)
                break;
        }
        if (returned_)
            return;
        if (loadCount(started) >= expected) {
            simdevice::interruptLaunch();
            sent_ = true;
        }
        if (!changed_.wait_until(lock, deadline, [this] { return returned_; })) {
            // Standard error may be captured by the test.
            std::printf("the launch did not end: %u of %u blocks running, interrupt %s\n", loadCount(started),
                        expected, sent_ ? "sent" : "not sent");
            std::fflush(stdout);
            std::_Exit(1);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool returned_ = false;
    std::atomic<bool> sent_{false};
    std::thread thread_;
};

// What leaks show in: threads of the process and mappings (fiber stacks).
struct ProcessFootprint {
    std::size_t threads = 0;
    std::size_t mappings = 0;
    bool operator==(const ProcessFootprint& other) const
    {
        return threads == other.threads && mappings == other.mappings;
    }
};

ProcessFootprint footprint()
{
    ProcessFootprint f;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            f.threads += entry->d_name[0] != '.';
        closedir(tasks);
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        ++f.mappings;
    return f;
}

class InterruptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        launch_support::useWorkers(workers());
        ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
        ASSERT_EQ(cuCtxCreate(&context_, 0, 0), CUDA_SUCCESS);
        ASSERT_EQ(cuModuleLoad(&module_, ZELVAN_TEST_SPIN_MODULE), CUDA_SUCCESS);
        counters_ = reinterpret_cast<unsigned*>(deviceBytes(2 * sizeof(unsigned)));
    }
    void TearDown() override { simdevice::test::reset(); }

    virtual int workers() const { return kWorkers; }
    static constexpr int kWorkers = 4;

    CUdeviceptr deviceBytes(std::size_t bytes)
    {
        CUdeviceptr address = 0;
        EXPECT_EQ(cuMemAlloc(&address, bytes), CUDA_SUCCESS);
        if (address != 0)
            std::memset(reinterpret_cast<void*>(address), 0, bytes);  // the device's memory is the process's
        return address;
    }

    CUfunction function(const char* name)
    {
        CUfunction f = nullptr;
        EXPECT_EQ(cuModuleGetFunction(&f, module_, name), CUDA_SUCCESS);
        return f;
    }

    // Sets the two pointer parameters and the block shape.
    static void prepare(CUfunction f, unsigned* first, unsigned* second, int threads)
    {
        ASSERT_EQ(cuParamSetv(f, 0, &first, sizeof first), CUDA_SUCCESS);
        ASSERT_EQ(cuParamSetv(f, 8, &second, sizeof second), CUDA_SUCCESS);
        ASSERT_EQ(cuParamSetSize(f, 16), CUDA_SUCCESS);
        ASSERT_EQ(cuFuncSetBlockShape(f, threads, 1, 1), CUDA_SUCCESS);
    }

    void resetCounters()
    {
        __atomic_store_n(&counters_[0], 0u, __ATOMIC_RELEASE);
        __atomic_store_n(&counters_[1], 0u, __ATOMIC_RELEASE);
    }

    // Launches spinning kernel f over `blocks` blocks of 32 threads through
    // the driver and interrupts it once its first block has started; the
    // launch's status, what it printed, and whether the interrupt went out.
    struct Interrupted {
        CUresult status;
        std::string message;
        bool sent;
    };
    Interrupted launchAndInterrupt(CUfunction f, unsigned blocks)
    {
        prepare(f, &counters_[0], &counters_[1], 32);
        resetCounters();
        Interrupted result{CUDA_SUCCESS, std::string(), false};
        testing::internal::CaptureStderr();
        {
            const Interrupter interrupter(&counters_[0], 1);
            result.status = cuLaunchGrid(f, static_cast<int>(blocks), 1);
            result.sent = interrupter.sent();
        }
        result.message = testing::internal::GetCapturedStderr();
        return result;
    }

    // The launch after an interrupted one runs every thread.
    void expectNextLaunchRuns()
    {
        CUfunction count = function("count_threads");
        unsigned* counter = reinterpret_cast<unsigned*>(deviceBytes(sizeof(unsigned)));
        ASSERT_EQ(cuParamSetv(count, 0, &counter, sizeof counter), CUDA_SUCCESS);
        ASSERT_EQ(cuParamSetSize(count, 8), CUDA_SUCCESS);
        ASSERT_EQ(cuFuncSetBlockShape(count, 64, 1, 1), CUDA_SUCCESS);
        EXPECT_EQ(cuLaunchGrid(count, 40, 1), CUDA_SUCCESS);
        EXPECT_EQ(loadCount(counter), 40u * 64);
        EXPECT_EQ(cuMemFree(reinterpret_cast<CUdeviceptr>(counter)), CUDA_SUCCESS);
    }

    CUcontext context_ = nullptr;
    CUmodule module_ = nullptr;
    unsigned* counters_ = nullptr;  // blocks started, spins
};

const char* const kSpinningKernels[] = {"spin_loop", "spin_barriers", "spin_block", "spin_libc", "spin_stdio"};

// Whether another thread can take the lock of the module's stream: no
// interrupted thread left it held.
bool sinkIsFree()
{
    void* module = dlopen(ZELVAN_TEST_SPIN_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr)
        return false;
    auto sink = reinterpret_cast<FILE* (*)()>(dlsym(module, "spin_module_sink"));
    bool free = false;
    if (sink != nullptr && sink() != nullptr) {
        std::thread other([&] {
            if (ftrylockfile(sink()) == 0) {
                free = true;
                funlockfile(sink());
            }
        });
        other.join();
    }
    dlclose(module);
    return free;
}

TEST_F(InterruptTest, AUserKernelThatNeverEndsFailsWithTheWatchdogStatusInEveryMode)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer no thread jumps out of a kernel: interrupts stop between blocks only";
#endif
    // An interrupt with nothing running is forgotten by the next launch.
    simdevice::interruptLaunch();
    expectNextLaunchRuns();

    ProcessFootprint after[3];
    for (int round = 0; round < 3; ++round) {
        for (const char* name : kSpinningKernels) {
            const std::string label = std::string(name) + " round " + std::to_string(round);
            // Through the driver: the first block spins on the calling thread.
            CUfunction f = function(name);
            const Interrupted launch = launchAndInterrupt(f, 8);
            EXPECT_TRUE(launch.sent) << label;
            EXPECT_EQ(launch.status, CUDA_ERROR_LAUNCH_TIMEOUT) << label;
            EXPECT_NE(launch.message.find(std::string("simdevice: kernel ") + name +
                                          " was interrupted in block (0, 0, 0)"),
                      std::string::npos)
                << label << ": " << launch.message;
            EXPECT_GT(loadCount(&counters_[1]), 0u) << label;
            EXPECT_TRUE(sinkIsFree()) << label;
            expectNextLaunchRuns();

            // A grid shared among all workers, each of which spins in a block.
            const simdevice::FunctionState* state = simdevice::findFunction(f);
            ASSERT_NE(state, nullptr);
            resetCounters();
            const unsigned long notes = simdevice::blockFaultCount();
            cudaError_t shared = cudaSuccess;
            {
                const Interrupter interrupter(&counters_[0], kWorkers);
                shared = simdevice::executeShared(state->kernel->thunk, state->kernel->mode, state->parameters,
                                                  simdevice::LaunchShape{dim3(64), dim3(32), 0}, 1,
                                                  simdevice::KernelFaults::failLaunch);
                EXPECT_TRUE(interrupter.sent()) << label << ": " << loadCount(&counters_[0]) << " blocks ran";
            }
            EXPECT_EQ(shared, cudaErrorLaunchFailure) << label;
            simdevice::BlockFaultNote note{};
            ASSERT_TRUE(simdevice::blockFaultSince(notes, &note)) << label;
            EXPECT_EQ(note.kind, simdevice::BlockFault::interrupted) << label;
            EXPECT_EQ(loadCount(&counters_[0]), static_cast<unsigned>(kWorkers)) << label << ": no block starts after";
            EXPECT_TRUE(sinkIsFree()) << label;
            expectNextLaunchRuns();
        }
        after[round] = footprint();
    }
    // The first round makes the fiber stacks and the workers' timers; the
    // rounds after it add nothing.
    EXPECT_EQ(after[1].threads, after[2].threads);
    EXPECT_EQ(after[1].mappings, after[2].mappings);
}

class InterruptOneWorkerTest : public InterruptTest {
protected:
    int workers() const override { return 1; }
};

TEST_F(InterruptOneWorkerTest, EveryModeEnds)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer no thread jumps out of a kernel: interrupts stop between blocks only";
#endif
    for (const char* name : kSpinningKernels) {
        const Interrupted launch = launchAndInterrupt(function(name), 64);
        EXPECT_EQ(launch.status, CUDA_ERROR_LAUNCH_TIMEOUT) << name;
        EXPECT_EQ(loadCount(&counters_[0]), 1u) << name;
        expectNextLaunchRuns();
    }
}

// A kernel of the toolbox's own (not a module's): its blocks end, once
// released.
std::atomic<bool> released{false};

__global__ void held_kernel(unsigned* started)
{
    if (threadIdx.x == 0) {
        atomicAdd(started, 1u);
        while (!released.load())
            std::this_thread::yield();
    }
}
ZELVAN_REGISTER_KERNEL(interrupttest, held_kernel);

TEST_F(InterruptTest, TheToolboxsKernelsStopBetweenBlocksAndTheDevicesOwnWorkGoesOn)
{
    const auto kernel = simdevice::findKernel(reinterpret_cast<const void*>(&held_kernel));
    ASSERT_TRUE(kernel);
    unsigned started = 0;
    unsigned* argument = &started;
    const auto* arguments = reinterpret_cast<const unsigned char*>(&argument);
    const simdevice::LaunchShape shape{dim3(64), dim3(4), 0};

    released = false;
    const unsigned long notes = simdevice::blockFaultCount();
    cudaError_t status = cudaSuccess;
    {
        // Every worker holds a block when the interrupt comes; then they end.
        std::thread release([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (loadCount(&started) < static_cast<unsigned>(kWorkers) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            simdevice::interruptLaunch();
            released = true;
        });
        status = simdevice::executeShared(kernel->thunk, kernel->mode, arguments, shape, 1,
                                          simdevice::KernelFaults::failLaunch);
        release.join();
    }
    EXPECT_EQ(status, cudaErrorLaunchFailure);
    EXPECT_EQ(loadCount(&started), static_cast<unsigned>(kWorkers)) << "blocks started after the interrupt";
    simdevice::BlockFaultNote note{};
    ASSERT_TRUE(simdevice::blockFaultSince(notes, &note));
    EXPECT_EQ(note.kind, simdevice::BlockFault::interrupted);
    EXPECT_EQ(note.address, nullptr);

    // The interrupt stays until the next launch of a kernel: the device's
    // own grids meanwhile run whole.
    started = 0;
    EXPECT_EQ(simdevice::executeShared(kernel->thunk, kernel->mode, arguments, shape, 1), cudaSuccess);
    EXPECT_EQ(started, 64u);
    started = 0;
    EXPECT_EQ(simdevice::executeShared(kernel->thunk, kernel->mode, arguments, shape, 1,
                                       simdevice::KernelFaults::failLaunch),
              cudaSuccess);
    EXPECT_EQ(started, 64u);
}

}  // namespace
