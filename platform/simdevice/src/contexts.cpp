// Context registry, per-thread context stacks and the runtime's primary
// context. Handles are serial numbers, never reused, so a stale handle is
// always recognised as destroyed.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "device_set.h"
#include "device_state.h"
#include "driver_state.h"
#include "memory.h"
#include "modules.h"

namespace simdevice {
namespace {

struct ContextRecord {
    int device = 0;
    bool live = true;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<CUcontext, ContextRecord> contexts;
    std::vector<CUcontext> primary;  // per device ordinal, null until first use
    std::uintptr_t serial = 0;
    // Moves on, under the mutex, whenever a context is made or destroyed:
    // what a thread learnt of a context under an older epoch is checked again.
    std::atomic<std::uint64_t> epoch{1};
};

Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

// One entry per push; repeated pushes of the top context only count up, so a
// caller that pushes on every call and never pops stays small.
struct StackEntry {
    CUcontext context;
    unsigned long count;
};

// The last context asked about on this thread: whether it is live and its
// device, as the registry said under epoch. Launches and queries ask about
// the current context on every call; the answer stays good until a context
// is made or destroyed anywhere.
struct KnownContext {
    CUcontext context = nullptr;
    std::uint64_t epoch = 0;  // 0: nothing known
    bool live = false;
    int device = -1;
};

struct ThreadStack {
    unsigned long generation = 0;
    std::vector<StackEntry> entries;
    KnownContext known;
};

// Reached through a plain initial-exec pointer; the owner that frees the
// stack at thread exit is touched once.
__attribute__((tls_model("initial-exec"))) thread_local ThreadStack* threadStackPointer = nullptr;

struct ThreadStackOwner {
    std::unique_ptr<ThreadStack> stack;
    ~ThreadStackOwner() { threadStackPointer = nullptr; }
};

__attribute__((noinline)) ThreadStack& makeThreadStack()
{
    thread_local ThreadStackOwner owner;
    owner.stack = std::make_unique<ThreadStack>();
    threadStackPointer = owner.stack.get();
    return *threadStackPointer;
}

ThreadStack& threadStack()
{
    ThreadStack& stack = threadStackPointer != nullptr ? *threadStackPointer : makeThreadStack();
    const unsigned long generation = stateGeneration();
    if (stack.generation != generation) {
        stack.entries.clear();
        stack.known = KnownContext{};
        stack.generation = generation;
    }
    return stack;
}

// What the registry says of a context, from this thread's note when current.
const KnownContext& knownContext(CUcontext context);

void push(CUcontext context)
{
    ThreadStack& stack = threadStack();
    if (!stack.entries.empty() && stack.entries.back().context == context) {
        ++stack.entries.back().count;
    } else {
        stack.entries.push_back({context, 1});
    }
}

// Under the mutex.
CUcontext newContext(Registry& r, int device)
{
    ++r.serial;
    CUcontext handle = reinterpret_cast<CUcontext>(r.serial << 4);
    r.contexts[handle] = ContextRecord{device, true};
    r.epoch.fetch_add(1, std::memory_order_release);
    return handle;
}

const ContextRecord* liveRecord(Registry& r, CUcontext context)
{
    auto it = r.contexts.find(context);
    return it != r.contexts.end() && it->second.live ? &it->second : nullptr;
}

const KnownContext& knownContext(CUcontext context)
{
    Registry& r = registry();
    KnownContext& known = threadStack().known;
    if (known.context == context && known.epoch == r.epoch.load(std::memory_order_acquire))
        return known;
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.contexts.find(context);
    known.context = context;
    known.epoch = r.epoch.load(std::memory_order_relaxed);
    known.live = it != r.contexts.end() && it->second.live;
    known.device = it == r.contexts.end() ? -1 : it->second.device;
    return known;
}

}  // namespace

CUresult createContext(CUdevice device, CUcontext* context)
{
    Registry& r = registry();
    CUcontext handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        handle = newContext(r, device);
    }
    push(handle);
    *context = handle;
    return CUDA_SUCCESS;
}

bool contextIsLive(CUcontext context)
{
    return knownContext(context).live;
}

int contextOrdinal(CUcontext context)
{
    return knownContext(context).device;
}

CUresult pushContext(CUcontext context)
{
    if (!contextIsLive(context)) {
        return CUDA_ERROR_INVALID_CONTEXT;
    }
    push(context);
    return CUDA_SUCCESS;
}

