// Fibers for the threads of one block: pooled stacks with a guard page and
// context switches (Boost.Context fcontext), annotated for AddressSanitizer.
#ifndef ZELVAN_SIMDEVICE_FIBER_H
#define ZELVAN_SIMDEVICE_FIBER_H

#include <cstddef>
#include <vector>

namespace simdevice {

// One mmap'd stack, lowest page PROT_NONE so an overflow faults at once.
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
};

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
