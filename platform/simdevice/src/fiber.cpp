// Fiber stacks, context switches and the recovery from faults of kernel code
// (a fiber's stack overflow, a stray access, a division by zero).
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
void __asan_unpoison_memory_region(const volatile void* addr, std::size_t size);
}
#endif

namespace simdevice {

namespace detail {

__thread __attribute__((tls_model("initial-exec"))) const void* runningGuardLow;
__thread __attribute__((tls_model("initial-exec"))) const void* runningGuardHigh;
__thread __attribute__((tls_model("initial-exec"))) bool recoverKernelFaults;
__thread __attribute__((tls_model("initial-exec"))) FaultJump* nativeFaultJump;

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
    if (mapping_ == nullptr)
        return;
#if defined(__SANITIZE_ADDRESS__)
    // Frames of a fiber that never returned keep their red zones poisoned;
    // the sanitizer would see them in whatever the system maps here next (a
    // thread's stack and TLS).
    __asan_unpoison_memory_region(bottom(), usable_);
#endif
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
// AddressSanitizer owns these signals: no handler of ours there.
namespace {

// What to do when a fiber of this thread faults; read by the signal handler,
// like the guard zone itself.
__thread __attribute__((tls_model("initial-exec"))) FaultRecovery threadRecovery;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previousActions[NSIG];

// Hands a fault that is not a kernel's on to what was installed before us;
// with nothing there, restores the default action and returns, so that the
// faulting instruction runs again (or the sent signal comes again) and ends
// the process as usual.
void passOn(int signal, siginfo_t* info, void* context)
{
    const struct sigaction& previous = previousActions[signal];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
        return;
    }
    const bool sent = info->si_code <= 0;  // by kill() or raise(): it does not come again by itself
    if (sent && previous.sa_handler == SIG_IGN)
        return;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    if (sent)
        raise(signal);  // delivered, with the default action, once the handler returns
}

// The handler never returns to the faulting code, so the mask it runs with
// would stay: a later fault on this thread would then kill the process.
void unblock(int signal)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Leaves the kernel code that fault stopped, if the running execution may be
// left: a fiber (kernel code of a block that met a barrier) when onFiber
// allows, the native stack when a recovery point is set there.
void leave(const KernelFault& fault, bool onFiber)
{
    const FaultRecovery recovery = threadRecovery;
    if (detail::runningGuardLow != nullptr) {
        if (recovery != nullptr && onFiber) {
            unblock(fault.signal);
            detail::runningGuardLow = nullptr;
            detail::runningGuardHigh = nullptr;
            recovery(fault);
            __builtin_unreachable();
        }
    } else if (FaultJump* jump = detail::nativeFaultJump) {
        unblock(fault.signal);
        detail::nativeFaultJump = nullptr;
        jump->fault = fault;
        siglongjmp(jump->point, 1);
    }
}

// Only thread-locals of the initial-exec model, sigprocmask and the jump:
// safe in a handler. The recovery and the jump leave the handler for good.
void onFault(int signal, siginfo_t* info, void* context)
{
    const KernelFault fault{signal, info->si_addr,
                            signal == SIGSEGV && reinterpret_cast<std::uintptr_t>(info->si_addr) >=
                                                     reinterpret_cast<std::uintptr_t>(detail::runningGuardLow) &&
                                reinterpret_cast<std::uintptr_t>(info->si_addr) <
                                    reinterpret_cast<std::uintptr_t>(detail::runningGuardHigh)};
    if (info->si_code > 0)  // raised by an instruction, not sent by kill() or raise()
        leave(fault, fault.stackOverflow || detail::recoverKernelFaults);
    passOn(signal, info, context);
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

void escapeKernelCode(const KernelFault& fault)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)fault;
#else
    if (detail::recoverKernelFaults)
        leave(fault, true);
#endif
}

bool armFaultRecovery(FaultRecovery recovery)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)recovery;
    return false;
#else
    static std::once_flag installed;
    static bool handlerInstalled = false;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = &onFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        handlerInstalled = true;
        for (int signal : kFaultSignals)
            handlerInstalled = sigaction(signal, &action, &previousActions[signal]) == 0 && handlerInstalled;
    });
    thread_local SignalStack signalStack;
    threadRecovery = recovery;
    return handlerInstalled;
#endif
}

}  // namespace simdevice
