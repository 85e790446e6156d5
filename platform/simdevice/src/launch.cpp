// Runtime launch sequence: cudaConfigureCall, cudaSetupArgument, cudaLaunch,
// and the launch log.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "device_state.h"
#include "executor.h"
#include "executor_block.h"
#include "memory.h"
#include "memory_checks.h"
#include "registry.h"
#include "spin_lock.h"
#include "static_shared.h"

namespace simdevice {

namespace {

// The argument buffer of one launch; the CUDA runtime allows 4 KiB.
constexpr std::size_t kArgumentBytes = 4096;
constexpr std::size_t kLogCapacity = 100000;

struct PendingLaunch {
    dim3 grid;
    dim3 block;
    std::size_t sharedBytes;
    std::size_t argumentBytes;  // end of the last argument set up
    unsigned char arguments[kArgumentBytes];
};

// Configurations are pushed per host thread; a reset of the device drops the
// stacks of every thread by moving the epoch on. Entries are kept for reuse:
// bytes past the arguments set up read as zero, so a reused entry clears
// only the bytes its last launch wrote.
std::atomic<unsigned> configurationEpoch{0};

// One T per thread, reached through a plain initial-exec pointer; the owner
// that frees it at thread exit is touched once, when it is made.
template <class T>
class PerThread {
public:
    static T& get()
    {
        T* object = pointer;
        return object != nullptr ? *object : make();
    }

private:
    struct Owner {
        std::unique_ptr<T> object;
        ~Owner() { pointer = nullptr; }
    };

    static T& make()
    {
        thread_local Owner owner;
        owner.object = std::make_unique<T>();
        pointer = owner.object.get();
        return *pointer;
    }

    __attribute__((tls_model("initial-exec"))) static thread_local T* pointer;
};

template <class T>
__attribute__((tls_model("initial-exec"))) thread_local T* PerThread<T>::pointer = nullptr;

class ConfigurationStack {
public:
    bool empty() const { return depth_ == 0; }
    PendingLaunch& top() { return *entries_[depth_ - 1]; }
    void pop() { --depth_; }

    PendingLaunch& push()
    {
        if (depth_ == entries_.size())
            entries_.push_back(std::make_unique<PendingLaunch>());  // value-initialised: zero
        PendingLaunch& launch = *entries_[depth_++];
        std::memset(launch.arguments, 0, launch.argumentBytes);
        launch.argumentBytes = 0;
        return launch;
    }

    // The calling thread's stack, emptied if the device was reset since.
    static ConfigurationStack& current()
    {
        ConfigurationStack* stack = &PerThread<ConfigurationStack>::get();
        const unsigned epoch = configurationEpoch.load(std::memory_order_relaxed);
        if (stack->epoch_ != epoch) {
            stack->entries_.clear();
            stack->depth_ = 0;
            stack->epoch_ = epoch;
        }
        return *stack;
    }

private:

    unsigned epoch_ = 0;
    std::size_t depth_ = 0;
    std::vector<std::unique_ptr<PendingLaunch>> entries_;
};


// The launch log's copy of a kernel name (launches() below).
const std::string* storedKernelName(const char* name);

// The kernels this thread has launched lately, so that a launch finds its
// kernel and the kernel's static shared memory without the registry's lock
// and without touching a shared count. A slot is good while the registry's
// version is the one it was filled under; it keeps its entry alive.
class KernelCache {
public:
    struct Slot {
        const void* entry = nullptr;
        std::uint64_t version = 0;  // 0: never filled
        std::shared_ptr<const KernelEntry> kernel;
        std::size_t staticShared = 0;
        const std::string* logName = nullptr;  // the kernel's name in the launch log
    };

    // The slot of entry, filled again if stale; kernel null when nothing is
    // registered there.
    static const Slot& lookup(const void* entry)
    {
        KernelCache* cache = &PerThread<KernelCache>::get();
        Slot& slot = cache->slots_[(reinterpret_cast<std::uintptr_t>(entry) >> 4) % kSlots];
        const std::uint64_t version = kernelRegistryVersion();
        if (slot.entry != entry || slot.version != version) {
            slot.kernel = findKernel(entry);
            slot.staticShared = slot.kernel ? staticSharedBytes(entry) : 0;
            slot.logName = storedKernelName(slot.kernel ? slot.kernel->name.c_str() : "");
            slot.entry = entry;
            slot.version = version;
        }
        return slot;
    }

private:
    static constexpr std::size_t kSlots = 32;


