// Fiber stacks, context switches and the recovery from a stack overflow.
#include "fiber.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, std::size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, std::size_t* size_old);
}
#endif

namespace simdevice {

namespace detail {

__thread __attribute__((tls_model("initial-exec"))) const void* runningGuardLow;
__thread __attribute__((tls_model("initial-exec"))) const void* runningGuardHigh;

#if defined(__SANITIZE_ADDRESS__)
namespace {
// The context being suspended by the switch in progress on this thread: the
// resumed side records its stack bounds (those of the native stack are
// known only that way).
thread_local ExecutionContext* switchingFrom;
}  // namespace

void startSwitch(ExecutionContext* from, const ExecutionContext& to)
{
    switchingFrom = from;
    __sanitizer_start_switch_fiber(from != nullptr ? &from->fakeStack : nullptr, to.stackBottom, to.stackSize);
}

void finishSwitch(void* fakeStack)
{
    const void* bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(fakeStack, &bottom, &size);
    if (switchingFrom != nullptr && bottom != nullptr) {
        switchingFrom->stackBottom = bottom;
        switchingFrom->stackSize = size;
    }
}
#endif

}  // namespace detail

namespace {

std::size_t pageSize()
{
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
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
    const std::size_t offset = topOffset / 64 * 64;
    const std::size_t usable = (usableBytes + offset + page - 1) / page * page;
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
    offset_ = offset;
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

std::size_t StackPool::defaultStackBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return 1024 * 1024;  // instrumented frames are several times larger
#else
    return 512 * 1024;
#endif
}

bool StackPool::resize(std::size_t stackBytes)
{
    if (stackBytes == stackBytes_)
        return false;
    stacks_.clear();
    stackBytes_ = stackBytes;
    return true;
}

const FiberStack& StackPool::grow(std::size_t i)
{
    // The stacks lie a multiple of 64 KiB apart; without offsets their tops,
    // where a suspended thread's frames are, would all fall into the same
    // few sets of the caches. Steps of 7 lines over 64 KiB give each top
    // sets of its own in a 512 KiB 8-way cache, and spread them over a
    // 32 KiB one.
    while (stacks_.size() <= i)
        stacks_.emplace_back(stackBytes_, stacks_.size() * 448 % 65536);
    return stacks_[i];
}

namespace {

// The bottom frame of every fiber.
[[noreturn]] void fiberEntry(boost::context::detail::transfer_t transfer)
{
    ExecutionContext* self = static_cast<detail::SwitchRecord*>(transfer.data)->to;
    detail::arrived(transfer);
#if defined(__SANITIZE_ADDRESS__)
    detail::finishSwitch(nullptr);
#endif
    self->main(self->argument);  // ends with exitTo, never returns here
    __builtin_unreachable();
}

}  // namespace

void makeFiber(ExecutionContext& context, const FiberStack& stack, FiberMain main, void* argument)
{
    context.handle = boost::context::detail::make_fcontext(stack.top(), stack.size(), &fiberEntry);
    context.main = main;
    context.argument = argument;
    context.guardLow = stack.guardLow();
    context.guardHigh = stack.bottom();
#if defined(__SANITIZE_ADDRESS__)
    context.stackBottom = stack.bottom();
    context.stackSize = stack.size();
    context.fakeStack = nullptr;
#endif
}

#if !defined(__SANITIZE_ADDRESS__)
// AddressSanitizer owns SIGSEGV: no handler of ours there.
namespace {

// What to do when a guard zone of this thread's fibers is hit; read by the
// signal handler, like the guard zone itself.
__thread __attribute__((tls_model("initial-exec"))) OverflowRecovery threadRecovery;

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
    const auto low = reinterpret_cast<std::uintptr_t>(detail::runningGuardLow);
    const auto high = reinterpret_cast<std::uintptr_t>(detail::runningGuardHigh);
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
    detail::runningGuardLow = nullptr;
    detail::runningGuardHigh = nullptr;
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
#endif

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
