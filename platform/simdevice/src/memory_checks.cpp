// Guard zones and the watches of static shared memory for ZELVAN_SIM_CHECK=memory.
#include "memory_checks.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "static_shared.h"

namespace simdevice {
namespace {

constexpr unsigned char kPattern = 0xA5;

std::atomic<int> checks{-1};  // -1: not read from the environment yet

struct Watched {
    const void* entry;
    std::vector<std::pair<std::size_t, std::size_t>> regions;  // offset, bytes in the module's TLS block
};

struct Registry {
    std::mutex mutex;
    std::map<KernelThunk, Watched> kernels;
};

Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

// After each variable, up to kGuardZoneBytes that belong to none of the
// kernel's own variables and stay inside the module's TLS block.
std::vector<std::pair<std::size_t, std::size_t>> regionsAfter(const StaticSharedLayout& layout)
{
    std::vector<std::pair<std::size_t, std::size_t>> regions;
    for (std::size_t i = 0; i < layout.variables.size(); ++i) {
        const std::size_t end = layout.variables[i].first + layout.variables[i].second;
        std::size_t limit = std::min(end + kGuardZoneBytes, layout.segmentBytes);
        for (const auto& other : layout.variables) {
            if (other.first >= end && other.first < limit)
                limit = other.first;
        }
        if (limit > end)
            regions.emplace_back(end, limit - end);
    }
    return regions;
}

}  // namespace

bool memoryChecksOn()
{
    int state = checks.load(std::memory_order_relaxed);
    if (state < 0) {
        const char* text = std::getenv("ZELVAN_SIM_CHECK");
        state = text != nullptr && std::strcmp(text, "memory") == 0 ? 1 : 0;
        int expected = -1;
        if (!checks.compare_exchange_strong(expected, state))
            state = expected;
    }
    return state == 1;
}

void setMemoryChecks(bool on)
{
    checks.store(on ? 1 : 0);
}

void fillGuardZone(void* zone, std::size_t bytes)
{
    std::memset(zone, kPattern, bytes);
}

bool guardZoneIntact(const void* zone, std::size_t bytes)
{
    const auto* at = static_cast<const unsigned char*>(zone);
    for (std::size_t i = 0; i < bytes; ++i) {
        if (at[i] != kPattern)
            return false;
    }
    return true;
}

void watchStaticShared(const void* entry, KernelThunk thunk)
{
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.kernels.count(thunk) != 0)
            return;
    }
    Watched watched{entry, regionsAfter(staticSharedLayout(entry))};
    std::lock_guard<std::mutex> lock(r.mutex);
    r.kernels.emplace(thunk, std::move(watched));
}

const std::vector<SharedWatch>& staticSharedWatches(KernelThunk thunk)
{
    // Addresses differ per thread: each keeps its own.
    thread_local std::unordered_map<KernelThunk, std::vector<SharedWatch>> watches;
    const auto known = watches.find(thunk);
    if (known != watches.end())
        return known->second;
    std::vector<SharedWatch> mine;
    Registry& r = registry();
    Watched watched{nullptr, {}};
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.kernels.find(thunk);
        if (it != r.kernels.end())
            watched = it->second;
    }
    if (watched.entry != nullptr && !watched.regions.empty()) {
        unsigned char* block = threadTlsBlock(watched.entry);
        if (block == nullptr) {
            // This thread has not allocated the module's TLS yet (a module
            // loaded later): no watch for now, asked again next block.
            static const std::vector<SharedWatch> none;
            return none;
        }
        for (const auto& region : watched.regions)
            mine.push_back(SharedWatch{block + region.first, region.second});
    }
    return watches.emplace(thunk, std::move(mine)).first->second;
}

}  // namespace simdevice