    Slot slots_[kSlots];
};


// Bounded: the oldest records go first once the capacity is reached. A
// record holds its kernel's name as a pointer into a table of the names
// seen, so that logging a launch copies no string.
class LaunchLog {
public:
    void add(const char* kernel, const LaunchShape& shape, int status)
    {
        std::lock_guard<SpinLock> lock(mutex_);
        append(intern(kernel), shape, status);
    }

    // stored: a name from stored() (kept for the life of the log).
    void add(const std::string* stored, const LaunchShape& shape, int status)
    {
        std::lock_guard<SpinLock> lock(mutex_);
        append(stored, shape, status);
    }

    // The log's own copy of a name, for add(stored, ...).
    const std::string* stored(const char* kernel)
    {
        std::lock_guard<SpinLock> lock(mutex_);
        return intern(kernel);
    }

    std::vector<test::LaunchRecord> snapshot()
    {
        std::lock_guard<SpinLock> lock(mutex_);
        std::vector<test::LaunchRecord> ordered;
        ordered.reserve(records_.size());
        for (std::size_t i = 0; i < records_.size(); ++i) {
            const Record& r = records_[(oldest_ + i) % records_.size()];
            ordered.push_back(test::LaunchRecord{*r.kernel, r.grid, r.block, r.sharedBytes, r.status});
        }
        return ordered;
    }

    void clear()
    {
        std::lock_guard<SpinLock> lock(mutex_);
        records_.clear();
        records_.shrink_to_fit();
        oldest_ = 0;
    }

private:
    struct Record {
        const std::string* kernel;
        dim3 grid;
        dim3 block;
        std::size_t sharedBytes;
        int status;
    };

    // Under the mutex.
    void append(const std::string* kernel, const LaunchShape& shape, int status)
    {
        const Record record{kernel, shape.grid, shape.block, shape.dynamicSharedBytes, status};
        if (records_.size() < kLogCapacity) {
            records_.push_back(record);
            return;
        }
        records_[oldest_] = record;
        oldest_ = (oldest_ + 1) % kLogCapacity;
    }

    // The stored copy of a name. The last name looked up at each address is
    // remembered; a hit is confirmed by the text, as a name's storage may be
    // reused for another.
    const std::string* intern(const char* kernel)
    {
        const std::size_t slot = (reinterpret_cast<std::uintptr_t>(kernel) >> 4) % kRecent;
        const std::string* recent = recent_[slot];
        if (recent != nullptr && recentAddress_[slot] == kernel && *recent == kernel)
            return recent;
        const std::string* stored = &*names_.insert(kernel).first;
        recent_[slot] = stored;
        recentAddress_[slot] = kernel;
        return stored;
    }

