// Interrupting a launch: every thread that runs blocks of an interruptible
// grid holds a slot of a fixed table, read by interruptLaunch() from a
// signal handler; an interrupted thread gets a real-time signal. Its handler
// leaves the kernel through the fault recovery when the interrupted
// instruction is code of a user module (nothing of ours or of the C library
// is then in the middle of anything on that thread: its innermost frame is
// the user's); anywhere else it returns, and a per-thread timer sends the
// signal again a millisecond later, until the thread is found in the user's
// code or leaves the grid. Threads that run blocks which end (the toolbox's
// kernels) stop between chunks of blocks, where the executor reads the flag.
#include "launch_interrupt.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "fiber.h"
#include "simdevice/interrupt.h"

namespace simdevice {

namespace detail {
std::atomic<bool> launchInterrupted{false};
}

namespace {

// Threads that ever ran blocks of an interruptible grid: the pool's workers
// and the threads that launch.
constexpr std::size_t kMaxThreads = 1024;
// The executable segments of loaded user modules.
constexpr std::size_t kMaxCodeSegments = 256;
// Delay of the signal sent again to a thread found outside the user's code.
constexpr long kRetryNanoseconds = 1000000;

#if !defined(__SANITIZE_ADDRESS__)
struct alignas(64) ThreadSlot {
    std::atomic<pid_t> thread{0};  // kernel thread id of the owner; 0: free
    std::atomic<bool> inGrid{false};
};

ThreadSlot threadSlots[kMaxThreads];
std::atomic<std::size_t> threadSlotsUsed{0};  // slots at and beyond are free
#endif

struct CodeSegment {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};  // 0: free
};

CodeSegment codeSegments[kMaxCodeSegments];
std::atomic<std::size_t> codeSegmentsUsed{0};
std::mutex codeSegmentsMutex;  // writers only

thread_local unsigned launchDepth;

int signalNumber = 0;  // set once, before any thread slot is taken

#if !defined(__SANITIZE_ADDRESS__)
// Read by the signal handler: initial-exec thread-locals.
__thread __attribute__((tls_model("initial-exec"))) ThreadSlot* threadSlot;
__thread __attribute__((tls_model("initial-exec"))) bool inInterruptibleGrid;
__thread __attribute__((tls_model("initial-exec"))) timer_t retryTimer;
__thread __attribute__((tls_model("initial-exec"))) bool hasRetryTimer;
__thread __attribute__((tls_model("initial-exec"))) volatile bool retryArmed;

pid_t currentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void sendInterrupt(pid_t thread)
{
    syscall(SYS_tgkill, getpid(), thread, signalNumber);
}

void setRetry(long nanoseconds)
{
    if (!hasRetryTimer)
        return;
    itimerspec when{};
    when.it_value.tv_nsec = nanoseconds;
    timer_settime(retryTimer, 0, &when, nullptr);
}

std::uintptr_t programCounter(const void* context)
{
    const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(machine->uc_mcontext.pc);
#else
    (void)machine;
    return 0;  // never user code: such threads stop between blocks only
#endif
}

void onInterruptSignal(int signal, siginfo_t* info, void* context)
{
    (void)info;
    const int savedErrno = errno;
    ThreadSlot* slot = threadSlot;
    if (slot != nullptr && slot->inGrid.load(std::memory_order_relaxed) && launchInterrupted()) {
        const std::uintptr_t at = programCounter(context);
        if (isUserCode(at)) {
            errno = savedErrno;
            escapeKernelCode(KernelFault{signal, reinterpret_cast<const void*>(at), false});
        }
        setRetry(kRetryNanoseconds);
        retryArmed = true;
    }
    errno = savedErrno;
}

// Installs the handler (once) and takes a slot for the calling thread, with
// its timer; gives both back when the thread ends.
class ThreadRegistration {
public:
    ThreadRegistration()
    {
        static std::once_flag installed;
        std::call_once(installed, [] {
            signalNumber = SIGRTMIN + 2;
            struct sigaction action {};
            action.sa_sigaction = &onInterruptSignal;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
            sigemptyset(&action.sa_mask);
            sigaction(signalNumber, &action, nullptr);
        });
        const pid_t self = currentThreadId();
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = signalNumber;
        event._sigev_un._tid = self;
        hasRetryTimer = timer_create(CLOCK_MONOTONIC, &event, &retryTimer) == 0;
        for (std::size_t i = 0; i < kMaxThreads; ++i) {
            pid_t free = 0;
            if (threadSlots[i].thread.compare_exchange_strong(free, self, std::memory_order_seq_cst)) {
                std::size_t used = threadSlotsUsed.load(std::memory_order_relaxed);
                while (used < i + 1 &&
                       !threadSlotsUsed.compare_exchange_weak(used, i + 1, std::memory_order_seq_cst)) {
                }
                threadSlot = &threadSlots[i];
                break;
            }
        }
    }
    ~ThreadRegistration()
    {
        ThreadSlot* slot = threadSlot;
        threadSlot = nullptr;
        if (slot != nullptr) {
            slot->inGrid.store(false, std::memory_order_seq_cst);
            slot->thread.store(0, std::memory_order_seq_cst);
        }
        if (hasRetryTimer) {
            hasRetryTimer = false;
            timer_delete(retryTimer);
        }
    }
    ThreadRegistration(const ThreadRegistration&) = delete;
    ThreadRegistration& operator=(const ThreadRegistration&) = delete;
};

void registerThread()
{
    thread_local ThreadRegistration registration;
}
#endif

}  // namespace

