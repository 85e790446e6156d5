// Fiber stacks and context switches.
#include "fiber.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include <boost/context/detail/fcontext.hpp>

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, std::size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, std::size_t* size_old);
}
#endif

namespace simdevice {

namespace {

namespace ctx = boost::context::detail;

std::size_t pageSize()
{
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Read by the signal handler: initial-exec thread-locals of this library are
// plain offsets from the thread pointer, safe to read in a handler.
#define ZELVAN_FIBER_TLS __thread __attribute__((tls_model("initial-exec")))

// The guard zone of the fiber running on this thread (null on the native
// stack) and what to do when it is hit.
ZELVAN_FIBER_TLS const void* runningGuardLow;
ZELVAN_FIBER_TLS const void* runningGuardHigh;
ZELVAN_FIBER_TLS OverflowRecovery threadRecovery;

void enter(const ExecutionContext& to)
{
    runningGuardLow = to.guardLow;
    runningGuardHigh = to.guardHigh;
}

// Passed with every jump: the resumed side records where the jump came from.
struct Transfer {
    ExecutionContext* from;
    ExecutionContext* to;
};

void beginSwitch(void** fakeStackSave, const ExecutionContext& to)
{
    enter(to);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(fakeStackSave, to.stackBottom, to.stackSize);
#else
    (void)fakeStackSave;
    (void)to;
#endif
}

// Runs first on the resumed side of every switch.
void endSwitch(ctx::transfer_t transfer, void* fakeStack)
{
    const void* bottom = nullptr;
    std::size_t size = 0;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(fakeStack, &bottom, &size);
#else
    (void)fakeStack;
#endif
    auto* record = static_cast<Transfer*>(transfer.data);
    if (record != nullptr && record->from != nullptr) {
        record->from->handle = transfer.fctx;
        if (bottom != nullptr) {
            record->from->stackBottom = bottom;
            record->from->stackSize = size;
        }
    }
}

void fiberEntry(ctx::transfer_t transfer)
{
    FiberMain main = static_cast<Transfer*>(transfer.data)->to->main;
    endSwitch(transfer, nullptr);
    main();  // ends with exitTo, never returns here
}

}  // namespace

std::size_t FiberStack::guardBytes()
{
    // Address space only: the zone is never committed.
    const std::size_t page = pageSize();
    return (std::size_t(64) * 1024 + page - 1) / page * page;
}

FiberStack::FiberStack(std::size_t usableBytes, std::size_t topOffset)
{
    const std::size_t page = pageSize();
    const std::size_t guard = guardBytes();
    const std::size_t usable = (usableBytes + page - 1) / page * page;
    void* mapping = mmap(nullptr, usable + guard, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    if (mprotect(mapping, guard, PROT_NONE) != 0) {
        munmap(mapping, usable + guard);
        throw std::bad_alloc();
    }
    mapping_ = mapping;
    usable_ = usable;
    offset_ = topOffset % (usable / 2) / 64 * 64;
}

FiberStack::~FiberStack()
{
    if (mapping_ != nullptr)
        munmap(mapping_, usable_ + guardBytes());
}

FiberStack::FiberStack(FiberStack&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      usable_(std::exchange(other.usable_, 0)),
      offset_(std::exchange(other.offset_, 0))
{
}

FiberStack& FiberStack::operator=(FiberStack&& other) noexcept
{
    if (this != &other) {
        FiberStack dropped(std::move(*this));
        mapping_ = std::exchange(other.mapping_, nullptr);
        usable_ = std::exchange(other.usable_, 0);
        offset_ = std::exchange(other.offset_, 0);
    }
    return *this;
}

void* FiberStack::bottom() const
{
    return mapping_ == nullptr ? nullptr : static_cast<char*>(mapping_) + guardBytes();
}

StackPool::StackPool(std::size_t stackBytes) : stackBytes_(stackBytes) {}

std::size_t StackPool::defaultStackBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return 1024 * 1024;  // instrumented frames are several times larger
#else
    return 512 * 1024;
#endif
}

void StackPool::resize(std::size_t stackBytes)
{
    if (stackBytes == stackBytes_)
        return;
    free_.clear();
    stackBytes_ = stackBytes;
}

FiberStack StackPool::acquire()
{
    if (free_.empty()) {
        // 64-byte steps over a 61-line cycle spread the stack tops over the cache sets.
        const std::size_t color = created_++ % 61;
        return FiberStack(stackBytes_, color * 64);
    }
    FiberStack stack = std::move(free_.back());
    free_.pop_back();
    return stack;
}

void StackPool::release(FiberStack stack)
{
    if (!stack.empty())
        free_.push_back(std::move(stack));
}

void makeFiber(ExecutionContext& context, const FiberStack& stack, FiberMain main)
{
    context.handle = ctx::make_fcontext(stack.top(), stack.size(), &fiberEntry);
    context.main = main;
    context.stackBottom = stack.bottom();
    context.stackSize = stack.size();
    context.fakeStack = nullptr;
    context.guardLow = stack.guardLow();
    context.guardHigh = stack.bottom();
}

void switchTo(ExecutionContext& from, ExecutionContext& to)
{
    Transfer record{&from, &to};
    beginSwitch(&from.fakeStack, to);
    ctx::transfer_t back = ctx::jump_fcontext(to.handle, &record);
    endSwitch(back, from.fakeStack);
}

void exitTo(ExecutionContext& to)
{
    Transfer record{nullptr, &to};
    beginSwitch(nullptr, to);
    ctx::jump_fcontext(to.handle, &record);
    __builtin_unreachable();
}

namespace {

struct sigaction previousAction;

// Hands a fault that is not a guard-zone hit on to what was installed before
// us; with nothing there, restores the default action and returns, so that
// the faulting instruction runs again and ends the process as usual.
void passOn(int signal, siginfo_t* info, void* context)
{
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN &&
        previousAction.sa_handler != nullptr) {
        previousAction.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
}

void onSegv(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const auto low = reinterpret_cast<std::uintptr_t>(runningGuardLow);
    const auto high = reinterpret_cast<std::uintptr_t>(runningGuardHigh);
    const OverflowRecovery recovery = threadRecovery;
    if (low == 0 || address < low || address >= high || recovery == nullptr) {
        passOn(signal, info, context);
        return;
    }
    // The handler never returns, so the mask it runs with would stay: a later
    // overflow on this thread would then kill the process.
    sigset_t segv;
    sigemptyset(&segv);
    sigaddset(&segv, SIGSEGV);
    pthread_sigmask(SIG_UNBLOCK, &segv, nullptr);
    runningGuardLow = nullptr;
    runningGuardHigh = nullptr;
    recovery();
    __builtin_unreachable();
}

// The calling thread's signal stack, removed when the thread ends.
class SignalStack {
public:
    SignalStack()
    {
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
            return;  // the thread has one already: keep it
        bytes_ = std::size_t(64) * 1024;
        memory_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory_ == MAP_FAILED) {
            memory_ = nullptr;
            return;
        }
        stack_t mine{};
        mine.ss_sp = memory_;
        mine.ss_size = bytes_;
        if (sigaltstack(&mine, nullptr) != 0) {
            munmap(memory_, bytes_);
            memory_ = nullptr;
        }
    }
    ~SignalStack()
    {
        if (memory_ == nullptr)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory_, bytes_);
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    void* memory_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace

bool armOverflowRecovery(OverflowRecovery recovery)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)recovery;
    return false;
#else
    static std::once_flag installed;
    static bool handlerInstalled = false;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = &onSegv;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        handlerInstalled = sigaction(SIGSEGV, &action, &previousAction) == 0;
    });
    thread_local SignalStack signalStack;
    threadRecovery = recovery;
    return handlerInstalled;
#endif
}

}  // namespace simdevice
