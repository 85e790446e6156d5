// A lock for the device's short bookkeeping sections (a map lookup, a record
// appended), taken on every allocation, release, range check and launch:
// uncontended it costs one atomic exchange and one store, against a call
// into the C library each way for a mutex. A waiter spins briefly, then
// yields its core to the holder.
#ifndef ZELVAN_SIMDEVICE_SPIN_LOCK_H
#define ZELVAN_SIMDEVICE_SPIN_LOCK_H

#include <atomic>
#include <thread>

namespace simdevice {

class SpinLock {
public:
    void lock()
    {
        while (held_.exchange(true, std::memory_order_acquire)) {
            for (int spin = 0; held_.load(std::memory_order_relaxed); ++spin) {
                if (spin >= kSpins) {
                    std::this_thread::yield();
                    spin = 0;
                }
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    static constexpr int kSpins = 64;
    std::atomic<bool> held_{false};
};

}  // namespace simdevice

#endif
