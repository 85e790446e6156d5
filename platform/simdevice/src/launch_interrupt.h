// The executor's side of interruptLaunch(): which launches and threads an
// interrupt reaches, and the code ranges of user modules, out of which an
// interrupted thread may jump.
#ifndef ZELVAN_SIMDEVICE_LAUNCH_INTERRUPT_H
#define ZELVAN_SIMDEVICE_LAUNCH_INTERRUPT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace simdevice {

namespace detail {
extern std::atomic<bool> launchInterrupted;
}

// Set by interruptLaunch() while an interruptible launch runs; cleared when
// the next one starts. Read between chunks of blocks.
inline bool launchInterrupted()
{
    return detail::launchInterrupted.load(std::memory_order_relaxed);
}

// An interruptible launch (one whose faults fail it), for the lifetime of
// the object on this thread; nested ones (a launch run in pieces) belong to
// the outermost, which clears an earlier interrupt.
class InterruptibleLaunch {
public:
    explicit InterruptibleLaunch(bool interruptible);
    ~InterruptibleLaunch();
    InterruptibleLaunch(const InterruptibleLaunch&) = delete;
    InterruptibleLaunch& operator=(const InterruptibleLaunch&) = delete;

private:
    bool counted_;
};

// The calling thread runs blocks of an interruptible launch from now on, or
// no longer: an interrupt signals it in between. Entering when the launch is
// interrupted already signals the thread at once.
void enterInterruptibleGrid();
void leaveInterruptibleGrid();

// The signal sent to interrupted threads (a real-time signal).
int interruptSignal();

// The executable segments of a loaded module as user code, for the lifetime
// of the object (to be destroyed before the module is closed). A module
// beyond the table's room stays interruptible between blocks only.
class UserCode {
public:
    explicit UserCode(void* library);
    ~UserCode();
    UserCode(const UserCode&) = delete;
    UserCode& operator=(const UserCode&) = delete;

private:
    static constexpr std::size_t kMaxSegments = 4;
    int slots_[kMaxSegments];
    std::size_t count_ = 0;
};

// Async-signal-safe: whether the address lies in the code of a loaded user module.
bool isUserCode(std::uintptr_t address);

}  // namespace simdevice

#endif
