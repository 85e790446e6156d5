// Threads of one block: loop, lazy promotion to fibers, barriers.
#include "executor_block.h"

#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "device_state.h"
#include "launch_interrupt.h"
#include "memory_checks.h"

ZELVAN_SIMDEVICE_TLS uint3 simdevice::detail::runningThreadIdx;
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
    const uint3& t = detail::runningThreadIdx;
    return t.x + blockDim.x * (t.y + blockDim.y * t.z);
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

namespace {

BlockFaultNote signalNote(const KernelFault& fault, std::size_t stackBytes)
{
    if (fault.stackOverflow)
        return BlockFaultNote{BlockFault::stackOverflow, blockIdx, stackBytes};
    if (fault.signal == interruptSignal())
        return BlockFaultNote{BlockFault::interrupted, blockIdx, 0, fault.address};
    const BlockFault kind = fault.signal == SIGFPE   ? BlockFault::arithmeticFault
                            : fault.signal == SIGILL ? BlockFault::illegalInstruction
                                                     : BlockFault::illegalAddress;
    return BlockFaultNote{kind, blockIdx, 0, fault.address};
}

}  // namespace

// Out of line: the recovery point lives in this frame while the thunk runs.
// sigsetjmp without the mask costs a few register stores per block.
__attribute__((noinline)) bool BlockRunner::callGuarded(ThreadRange& range, KernelFault* fault)
{
    FaultJump jump;
    FaultJump* const outer = detail::nativeFaultJump;
    if (sigsetjmp(jump.point, 0) != 0) {
        detail::nativeFaultJump = outer;
        *fault = jump.fault;
        return false;
    }
    detail::nativeFaultJump = &jump;
    try {
        thunk_(arguments_, range);
    } catch (...) {
        detail::nativeFaultJump = outer;
        throw;
    }
    detail::nativeFaultJump = outer;
    return true;
}