    static constexpr std::size_t kRecent = 64;
    SpinLock mutex_;
    std::vector<Record> records_;
    std::size_t oldest_ = 0;
    std::unordered_set<std::string> names_;  // nodes stay put
    const std::string* recent_[kRecent] = {};
    const char* recentAddress_[kRecent] = {};
};

LaunchLog& launches()
{
    static LaunchLog log;
    return log;
}

const std::string* storedKernelName(const char* name)
{
    return launches().stored(name);
}

// One line on standard error for a fault the executor found in a block.
void reportBlockFault(const std::string& kernel, const BlockFaultNote& note)
{
    const uint3 b = note.block;
    switch (note.kind) {
    case BlockFault::stackOverflow:
        std::fprintf(stderr,
                     "simdevice: kernel %s overflowed its %zu KiB stack in block (%u, %u, %u); the launch failed "
                     "(a larger stack: ZELVAN_SIM_DEVICES=stack=SIZE)\n",
                     kernel.c_str(), note.stackBytes / 1024, b.x, b.y, b.z);
        break;
    case BlockFault::divergentBarrier:
        std::fprintf(stderr,
                     "simdevice: kernel %s: the threads of block (%u, %u, %u) wait at different __syncthreads() "
                     "calls; the launch failed\n",
                     kernel.c_str(), b.x, b.y, b.z);
        break;
    case BlockFault::barrierInIndependent:
        std::fprintf(stderr,
                     "simdevice: kernel %s is registered as independent threads but reached __syncthreads() in "
                     "block (%u, %u, %u); the launch failed\n",
                     kernel.c_str(), b.x, b.y, b.z);
        break;
    case BlockFault::illegalAddress:
        // A non-canonical address faults without naming it: no address then.
        if (note.address != nullptr)
            std::fprintf(stderr,
                         "simdevice: kernel %s accessed an illegal address (%p) in block (%u, %u, %u); the launch "
                         "failed\n",
                         kernel.c_str(), note.address, b.x, b.y, b.z);
        else
            std::fprintf(stderr,
                         "simdevice: kernel %s accessed an illegal address in block (%u, %u, %u); the launch failed\n",
                         kernel.c_str(), b.x, b.y, b.z);
        break;
    case BlockFault::arithmeticFault:
        std::fprintf(stderr,
                     "simdevice: kernel %s stopped on an arithmetic fault (an integer division by zero) in block "
                     "(%u, %u, %u); the launch failed\n",
                     kernel.c_str(), b.x, b.y, b.z);
        break;
    case BlockFault::illegalInstruction:
        std::fprintf(stderr,
                     "simdevice: kernel %s stopped on an illegal instruction (as the compiler builds a division by "
                     "zero) in block (%u, %u, %u); the launch failed\n",
                     kernel.c_str(), b.x, b.y, b.z);
        break;
    case BlockFault::interrupted:
        if (note.address != nullptr)
            std::fprintf(stderr, "simdevice: kernel %s was interrupted in block (%u, %u, %u); the launch failed\n",
                         kernel.c_str(), b.x, b.y, b.z);
        else
            std::fprintf(stderr, "simdevice: kernel %s was interrupted between blocks; the launch failed\n",
                         kernel.c_str());
        break;
    case BlockFault::sharedOverrun:
        std::fprintf(stderr,
                     "simdevice: kernel %s wrote past the end of its shared memory in block (%u, %u, %u); the "
                     "launch failed\n",
                     kernel.c_str(), b.x, b.y, b.z);
        break;
    }
}

cudaError_t fail(cudaError_t status)
{
    if (status != cudaSuccess)
        setPendingError(status);
    return status;
}

}  // namespace

void resetLaunchState()
{
    launches().clear();
    configurationEpoch.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// Checking mode: allocations reached through the arguments whose guard zone
// the kernel wrote over; one line each on standard error.
bool reportOverruns(const std::string& kernel, const unsigned char* arguments, std::size_t bytes)
{
    const std::vector<memory::Overrun> found = memory::damagedGuardZones(arguments, bytes);
    for (const memory::Overrun& o : found) {
        std::fprintf(stderr,
                     "simdevice: kernel %s wrote past the end of the %zu-byte device allocation at %p (from %s); "
                     "the launch failed\n",
                     kernel.c_str(), o.bytes, o.address, o.origin.c_str());
    }
    return !found.empty();
}

// fixed: the kernel's static shared memory; logName: the kernel's name as
// storedKernelName gives it, or null.
cudaError_t launchWithArguments(const test::DeviceSpec& device, const KernelEntry& kernel, std::size_t fixed,
                                const LaunchShape& shape, const unsigned char* arguments, std::size_t argumentBytes,
                                const std::string* logName);

}  // namespace

cudaError_t launchRegisteredKernel(const test::DeviceSpec& device, const KernelEntry& kernel,
                                   const LaunchShape& shape, const unsigned char* arguments)
{
    const std::size_t fixed = kernel.entry != nullptr ? staticSharedBytes(kernel.entry) : 0;
    return launchWithArguments(device, kernel, fixed, shape, arguments, kArgumentBytes, nullptr);
}

namespace {

cudaError_t launchWithArguments(const test::DeviceSpec& device, const KernelEntry& kernel, std::size_t fixed,
                                const LaunchShape& shape, const unsigned char* arguments, std::size_t argumentBytes,
                                const std::string* logName)
{
    cudaError_t status = static_cast<cudaError_t>(injectedFaultNamed(kernel.name.c_str()));
    if (status == cudaSuccess)
        status = validateLaunch(device, shape);
    if (status == cudaSuccess) {
        // Static and dynamic shared memory together within the block's limit.
        if (fixed > device.sharedMemPerBlock || shape.dynamicSharedBytes > device.sharedMemPerBlock - fixed) {
            std::fprintf(stderr,
                         "simdevice: kernel %s needs %zu bytes of static and %zu of dynamic shared memory, more than "
                         "the %zu of a block; the launch is refused\n",
                         kernel.name.c_str(), fixed, shape.dynamicSharedBytes, device.sharedMemPerBlock);
            status = cudaErrorInvalidConfiguration;
        }
    }
    if (status == cudaSuccess) {
        const bool checking = memoryChecksOn();
        if (checking)
            watchStaticShared(kernel.entry, kernel.thunk);
        const unsigned long faults = blockFaultCount();
        status = executeKernel(kernel.thunk, kernel.mode, arguments, shape, 0, KernelFaults::failLaunch);
        BlockFaultNote note;
        if (status != cudaSuccess && blockFaultSince(faults, &note)) {
            reportBlockFault(kernel.name, note);
            if (note.kind == BlockFault::illegalAddress)
                status = cudaErrorIllegalAddress;
            else if (note.kind == BlockFault::interrupted)
                status = cudaErrorLaunchTimeout;
        }
        if (checking && reportOverruns(kernel.name, arguments, argumentBytes))
            status = cudaErrorLaunchFailure;
    }
    if (logName != nullptr)
        launches().add(logName, shape, status);
    else
        launches().add(kernel.name.c_str(), shape, status);
    return status;
}

}  // namespace

namespace test {

std::vector<LaunchRecord> launchLog()
{
    return launches().snapshot();
}

void clearLaunchLog()
{
    launches().clear();
}

}  // namespace test

}  // namespace simdevice

