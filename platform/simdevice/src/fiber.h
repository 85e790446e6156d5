// Fibers for the threads of one block: stacks with a guard zone, kept per
// worker, and context switches (Boost.Context fcontext, annotated for
// AddressSanitizer in sanitizer builds only); a fiber that runs into its
// guard zone, or kernel code that faults, is turned into a call of a recovery
// function (or a jump to a recovery point) instead of a crash.
#ifndef ZELVAN_SIMDEVICE_FIBER_H
#define ZELVAN_SIMDEVICE_FIBER_H

#include <boost/context/detail/fcontext.hpp>

#include <setjmp.h>

#include <cstddef>
#include <vector>

namespace simdevice {

// One mmap'd stack: reserved, committed page by page as it is touched, with a
// PROT_NONE guard zone below it so that an overflow faults at once. The zone
// is larger than a page so that a frame that skips the first guard pages
// still lands in it (the executor's kernels are also built with stack-clash
// probes, which touch every page of a large frame in order).
class FiberStack {
public:
    FiberStack() = default;
    // topOffset moves the start of the stack below the top of the mapping
    // (which is larger by as much): stacks that all began at the same page
    // offset would compete for the same cache sets when a block switches
    // among hundreds of fibers.
    FiberStack(std::size_t usableBytes, std::size_t topOffset);
    ~FiberStack();
    FiberStack(FiberStack&& other) noexcept;
    FiberStack& operator=(FiberStack&& other) noexcept;
    FiberStack(const FiberStack&) = delete;
    FiberStack& operator=(const FiberStack&) = delete;

    bool empty() const { return mapping_ == nullptr; }
    // Usable range: [bottom(), bottom() + size()); stacks grow down from the top.
    void* bottom() const;
    std::size_t size() const { return usable_ - offset_; }
    void* top() const { return static_cast<char*>(bottom()) + size(); }
    // The guard zone: [guardLow(), bottom()).
    void* guardLow() const { return mapping_; }

    static std::size_t guardBytes();

private:
    void* mapping_ = nullptr;
    std::size_t usable_ = 0;  // mapped bytes above the guard zone
    std::size_t offset_ = 0;
};

// The stacks of one worker thread: fiber number i of every block runs on
// stack i, made on first use and kept across blocks and launches, so a block
// maps nothing and the stacks stay warm in the caches.
class StackPool {
public:
    explicit StackPool(std::size_t stackBytes = defaultStackBytes()) : stackBytes_(stackBytes) {}
    const FiberStack& stack(std::size_t i)
    {
        return i < stacks_.size() ? stacks_[i] : grow(i);
    }
    std::size_t stackBytes() const { return stackBytes_; }
    // Stacks of another size from now on; the kept ones of the old size go.
    // True when the size changed.
    bool resize(std::size_t stackBytes);

    // 512 KiB, the most a GPU gives a thread (1 MiB under AddressSanitizer,
    // whose frames are larger).
    static std::size_t defaultStackBytes();

private:
    const FiberStack& grow(std::size_t i);

