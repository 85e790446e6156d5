// Context registry, per-thread context stacks and the runtime's primary
// context. Handles are serial numbers, never reused, so a stale handle is
// always recognised as destroyed.
#include <cstdint>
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

struct ThreadStack {
    unsigned long generation = 0;
    std::vector<StackEntry> entries;
};

ThreadStack& threadStack()
{
    thread_local ThreadStack stack;
    if (stack.generation != stateGeneration()) {
        stack.entries.clear();
        stack.generation = stateGeneration();
    }
    return stack;
}

void push(CUcontext context)
{
    ThreadStack& stack = threadStack();
    if (!stack.entries.empty() && stack.entries.back().context == context) {
        ++stack.entries.back().count;
    } else {
        stack.entries.push_back({context, 1});
    }
}

CUcontext newContext(Registry& r, int device)
{
    ++r.serial;
    CUcontext handle = reinterpret_cast<CUcontext>(r.serial << 4);
    r.contexts[handle] = ContextRecord{device, true};
    return handle;
}

const ContextRecord* liveRecord(Registry& r, CUcontext context)
{
    auto it = r.contexts.find(context);
    return it != r.contexts.end() && it->second.live ? &it->second : nullptr;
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
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return liveRecord(r, context) != nullptr;
}

int contextOrdinal(CUcontext context)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.contexts.find(context);
    return it == r.contexts.end() ? -1 : it->second.device;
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

