// Fibers for the threads of one block: pooled stacks with a guard zone and
// context switches (Boost.Context fcontext), annotated for AddressSanitizer;
// a fiber that runs into its guard zone is turned into a call of a recovery
// function instead of a crash.
#ifndef ZELVAN_SIMDEVICE_FIBER_H
#define ZELVAN_SIMDEVICE_FIBER_H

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
    // topOffset moves the start of the stack below the top of the mapping:
    // stacks that all began at the same page offset would compete for the
    // same cache sets when a block switches among hundreds of fibers.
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
    std::size_t usable_ = 0;
    std::size_t offset_ = 0;
};

// Stacks kept by one worker thread and reused across blocks and launches.
class StackPool {
public:
    explicit StackPool(std::size_t stackBytes = defaultStackBytes());
    FiberStack acquire();
    void release(FiberStack stack);
    std::size_t stackBytes() const { return stackBytes_; }
    // Stacks of another size from now on; the kept ones of the old size go.
    void resize(std::size_t stackBytes);

    // 512 KiB, the most a GPU gives a thread (1 MiB under AddressSanitizer,
    // whose frames are larger).
    static std::size_t defaultStackBytes();

private:
    std::size_t stackBytes_;
    std::size_t created_ = 0;
    std::vector<FiberStack> free_;
};

// A suspended execution: a fiber, or the native stack of the worker.
using FiberMain = void (*)();

struct ExecutionContext {
    void* handle = nullptr;             // fcontext of the suspended execution
    FiberMain main = nullptr;           // entry of a fiber not yet started
    const void* stackBottom = nullptr;  // stack bounds, for AddressSanitizer
    std::size_t stackSize = 0;
    void* fakeStack = nullptr;
    const void* guardLow = nullptr;     // guard zone of a fiber's stack; null for
    const void* guardHigh = nullptr;    // the native stack
};

// Runs on the thread's signal stack when the fiber running on it touches its
// guard zone, with SIGSEGV unblocked again; must not return (it switches to
// another context and abandons the overflowed one).
using OverflowRecovery = void (*)();

// Installs the process's SIGSEGV handler (once) and a signal stack for the
// calling thread (unless it has one), and makes recovery the function run on
// a guard-zone hit of this thread's fibers. Any other SIGSEGV goes to the
// handler that was there before, or kills the process as usual. Answers
// false where the recovery cannot work (under AddressSanitizer, which owns
// SIGSEGV): an overflow then ends in the sanitizer's report.
bool armOverflowRecovery(OverflowRecovery recovery);

// Prepares context to run main on stack when first switched to. main never
// returns: it ends with exitTo.
void makeFiber(ExecutionContext& context, const FiberStack& stack, FiberMain main);
// Suspends the caller into from and resumes to; returns when something switches
// back to from.
void switchTo(ExecutionContext& from, ExecutionContext& to);
// Last switch of a finished fiber: its stack is never resumed.
[[noreturn]] void exitTo(ExecutionContext& to);

}  // namespace simdevice

#endif