CUresult popContext(CUcontext* context)
{
    ThreadStack& stack = threadStack();
    if (stack.entries.empty()) {
        return CUDA_ERROR_INVALID_CONTEXT;
    }
    StackEntry& top = stack.entries.back();
    if (context != nullptr) {
        *context = top.context;
    }
    if (--top.count == 0) {
        stack.entries.pop_back();
    }
    return CUDA_SUCCESS;
}

CUcontext topContext()
{
    ThreadStack& stack = threadStack();
    return stack.entries.empty() ? nullptr : stack.entries.back().context;
}

CUresult destroyContext(CUcontext context)
{
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.contexts.find(context);
        if (it == r.contexts.end() || !it->second.live) {
            return CUDA_ERROR_INVALID_CONTEXT;
        }
        it->second.live = false;
        r.epoch.fetch_add(1, std::memory_order_release);
        for (CUcontext& p : r.primary) {
            if (p == context) {
                p = nullptr;
            }
        }
        memory::releaseContext(context);
    }
    releaseContextModules(context);
    std::vector<StackEntry>& entries = threadStack().entries;
    std::vector<StackEntry> kept;
    for (const StackEntry& e : entries) {
        if (e.context == context) {
            continue;
        }
        if (!kept.empty() && kept.back().context == e.context) {
            kept.back().count += e.count;
        } else {
            kept.push_back(e);
        }
    }
    entries.swap(kept);
    return CUDA_SUCCESS;
}

void destroyAllContexts()
{
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (auto& entry : r.contexts) {
            entry.second.live = false;
        }
        r.epoch.fetch_add(1, std::memory_order_release);
        r.primary.clear();
        memory::releaseAll();
        advanceGeneration();
    }
    releaseAllModules();
}

CUcontext currentContext()
{
    CUcontext top = topContext();
    return top != nullptr && contextIsLive(top) ? top : nullptr;
}

CUcontext runtimeContext(int* status)
{
    auto answer = [status](cudaError_t error) {
        if (status != nullptr) {
            *status = error;
        }
    };
    CUresult started = initialiseDriver();
    if (started != CUDA_SUCCESS) {
        answer(started == CUDA_ERROR_NO_DEVICE ? cudaErrorInsufficientDriver : cudaErrorInitializationError);
        return nullptr;
    }
    if (CUcontext current = currentContext()) {
        answer(cudaSuccess);
        return current;
    }
    if (deviceCount() == 0) {
        answer(cudaErrorNoDevice);
        return nullptr;
    }
    Registry& r = registry();
    CUcontext primary = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.primary.empty()) {
            r.primary.assign(static_cast<std::size_t>(deviceCount()), nullptr);
        }
        if (r.primary[0] == nullptr) {
            r.primary[0] = newContext(r, 0);
        }
        primary = r.primary[0];
    }
    // Made current as cuCtxSetCurrent would: it replaces a destroyed top.
    ThreadStack& stack = threadStack();
    if (!stack.entries.empty()) {
        stack.entries.back() = StackEntry{primary, 1};
    } else {
        stack.entries.push_back({primary, 1});
    }
    answer(cudaSuccess);
    return primary;
}

const test::DeviceSpec& contextDevice(CUcontext context)
{
    static const test::DeviceSpec fallback = builtinDevice();
    int device = contextOrdinal(context);
    const test::DeviceSet& set = deviceSet();
    if (device < 0 || device >= static_cast<int>(set.devices.size())) {
        return fallback;
    }
    return set.devices[static_cast<std::size_t>(device)];
}

CUresult allocate(CUcontext context, std::size_t bytes, const char* origin, void** address)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const ContextRecord* record = liveRecord(r, context);
    if (record == nullptr) {
        return CUDA_ERROR_INVALID_CONTEXT;
    }
    const test::DeviceSet& set = deviceSet();
    std::size_t total = set.devices[static_cast<std::size_t>(record->device)].totalMemory;
    return memory::allocateBlock(context, record->device, total, bytes, origin, address);
}

CUresult release(CUcontext, void* address)
{
    // One address space: any live allocation may be freed from any context.
    return memory::releaseBlock(address);
}

bool rangeIsLive(const void* address, std::size_t bytes)
{
    return memory::rangeIsLive(address, bytes);
}

}  // namespace simdevice