bool BlockRunner::run(KernelThunk thunk, KernelMode mode, const unsigned char* arguments, unsigned threadCount,
                      bool recoverFaults)
{
    thunk_ = thunk;
    mode_ = mode;
    arguments_ = arguments;
    kernelThreadIdx_ = nullptr;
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
    detail::recoverKernelFaults = recoverFaults;
    try {
        KernelFault fault;
        if (!recoverFaults) {
            thunk(arguments, range);
        } else if (!callGuarded(range, &fault)) {
            failed_ = true;
            aborting_ = true;  // fibers waiting at a barrier are unwound by drain()
            noteBlockFault(signalNote(fault, stacks_.stackBytes()));
        }
    } catch (const ForcedUnwind&) {
        // this thread was unwound after another one failed
    } catch (...) {
        failed_ = true;
        aborting_ = true;
    }
    if (promoted_)
        drain();
    detail::recoverKernelFaults = false;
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

inline ExecutionContext& BlockRunner::resume(unsigned i)
{
    Slot& s = slots_[i];
    current_ = i;
    detail::runningThreadIdx = s.index;
    if (kernelThreadIdx_ != nullptr)
        *kernelThreadIdx_ = s.index;
    if (!s.started) {
        if (!s.parked)
            makeFiber(s.context, stacks_.stack(i - 1), &BlockRunner::fiberMain, this);
        s.started = true;
    }
    return s.context;
}

inline void BlockRunner::barrier(const BarrierSite& site, uint3* index)
{
    if (index != nullptr) {
        kernelThreadIdx_ = index;
        detail::runningThreadIdx = *index;
    }
    if (__builtin_expect(!promoted_, 0)) {
        if (mode_ == KernelMode::block)
            return;  // the kernel's own loops already ran every thread up to here
        if (mode_ == KernelMode::independent)
            refuseBarrier();  // its threads may be running on other workers
        const unsigned thread = linearThreadIdx();
        if (thread + 1 >= count_)
            return;  // every other thread has already returned
        promote(thread);
    }
    if (arrived_ == 0)
        barrierSite_ = site;
    else if (site != barrierSite_)
        divergent();
    if (++arrived_ == live_) {
        arrived_ = 0;  // the last to arrive goes on
        return;
    }
    Slot& self = slots_[current_];
    switchTo(self.context, resume(self.next));
    if (aborting_)
        throw ForcedUnwind{};
}

void detail::syncThreadsAt(const char* file, unsigned line, uint3* index)
{
    if (activeRunner != nullptr)
        activeRunner->barrier(BlockRunner::BarrierSite{file, line}, index);
}

// Out of line and called from the always-inlined __syncthreads() of an
// earlier header, so the return address names the call in the kernel.
__attribute__((noinline)) void detail::syncThreads()
{
    if (activeRunner != nullptr)
        activeRunner->barrier(BlockRunner::BarrierSite{__builtin_return_address(0), 0}, nullptr);
}

void detail::divergentBarrier()
{
    noteBlockFault(BlockFaultNote{BlockFault::divergentBarrier, blockIdx, 0});
    throw DeviceTrap{};  // the block fails; the launch reports the note
}

void BlockRunner::divergent()
{
    failed_ = true;
    aborting_ = true;
    noteBlockFault(BlockFaultNote{BlockFault::divergentBarrier, blockIdx, 0});
    throw ForcedUnwind{};  // the waiting threads unwind as they are resumed
}

void BlockRunner::refuseBarrier()
{
    failed_ = true;
    noteBlockFault(BlockFaultNote{BlockFault::barrierInIndependent, blockIdx, 0});
    throw ForcedUnwind{};  // nothing promoted: only this thread to unwind
}

void BlockRunner::recoverFromFault(const KernelFault& fault)
{
    // On the thread's signal stack: the faulted fiber is abandoned without
    // unwinding (its frames are beyond repair), the others of the block are
    // unwound as after a throw.
    BlockRunner& runner = *activeRunner;
    runner.failed_ = true;
    runner.aborting_ = true;
    noteBlockFault(signalNote(fault, runner.stacks_.stackBytes()));
    runner.slots_[runner.current_].parked = false;  // its stack gets a new fiber
    exitTo(runner.finish(runner.current_));
}

void BlockRunner::promote(unsigned thread)
{
    if (!stackSizeRead_) {
        if (stacks_.resize(configuredStackBytes())) {
            for (Slot& s : slots_)
                s.parked = false;
        }
        stackSizeRead_ = true;
    }
    promoted_ = true;
    purged_ = false;
    nativeRange_->stop = true;  // the thunk's loop ends when this thread returns
    nativeThread_ = thread;
    current_ = 0;
    live_ = count_ - thread;
    arrived_ = 0;
    if (slots_.size() < live_) {
        // Parked fibers hold references into the slots: they are given up
        // (their frames hold nothing to unwind) and made anew.
        slots_.resize(live_);
        for (Slot& s : slots_)
            s.parked = false;
    }
    uint3 index = detail::runningThreadIdx;
    for (unsigned i = 0; i < live_; ++i) {
        Slot& s = slots_[i];
        s.index = index;
        s.next = i + 1 == live_ ? 0 : i + 1;
        s.previous = i == 0 ? live_ - 1 : i - 1;
        s.started = false;
        s.finished = false;
        if (++index.x == blockDim.x) {
            index.x = 0;
            if (++index.y == blockDim.y) {
                index.y = 0;
                ++index.z;
            }
        }
    }
    Slot& native = slots_[0];
    native.started = true;
    native.context.guardLow = nullptr;
    native.context.guardHigh = nullptr;
}

void BlockRunner::unlink(unsigned i)
{
    Slot& s = slots_[i];
    s.finished = true;
    slots_[s.previous].next = s.next;
    slots_[s.next].previous = s.previous;
    --live_;
}

ExecutionContext& BlockRunner::finish(unsigned i)
{
    unlink(i);
    if (aborting_ && !purged_) {
        // Threads that never started have nothing to unwind.
        purged_ = true;
        for (unsigned j = 0; j < count_ - nativeThread_; ++j) {
            if (!slots_[j].started && !slots_[j].finished)
                unlink(j);
        }
    }
    if (live_ == 0)
        return slots_[0].context;
    if (!aborting_ && arrived_ == live_)
        arrived_ = 0;  // the threads still running all wait: the barrier opens
    // A finished slot keeps its forward link, so this ends at a live thread.
    unsigned next = slots_[i].next;
    while (slots_[next].finished)
        next = slots_[next].next;
    return resume(next);
}

void BlockRunner::fiberMain(void* argument)
{
    // Runs one thread after the other: a fiber whose thread has returned
    // parks, and the next block whose thread has its slot resumes it.
    BlockRunner& runner = *static_cast<BlockRunner*>(argument);
    for (;;) {
        const unsigned i = runner.current_;
        if (!runner.aborting_) {
            ThreadRange range{runner.nativeThread_ + i, 1, false};
            try {
                runner.thunk_(runner.arguments_, range);
            } catch (const ForcedUnwind&) {
                // unwound after another thread failed
            } catch (...) {
                runner.failed_ = true;
                runner.aborting_ = true;
            }
        }
        Slot& self = runner.slots_[i];
        self.parked = true;
        switchTo(self.context, runner.finish(i));
    }
}

void BlockRunner::drain()
{
    current_ = 0;
    ExecutionContext& native = slots_[0].context;
    ExecutionContext& to = finish(0);
    if (&to != &native)
        switchTo(native, to);  // the last fiber to finish comes back here
    promoted_ = false;
}

}  // namespace simdevice