InterruptibleLaunch::InterruptibleLaunch(bool interruptible) : counted_(interruptible)
{
    if (counted_ && launchDepth++ == 0 && detail::launchInterrupted.load(std::memory_order_relaxed))
        detail::launchInterrupted.store(false, std::memory_order_relaxed);
}

InterruptibleLaunch::~InterruptibleLaunch()
{
    if (counted_)
        --launchDepth;
}

int interruptSignal()
{
    return signalNumber;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps track of every stack: no jumps out of a handler
// there, so no signals either. Interrupted launches stop between chunks.
void enterInterruptibleGrid() {}
void leaveInterruptibleGrid() {}
#else
void enterInterruptibleGrid()
{
    if (threadSlot == nullptr) {
        registerThread();
        if (threadSlot == nullptr)
            return;  // no slot left: stops between chunks only
    }
    // Either interruptLaunch() sees this thread in the grid, or this thread
    // sees the interrupt here.
    threadSlot->inGrid.store(true, std::memory_order_seq_cst);
    inInterruptibleGrid = true;
    if (detail::launchInterrupted.load(std::memory_order_seq_cst))
        sendInterrupt(currentThreadId());
}

void leaveInterruptibleGrid()
{
    if (!inInterruptibleGrid)
        return;
    inInterruptibleGrid = false;
    threadSlot->inGrid.store(false, std::memory_order_relaxed);
    if (retryArmed) {
        retryArmed = false;
        setRetry(0);
    }
}
#endif

void interruptLaunch() noexcept
{
    const int savedErrno = errno;
    detail::launchInterrupted.store(true, std::memory_order_seq_cst);
#if !defined(__SANITIZE_ADDRESS__)
    const std::size_t used = threadSlotsUsed.load(std::memory_order_seq_cst);
    for (std::size_t i = 0; i < used; ++i) {
        const ThreadSlot& slot = threadSlots[i];
        if (!slot.inGrid.load(std::memory_order_seq_cst))
            continue;
        const pid_t thread = slot.thread.load(std::memory_order_relaxed);
        if (thread != 0)
            sendInterrupt(thread);
    }
#endif
    errno = savedErrno;
}

bool isUserCode(std::uintptr_t address)
{
    const std::size_t used = codeSegmentsUsed.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i) {
        const std::uintptr_t end = codeSegments[i].end.load(std::memory_order_acquire);
        if (end != 0 && address < end && address >= codeSegments[i].begin.load(std::memory_order_relaxed))
            return true;
    }
    return false;
}

namespace {

struct SegmentSearch {
    const link_map* library;
    std::uintptr_t begin[4];
    std::uintptr_t end[4];
    std::size_t count;
};

int findSegments(dl_phdr_info* info, std::size_t, void* data)
{
    auto& search = *static_cast<SegmentSearch*>(data);
    if (info->dlpi_addr != search.library->l_addr || info->dlpi_name == nullptr ||
        search.library->l_name == nullptr || std::strcmp(info->dlpi_name, search.library->l_name) != 0)
        return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && search.count < 4; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0)
            continue;
        search.begin[search.count] = info->dlpi_addr + segment.p_vaddr;
        search.end[search.count] = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
        ++search.count;
    }
    return 1;
}

}  // namespace

UserCode::UserCode(void* library)
{
    link_map* map = nullptr;
    if (library == nullptr || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return;
    SegmentSearch search{map, {}, {}, 0};
    dl_iterate_phdr(&findSegments, &search);
    std::lock_guard<std::mutex> lock(codeSegmentsMutex);
    for (std::size_t s = 0; s < search.count && count_ < kMaxSegments; ++s) {
        for (std::size_t i = 0; i < kMaxCodeSegments; ++i) {
            CodeSegment& segment = codeSegments[i];
            if (segment.end.load(std::memory_order_relaxed) != 0)
                continue;
            segment.begin.store(search.begin[s], std::memory_order_relaxed);
            segment.end.store(search.end[s], std::memory_order_release);
            if (codeSegmentsUsed.load(std::memory_order_relaxed) < i + 1)
                codeSegmentsUsed.store(i + 1, std::memory_order_release);
            slots_[count_++] = static_cast<int>(i);
            break;
        }
    }
}

UserCode::~UserCode()
{
    std::lock_guard<std::mutex> lock(codeSegmentsMutex);
    for (std::size_t k = 0; k < count_; ++k) {
        CodeSegment& segment = codeSegments[slots_[k]];
        segment.end.store(0, std::memory_order_release);
        segment.begin.store(0, std::memory_order_relaxed);
    }
}

}  // namespace simdevice

extern "C" void zelvan_simdevice_interrupt_launch(void)
{
    simdevice::interruptLaunch();
}
