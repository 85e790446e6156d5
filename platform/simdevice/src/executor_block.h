// Runs the threads of one block on the calling worker thread.
#ifndef ZELVAN_SIMDEVICE_EXECUTOR_BLOCK_H
#define ZELVAN_SIMDEVICE_EXECUTOR_BLOCK_H

#include <vector>

#include "fiber.h"
#include "simdevice/device_kernel.h"

namespace simdevice {

// Threads run as a plain loop until one of them reaches __syncthreads(); that
// thread keeps the native stack as its fiber, the threads after it get fibers
// of their own (threads before it have returned), and the block goes on
// round-robin from barrier to barrier. A kernel that meets no barrier never
// creates a fiber.
class BlockRunner {
public:
    explicit BlockRunner(StackPool& stacks) : stacks_(stacks) {}
    BlockRunner(const BlockRunner&) = delete;
    BlockRunner& operator=(const BlockRunner&) = delete;

    // Runs the current block (blockIdx, blockDim, gridDim already set). False
    // when a thread threw: the block is abandoned, every fiber unwound.
    bool run(KernelThunk thunk, KernelMode mode, const unsigned char* arguments, unsigned threadCount);

    // __syncthreads() of the thread now running.
    void barrier();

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
    void promote(unsigned thread);
    bool runnable(const Slot& slot) const;
    // Picks the next thread to run after the given one and prepares it: the
    // native context once every thread has finished.
    ExecutionContext& next(unsigned after);
    ExecutionContext& finish(unsigned thread);
    ExecutionContext& contextOf(unsigned thread);
    Slot& slot(unsigned thread) { return slots_[thread - nativeThread_]; }
    void drain();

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
    ExecutionContext native_;
    std::vector<Slot> slots_;
};

}  // namespace simdevice

#endif
