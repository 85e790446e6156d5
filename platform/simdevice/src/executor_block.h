// Runs the threads of one block on the calling worker thread.
#ifndef ZELVAN_SIMDEVICE_EXECUTOR_BLOCK_H
#define ZELVAN_SIMDEVICE_EXECUTOR_BLOCK_H

#include <cstddef>
#include <vector>

#include "fiber.h"
#include "memory_checks.h"
#include "simdevice/device_kernel.h"

namespace simdevice {

// Faults of a block that the executor finds itself (rather than a kernel
// throwing); the launch reports them with the kernel's name.
enum class BlockFault { stackOverflow, divergentBarrier, sharedOverrun };

struct BlockFaultNote {
    BlockFault kind;
    uint3 block;             // blockIdx of the failed block
    std::size_t stackBytes;  // fiber stack size, for stackOverflow
};

// Every note bumps a process-wide count; a launch reads the count before it
// runs and, if it failed, the latest note made since.
unsigned long blockFaultCount();
void noteBlockFault(const BlockFaultNote& note);
bool blockFaultSince(unsigned long count, BlockFaultNote* note);

// Fiber stack size of the device set in force (ZELVAN_SIM_DEVICES stack=).
std::size_t configuredStackBytes();

// Threads run as a plain loop until one of them reaches __syncthreads(); that
// thread keeps the native stack as its fiber, the threads after it get fibers
// of their own (threads before it have returned), and the block goes on
// round-robin from barrier to barrier. A kernel that meets no barrier never
// creates a fiber. Threads that have returned no longer take part in
// barriers; the others must all wait at the same __syncthreads() call, or
// the block fails. A fiber that overflows its stack fails the block too.
class BlockRunner {
public:
    explicit BlockRunner(StackPool& stacks) : stacks_(stacks) {}
    BlockRunner(const BlockRunner&) = delete;
    BlockRunner& operator=(const BlockRunner&) = delete;

    // Runs the current block (blockIdx, blockDim, gridDim already set). False
    // when a thread threw: the block is abandoned, every fiber unwound.
    bool run(KernelThunk thunk, KernelMode mode, const unsigned char* arguments, unsigned threadCount);

    // Dynamic shared memory of the launch; the buffer holds a guard zone more.
    void setDynamicSharedBytes(std::size_t bytes) { dynamicBytes_ = bytes; }

    // __syncthreads() of the thread now running; site tells the calls apart.
    void barrier(const void* site);

private:
    struct Slot {
        ExecutionContext context;
        uint3 index{0, 0, 0};  // threadIdx of this thread
        FiberStack stack;
        bool started = false;
        bool finished = false;
        bool waiting = false;
        unsigned waitGeneration = 0;
    };

    static void fiberMain();
    [[noreturn]] static void recoverFromOverflow();
    [[noreturn]] void divergent();
    void promote(unsigned thread);
    bool runnable(const Slot& slot) const;
    // Picks the next thread to run after the given one and prepares it: the
    // native context once every thread has finished.
    ExecutionContext& next(unsigned after);
    ExecutionContext& finish(unsigned thread);
    ExecutionContext& contextOf(unsigned thread);
    Slot& slot(unsigned thread) { return slots_[thread - nativeThread_]; }
    void drain();
    void armSharedChecks(KernelThunk thunk);
    // True when every guard zone is intact; puts the watched bytes back.
    bool finishSharedChecks();

    StackPool& stacks_;
    KernelThunk thunk_ = nullptr;
    KernelMode mode_ = KernelMode::threads;
    const unsigned char* arguments_ = nullptr;
    unsigned count_ = 0;
    ThreadRange* nativeRange_ = nullptr;

    bool promoted_ = false;
    bool failed_ = false;
    bool aborting_ = false;
    unsigned nativeThread_ = 0;  // the thread that kept the native stack
    unsigned current_ = 0;
    unsigned live_ = 0;
    unsigned arrived_ = 0;
    unsigned generation_ = 0;
    const void* barrierSite_ = nullptr;  // where the threads of this generation wait
    ExecutionContext native_;
    std::vector<Slot> slots_;
    std::size_t dynamicBytes_ = 0;
    unsigned char* dynamicZone_ = nullptr;          // checking mode only
    const std::vector<SharedWatch>* watches_ = nullptr;
    std::vector<unsigned char> snapshot_;
};

}  // namespace simdevice

#endif