using namespace simdevice;

extern "C" cudaError_t cudaConfigureCall(dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream)
{
    (void)stream;  // one default stream; every launch is synchronous
    if (const int fault = injectedFault("cudaConfigureCall"))
        return fail(static_cast<cudaError_t>(fault));
    PendingLaunch& launch = ConfigurationStack::current().push();
    launch.grid = grid;
    launch.block = block;
    launch.sharedBytes = shared_bytes;
    launch.argumentBytes = 0;
    return cudaSuccess;
}

extern "C" cudaError_t cudaSetupArgument(const void* argument, size_t bytes, size_t offset)
{
    if (const int fault = injectedFault("cudaSetupArgument"))
        return fail(static_cast<cudaError_t>(fault));
    ConfigurationStack& configurations = ConfigurationStack::current();
    if (configurations.empty())
        return fail(cudaErrorMissingConfiguration);
    if (offset > kArgumentBytes || bytes > kArgumentBytes - offset || (bytes != 0 && argument == nullptr))
        return fail(cudaErrorInvalidValue);
    PendingLaunch& launch = configurations.top();
    unsigned char* to = launch.arguments + offset;
    // Nearly every argument is a pointer or an int: copies of a fixed size
    // need no call.
    if (bytes == 8)
        std::memcpy(to, argument, 8);
    else if (bytes == 4)
        std::memcpy(to, argument, 4);
    else
        std::memcpy(to, argument, bytes);
    launch.argumentBytes = std::max(launch.argumentBytes, offset + bytes);
    return cudaSuccess;
}

extern "C" cudaError_t cudaLaunch(const void* entry)
{
    const int fault = injectedFault("cudaLaunch");
    ConfigurationStack& configurations = ConfigurationStack::current();
    const KernelCache::Slot& cached = KernelCache::lookup(entry);
    const KernelEntry* kernel = cached.kernel.get();
    if (configurations.empty()) {
        const cudaError_t status = fault != 0 ? static_cast<cudaError_t>(fault) : cudaErrorMissingConfiguration;
        launches().add(cached.logName, LaunchShape{dim3(0, 0, 0), dim3(0, 0, 0), 0}, status);
        return fail(status);
    }
    const PendingLaunch& launch = configurations.top();
    const LaunchShape shape{launch.grid, launch.block, launch.sharedBytes};
    cudaError_t status = static_cast<cudaError_t>(fault);
    const test::DeviceSpec* device = nullptr;
    if (status == cudaSuccess) {
        int contextStatus = 0;
        CUcontext context = runtimeContext(&contextStatus);
        if (context == nullptr)
            status = contextStatus != 0 ? static_cast<cudaError_t>(contextStatus) : cudaErrorNoDevice;
        else
            device = &contextDevice(context);
    }
    if (status == cudaSuccess && !kernel)
        status = cudaErrorInvalidDeviceFunction;
    if (status == cudaSuccess)
        status = launchWithArguments(*device, *kernel, cached.staticShared, shape, launch.arguments,
                                     launch.argumentBytes, cached.logName);
    else
        launches().add(cached.logName, shape, status);
    configurations.pop();
    return fail(status);
}
