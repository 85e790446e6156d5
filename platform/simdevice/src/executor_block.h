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
// Three are signals raised by the kernel's code: a memory fault (SIGSEGV,
// SIGBUS), SIGFPE (an integer division by zero) and SIGILL; the last, an
// interrupt of the launch.
enum class BlockFault {
    stackOverflow,
    divergentBarrier,
    sharedOverrun,
    barrierInIndependent,
    illegalAddress,
    arithmeticFault,
    illegalInstruction,
    interrupted  // interruptLaunch(): address is where the kernel's thread was, or null between blocks
};

struct BlockFaultNote {
    BlockFault kind;
    uint3 block;                     // blockIdx of the failed block
    std::size_t stackBytes;          // fiber stack size, for stackOverflow
    const void* address = nullptr;   // what the signal names, for the signals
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
//
// The threads of a block form a ring in thread order. A barrier counts its
// arrivals and switches to the next thread of the ring: the threads that have
// arrived are always those just before the running one, so the next one has
// not arrived yet, and the last to arrive goes on past the barrier. So a
// barrier is a comparison of call sites, a count and one switch, and the
// order of the threads (and of their floating-point sums) is fixed. Hidden:
// its calls inside the library are direct ones.
class __attribute__((visibility("hidden"))) BlockRunner {
public:
    // Arms the recovery from kernel faults for the calling thread, which
    // runs every block of this runner.
    explicit BlockRunner(StackPool& stacks) : stacks_(stacks) { armFaultRecovery(&BlockRunner::recoverFromFault); }
    BlockRunner(const BlockRunner&) = delete;
    BlockRunner& operator=(const BlockRunner&) = delete;

    // Runs the current block (blockIdx, blockDim, gridDim already set). False
    // when a thread threw: the block is abandoned, every fiber unwound. With
    // recoverFaults, also when the kernel's code raised a fault signal: the
    // faulting thread's frames are abandoned, the others unwound.
    bool run(KernelThunk thunk, KernelMode mode, const unsigned char* arguments, unsigned threadCount,
             bool recoverFaults = false);

    // Dynamic shared memory of the launch; the buffer holds a guard zone more.
    // Set once per launch by every worker, which so also reads the configured
    // fiber stack size again before the launch's first barrier.
    void setDynamicSharedBytes(std::size_t bytes)
    {
        dynamicBytes_ = bytes;
        stackSizeRead_ = false;
    }

    // Where a __syncthreads() call is: its file and line, or for kernels
    // built against an earlier header its return address (line 0).
    struct BarrierSite {
        const void* where;
        unsigned line;
        bool operator!=(const BarrierSite& other) const { return where != other.where || line != other.line; }
    };

    // __syncthreads() of the thread now running; site tells the calls apart,
    // index (null for kernels built against an earlier header) is the
    // kernel file's threadIdx, set for every thread resumed.
    inline void barrier(const BarrierSite& site, uint3* index);

private:
    // Thread nativeThread_ + i of the block; slot 0 keeps the native stack.
    struct Slot {
        ExecutionContext context;
        uint3 index{0, 0, 0};  // threadIdx of this thread
        unsigned next = 0;     // ring of the threads that have not finished
        unsigned previous = 0;
        bool started = false;  // has run in this block
        bool finished = false;
        bool parked = false;   // its fiber waits for a thread of a later block
    };

    static void fiberMain(void* runner);
    [[noreturn]] static void recoverFromFault(const KernelFault& fault);
    bool callGuarded(ThreadRange& range, KernelFault* fault);
    [[noreturn]] void divergent();
    [[noreturn]] void refuseBarrier();
    void promote(unsigned thread);
    // Makes slot i the running thread (a fiber is laid out on its first turn).
    ExecutionContext& resume(unsigned i);
    // Takes slot i out of the ring; answers the context to switch to: the
    // next thread, or the native context once every thread has finished.
    ExecutionContext& finish(unsigned i);
    void unlink(unsigned i);
    void drain();
    void armSharedChecks(KernelThunk thunk);
    // True when every guard zone is intact; puts the watched bytes back.
    bool finishSharedChecks();

    StackPool& stacks_;
    KernelThunk thunk_ = nullptr;
    KernelMode mode_ = KernelMode::threads;
    const unsigned char* arguments_ = nullptr;
    uint3* kernelThreadIdx_ = nullptr;  // the kernel file's threadIdx, from its barriers
    unsigned count_ = 0;
    ThreadRange* nativeRange_ = nullptr;

    bool promoted_ = false;
    bool failed_ = false;
    bool aborting_ = false;
    bool purged_ = false;        // threads never started dropped from the ring
    bool stackSizeRead_ = false;
    unsigned nativeThread_ = 0;  // the thread that kept the native stack
    unsigned current_ = 0;       // slot of the running thread
    unsigned live_ = 0;
    unsigned arrived_ = 0;
    BarrierSite barrierSite_{nullptr, 0};  // where the threads of this round wait
    std::vector<Slot> slots_;            // kept across blocks
    std::size_t dynamicBytes_ = 0;
    unsigned char* dynamicZone_ = nullptr;          // checking mode only
    const std::vector<SharedWatch>* watches_ = nullptr;
    std::vector<unsigned char> snapshot_;
};

}  // namespace simdevice

#endif