    std::size_t stackBytes_;
    std::vector<FiberStack> stacks_;
};

// Entry of a fiber; never returns (it ends with exitTo).
using FiberMain = void (*)(void* argument);

// A suspended execution: a fiber, or the native stack of the worker.
struct ExecutionContext {
    boost::context::detail::fcontext_t handle = nullptr;  // the suspended execution
    FiberMain main = nullptr;           // entry and argument of a fiber not yet started
    void* argument = nullptr;
    const void* guardLow = nullptr;     // guard zone of a fiber's stack; null for
    const void* guardHigh = nullptr;    // the native stack
#if defined(__SANITIZE_ADDRESS__)
    const void* stackBottom = nullptr;  // stack bounds and fake stack, for AddressSanitizer
    std::size_t stackSize = 0;
    void* fakeStack = nullptr;
#endif
};

// A signal that stopped kernel code: SIGSEGV, SIGBUS, SIGFPE or SIGILL.
struct KernelFault {
    int signal = 0;
    const void* address = nullptr;  // si_addr: the address touched, or the instruction
    bool stackOverflow = false;     // a fiber ran into its guard zone
};

// Runs on the thread's signal stack when a fiber of this thread faults, with
// the signal unblocked again; must not return (it switches to another
// context and abandons the faulted one).
using FaultRecovery = void (*)(const KernelFault& fault);

// Where kernel code running on the worker's own stack goes back to when it
// faults (sigsetjmp without the mask: the handler unblocks the signal).
struct FaultJump {
    sigjmp_buf point;
    KernelFault fault;
};

// Installs the process's handler of the four signals (once) and a signal
// stack for the calling thread (unless it has one), and makes recovery the
// function run when a fiber of this thread overflows or, while
// detail::recoverKernelFaults is set, faults otherwise. A fault on the
// worker's own stack while detail::nativeFaultJump is set jumps there. Any
// other fault (outside kernel code: the host, the executor itself) goes to
// the handler that was there before, or ends the process as usual. Answers
// false where the recovery cannot work (under AddressSanitizer, which owns
// these signals): a fault then ends in the sanitizer's report.
bool armFaultRecovery(FaultRecovery recovery);

// From a handler of a signal sent to this thread while it ran kernel code of
// a launch whose faults fail the launch: leaves that code as a fault does (the
// recovery of the running fiber, or the jump of the native stack), with
// fault as what stopped it, and does not return. Returns only when neither
// is armed (and under AddressSanitizer, where nothing is).
void escapeKernelCode(const KernelFault& fault);

// Prepares context to run main(argument) on stack when first switched to.
void makeFiber(ExecutionContext& context, const FiberStack& stack, FiberMain main, void* argument);

namespace detail {

// The guard zone of the execution running on this thread (null on the native
// stack), read by the SIGSEGV handler: initial-exec thread-locals are plain
// offsets from the thread pointer, safe to read there.
extern __thread __attribute__((tls_model("initial-exec"))) const void* runningGuardLow;
extern __thread __attribute__((tls_model("initial-exec"))) const void* runningGuardHigh;
// Set while this thread runs the blocks of a launch whose faults fail the
// launch; and the recovery point of such kernel code on the native stack.
extern __thread __attribute__((tls_model("initial-exec"))) bool recoverKernelFaults;
extern __thread __attribute__((tls_model("initial-exec"))) FaultJump* nativeFaultJump;

#if defined(__SANITIZE_ADDRESS__)
void startSwitch(ExecutionContext* from, const ExecutionContext& to);
void finishSwitch(void* fakeStack);
#endif

// Passed with every jump: the resumed side records where the jump came from.
struct SwitchRecord {
    ExecutionContext* from;  // null when the running execution is abandoned
    ExecutionContext* to;
};

inline void arrived(boost::context::detail::transfer_t transfer)
{
    auto* record = static_cast<SwitchRecord*>(transfer.data);
    if (record->from != nullptr)
        record->from->handle = transfer.fctx;
}

}  // namespace detail

}  // namespace simdevice

namespace simdevice {

// Suspends the caller into from and resumes to; returns when something
// switches back to from.
inline void switchTo(ExecutionContext& from, ExecutionContext& to)
{
    detail::runningGuardLow = to.guardLow;
    detail::runningGuardHigh = to.guardHigh;
    detail::SwitchRecord record{&from, &to};
#if defined(__SANITIZE_ADDRESS__)
    detail::startSwitch(&from, to);
#endif
    detail::arrived(boost::context::detail::jump_fcontext(to.handle, &record));
#if defined(__SANITIZE_ADDRESS__)
    detail::finishSwitch(from.fakeStack);
#endif
}

// Last switch of a finished fiber: its stack is never resumed.
[[noreturn]] inline void exitTo(ExecutionContext& to)
{
    detail::runningGuardLow = to.guardLow;
    detail::runningGuardHigh = to.guardHigh;
    detail::SwitchRecord record{nullptr, &to};
#if defined(__SANITIZE_ADDRESS__)
    detail::startSwitch(nullptr, to);
#endif
    boost::context::detail::jump_fcontext(to.handle, &record);
    __builtin_unreachable();
}

}  // namespace simdevice

#endif
