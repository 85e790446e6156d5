// Threads of one block: loop, lazy promotion to fibers, barriers.
#include "executor_block.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "device_state.h"
#include "memory_checks.h"

ZELVAN_SIMDEVICE_TLS uint3 threadIdx;
ZELVAN_SIMDEVICE_TLS uint3 blockIdx;
ZELVAN_SIMDEVICE_TLS dim3 blockDim;
ZELVAN_SIMDEVICE_TLS dim3 gridDim;

namespace simdevice {

namespace detail {
ZELVAN_SIMDEVICE_TLS void* dynamicSharedMemory;
}

namespace {

// The block being run on this worker thread, if any.
ZELVAN_SIMDEVICE_TLS BlockRunner* activeRunner;

// Unwinds a suspended thread of an abandoned block; never leaves the executor.
struct ForcedUnwind {};

class ActiveRunner {
public:
    explicit ActiveRunner(BlockRunner* runner) : previous_(activeRunner) { activeRunner = runner; }
    ~ActiveRunner() { activeRunner = previous_; }
    ActiveRunner(const ActiveRunner&) = delete;
    ActiveRunner& operator=(const ActiveRunner&) = delete;

private:
    BlockRunner* previous_;
};

unsigned linearThreadIdx()
{
    return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
}

struct FaultNotes {
    std::mutex mutex;
    std::atomic<unsigned long> count{0};  // read by every launch, without the lock
    BlockFaultNote latest{};
};

FaultNotes& faultNotes()
{
    static FaultNotes* notes = new FaultNotes;  // workers may note while the process exits
    return *notes;
}

}  // namespace

unsigned long blockFaultCount()
{
    return faultNotes().count.load(std::memory_order_acquire);
}

void noteBlockFault(const BlockFaultNote& note)
{
    FaultNotes& n = faultNotes();
    std::lock_guard<std::mutex> lock(n.mutex);
    n.latest = note;
    n.count.fetch_add(1, std::memory_order_release);
}

bool blockFaultSince(unsigned long count, BlockFaultNote* note)
{
    FaultNotes& n = faultNotes();
    std::lock_guard<std::mutex> lock(n.mutex);
    if (n.count.load(std::memory_order_relaxed) == count)
        return false;
    *note = n.latest;
    return true;
}

std::size_t configuredStackBytes()
{
    const std::size_t configured = deviceSet().fiberStackBytes;
    return configured != 0 ? configured : StackPool::defaultStackBytes();
}

// Out of line and called from the always-inlined __syncthreads(), so the
// return address names the __syncthreads() call in the kernel.
__attribute__((noinline)) void detail::syncThreads()
{
    if (activeRunner != nullptr)
        activeRunner->barrier(__builtin_return_address(0));
}

bool BlockRunner::run(KernelThunk thunk, KernelMode mode, const unsigned char* arguments, unsigned threadCount)
{
    thunk_ = thunk;
    mode_ = mode;
    arguments_ = arguments;
    count_ = threadCount;
    promoted_ = false;
    failed_ = false;
    aborting_ = false;

    const bool checking = memoryChecksOn();
    if (checking)
        armSharedChecks(thunk);
    ThreadRange range{0, mode == KernelMode::block ? 1u : threadCount, false};
    nativeRange_ = &range;
    ActiveRunner active(this);
    try {
        thunk(arguments, range);
    } catch (const ForcedUnwind&) {
        // this thread was unwound after another one failed
    } catch (...) {
        failed_ = true;
        aborting_ = true;
    }
    if (promoted_)
        drain();
    nativeRange_ = nullptr;
    if (checking && !finishSharedChecks()) {
        failed_ = true;
        noteBlockFault(BlockFaultNote{BlockFault::sharedOverrun, blockIdx, 0});
    }
    return !failed_;
}

void BlockRunner::armSharedChecks(KernelThunk thunk)
{
    dynamicZone_ = nullptr;
    if (detail::dynamicSharedMemory != nullptr) {
        dynamicZone_ = static_cast<unsigned char*>(detail::dynamicSharedMemory) + dynamicBytes_;
        fillGuardZone(dynamicZone_);
    }
    // The bytes after the static variables belong to something else of the
    // module: kept aside while the block runs over the pattern.
    watches_ = &staticSharedWatches(thunk);
    snapshot_.clear();
    for (const SharedWatch& w : *watches_) {
        snapshot_.insert(snapshot_.end(), w.address, w.address + w.bytes);
        fillGuardZone(w.address, w.bytes);
    }
}

bool BlockRunner::finishSharedChecks()
{
    bool intact = dynamicZone_ == nullptr || guardZoneIntact(dynamicZone_);
    std::size_t at = 0;
    for (const SharedWatch& w : *watches_) {
        intact = guardZoneIntact(w.address, w.bytes) && intact;
        std::memcpy(w.address, snapshot_.data() + at, w.bytes);
        at += w.bytes;
    }
    return intact;
}

void BlockRunner::barrier(const void* site)
{
    if (mode_ == KernelMode::block)
        return;  // the kernel's own loops already ran every thread up to here
    unsigned thread = current_;
    if (!promoted_) {
        thread = linearThreadIdx();
        if (thread + 1 >= count_)
            return;  // every other thread has already returned
        promote(thread);
    }
    if (arrived_ == 0)
        barrierSite_ = site;
    else if (site != barrierSite_)
        divergent();
    if (arrived_ + 1 == live_) {
        ++generation_;
        arrived_ = 0;
        return;
    }
    Slot& waiting = slot(thread);
    ++arrived_;
    waiting.waiting = true;
    waiting.waitGeneration = generation_;
    ExecutionContext& to = next(thread);
    switchTo(contextOf(thread), to);
    slot(thread).waiting = false;
    if (aborting_)
        throw ForcedUnwind{};
}

void BlockRunner::divergent()
{
    failed_ = true;
    aborting_ = true;
    noteBlockFault(BlockFaultNote{BlockFault::divergentBarrier, blockIdx, 0});
    throw ForcedUnwind{};  // the waiting threads unwind as they are resumed
}

void BlockRunner::recoverFromOverflow()
{
    // On the thread's signal stack: the overflowed fiber is abandoned without
    // unwinding (its frames are beyond repair), the others of the block are
    // unwound as after a throw.
    BlockRunner& runner = *activeRunner;
    const unsigned thread = runner.current_;
    runner.failed_ = true;
    runner.aborting_ = true;
    noteBlockFault(BlockFaultNote{BlockFault::stackOverflow, blockIdx, runner.stacks_.stackBytes()});
    exitTo(runner.finish(thread));
}

void BlockRunner::promote(unsigned thread)
{
    thread_local bool armed = false;
    if (!armed) {
        armOverflowRecovery(&BlockRunner::recoverFromOverflow);
        armed = true;
    }
    stacks_.resize(configuredStackBytes());
    promoted_ = true;
    nativeRange_->stop = true;  // the thunk's loop ends when this thread returns
    nativeThread_ = thread;
    current_ = thread;
    live_ = count_ - thread;
    arrived_ = 0;
    generation_ = 0;
    slots_.clear();
    slots_.resize(live_);
    uint3 index = threadIdx;
    for (Slot& s : slots_) {
        s.index = index;
        if (++index.x == blockDim.x) {
            index.x = 0;
            if (++index.y == blockDim.y) {
                index.y = 0;
                ++index.z;
            }
        }
    }
    slot(thread).started = true;
}

bool BlockRunner::runnable(const Slot& s) const
{
    if (s.finished)
        return false;
    return aborting_ || !(s.waiting && s.waitGeneration == generation_);
}

ExecutionContext& BlockRunner::contextOf(unsigned thread)
{
    return thread == nativeThread_ ? native_ : slot(thread).context;
}

ExecutionContext& BlockRunner::next(unsigned after)
{
    if (live_ == 0)
        return native_;
    unsigned thread = after;
    for (unsigned step = count_ - nativeThread_; step > 0; --step) {
        if (++thread == count_)
            thread = nativeThread_;
        Slot& s = slot(thread);
        if (!runnable(s))
            continue;
        current_ = thread;
        threadIdx = s.index;
        if (!s.started) {
            s.stack = stacks_.acquire();
            makeFiber(s.context, s.stack, &BlockRunner::fiberMain);
            s.started = true;
        }
        return contextOf(thread);
    }
    std::fputs("simdevice: block scheduler found no runnable thread\n", stderr);
    std::abort();
}

ExecutionContext& BlockRunner::finish(unsigned thread)
{
    slot(thread).finished = true;
    --live_;
    if (aborting_) {
        // Threads that never started have nothing to unwind.
        for (Slot& s : slots_) {
            if (!s.started && !s.finished) {
                s.finished = true;
                --live_;
            }
        }
    }
    if (live_ == 0)
        return native_;
    if (!aborting_ && arrived_ == live_) {
        ++generation_;
        arrived_ = 0;
    }
    return next(thread);
}

void BlockRunner::fiberMain()
{
    BlockRunner& runner = *activeRunner;
    const unsigned thread = runner.current_;
    if (!runner.aborting_) {
        ThreadRange range{thread, 1, false};
        try {
            runner.thunk_(runner.arguments_, range);
        } catch (const ForcedUnwind&) {
            // unwound after another thread failed
        } catch (...) {
            runner.failed_ = true;
            runner.aborting_ = true;
        }
    }
    exitTo(runner.finish(thread));
}

void BlockRunner::drain()
{
    current_ = nativeThread_;
    ExecutionContext& to = finish(nativeThread_);
    if (&to != &native_)
        switchTo(native_, to);  // the last fiber to finish comes back here
    for (Slot& s : slots_)
        stacks_.release(std::move(s.stack));
    slots_.clear();
    promoted_ = false;
}

}  // namespace simdevice
