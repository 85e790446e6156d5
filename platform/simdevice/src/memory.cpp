// Device memory: host memory handed out and tracked. Small blocks come from
// the C heap and are kept on release, by size in steps of the alignment, for
// the next request of that size (every operation of the toolbox allocates its
// result); large ones are mapped on 2 MiB boundaries with transparent huge
// pages and kept mapped after release, so that the next allocation of about
// the same size does not pay page faults again. Usage counts requested
// bytes only, so free memory is exactly total minus what is allocated.
#include "memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "memory_checks.h"
#include "spin_lock.h"

namespace simdevice {
namespace memory {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kMappingStep = std::size_t(64) << 10;
// Mapped bytes kept for reuse at most; beyond it the largest blocks go back.
constexpr std::size_t kCacheLimit = std::size_t(1) << 30;

struct Block {
    std::size_t bytes;   // as requested
    std::size_t mapped;  // 0 for heap blocks
    CUcontext owner;
    int device;
    const char* origin;  // the entry point's name, a literal
    bool guarded;        // a guard zone follows the bytes (checking mode)
};

// Small blocks kept for reuse: one list per size (a multiple of
// kAlignment), a few blocks each and a bounded total.
constexpr std::size_t kKeptSmallBytes = std::size_t(16) << 20;
constexpr std::size_t kKeptPerSize = 32;
constexpr std::size_t kKeptSizes = 1024;  // sizes up to 64 KiB
// Records of released blocks kept for the next allocation (no heap call).
constexpr std::size_t kSpareRecords = 64;

using BlockMap = std::map<std::uintptr_t, Block>;

struct Store {
    SpinLock mutex;
    BlockMap blocks;                              // by start address
    std::multimap<std::size_t, void*> cache;      // mapped size -> block
    std::size_t cached = 0;
    std::vector<std::size_t> used;                // per device ordinal
    std::vector<void*> small[kKeptSizes];         // by size / kAlignment - 1
    std::size_t keptSmall = 0;
    std::vector<BlockMap::node_type> spare;
};

std::atomic<int> failedReleaseCount{0};

Store& store()
{
    static Store* s = new Store;
    return *s;
}

std::size_t roundUp(std::size_t value, std::size_t step)
{
    return (value + step - 1) / step * step;
}

void* mapFresh(std::size_t mapped)
{
    // Over-map by one huge page and trim, so the block starts on a 2 MiB boundary.
    std::size_t span = mapped + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    std::size_t tail = start + span - (aligned + mapped);
    if (tail > 0) {
        munmap(reinterpret_cast<void*>(aligned + mapped), tail);
    }
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, mapped, MADV_HUGEPAGE);
    return block;
}

// A cached block of at least *mapped bytes and at most a quarter more;
// *mapped becomes its real size.
void* takeFromCache(Store& s, std::size_t* mapped)
{
    auto it = s.cache.lower_bound(*mapped);
    if (it == s.cache.end() || it->first > *mapped + *mapped / 4) {
        return nullptr;
    }
    void* block = it->second;
    *mapped = it->first;
    s.cached -= it->first;
    s.cache.erase(it);
    return block;
}

void unmapAll(Store& s)
{
    for (const auto& entry : s.cache) {
        munmap(entry.second, entry.first);
    }
    s.cache.clear();
    s.cached = 0;
}

// Heap size of a small block, and its list when it is small enough to keep.
std::size_t heapBytes(std::size_t bytes, bool guarded)
{
    return roundUp(bytes + (guarded ? kGuardZoneBytes : 0), kAlignment);
}

std::vector<void*>* keptList(Store& s, std::size_t heap)
{
    const std::size_t index = heap / kAlignment - 1;
    return index < kKeptSizes ? &s.small[index] : nullptr;
}

void* takeSmall(Store& s, std::size_t heap)
{
    std::vector<void*>* list = keptList(s, heap);
    if (list == nullptr || list->empty()) {
        return std::aligned_alloc(kAlignment, heap);
    }
    void* block = list->back();
    list->pop_back();
    s.keptSmall -= heap;
    return block;
}

void keepSmall(Store& s, void* address, std::size_t heap)
{
    std::vector<void*>* list = keptList(s, heap);
    if (list == nullptr || list->size() >= kKeptPerSize || s.keptSmall + heap > kKeptSmallBytes) {
        std::free(address);
        return;
    }
    list->push_back(address);
    s.keptSmall += heap;
}

void freeKeptSmall(Store& s)
{
    for (std::vector<void*>& list : s.small) {
        for (void* block : list) {
            std::free(block);
        }
        list.clear();
        list.shrink_to_fit();
    }
    s.keptSmall = 0;
}

void giveBack(Store& s, void* address, const Block& block)
{
    if (block.mapped == 0) {
        keepSmall(s, address, heapBytes(block.bytes, block.guarded));
        return;
    }
    if (block.mapped > kCacheLimit) {
        munmap(address, block.mapped);
        return;
    }
    while (s.cached + block.mapped > kCacheLimit) {
        auto largest = std::prev(s.cache.end());
        munmap(largest->second, largest->first);
        s.cached -= largest->first;
        s.cache.erase(largest);
    }
    s.cache.emplace(block.mapped, address);
    s.cached += block.mapped;
}

std::size_t& usedOn(Store& s, int device)
{
    const std::size_t ordinal = static_cast<std::size_t>(device);
    if (ordinal >= s.used.size()) {
        s.used.resize(ordinal + 1, 0);
    }
    return s.used[ordinal];
}

void forget(Store& s, BlockMap::iterator it)
{
    usedOn(s, it->second.device) -= it->second.bytes;
    giveBack(s, reinterpret_cast<void*>(it->first), it->second);
    if (s.spare.size() < kSpareRecords) {
        s.spare.push_back(s.blocks.extract(it));
    } else {
        s.blocks.erase(it);
    }
}

void record(Store& s, void* address, Block&& block)
{
    const auto key = reinterpret_cast<std::uintptr_t>(address);
    if (s.spare.empty()) {
        s.blocks[key] = std::move(block);
        return;
    }
    BlockMap::node_type node = std::move(s.spare.back());
    s.spare.pop_back();
    node.key() = key;
    node.mapped() = std::move(block);
    s.blocks.insert(std::move(node));
}

}  // namespace

CUresult allocateBlock(CUcontext owner, int device, std::size_t deviceTotal, std::size_t bytes,
                       const char* origin, void** address)
{
    Store& s = store();
    std::lock_guard<SpinLock> lock(s.mutex);
    std::size_t& used = usedOn(s, device);
    if (bytes > deviceTotal || bytes > deviceTotal - used) {
        return CUDA_ERROR_OUT_OF_MEMORY;
    }
    void* block = nullptr;
    std::size_t mapped = 0;
    const bool guarded = memoryChecksOn();
    const std::size_t zone = guarded ? kGuardZoneBytes : 0;
    if (bytes >= kLargeBlock) {
        // Below a huge page, whole 64 KiB steps: a block of 200 KiB must
        // not hold 2 MiB.
        const std::size_t step = bytes + zone >= kHugePage ? kHugePage : kMappingStep;
        mapped = roundUp(bytes + zone, step);
        block = takeFromCache(s, &mapped);
        if (block == nullptr) {
            block = mapFresh(mapped);
        }
        if (block == nullptr && s.cached > 0) {
            // The system is short of memory: return what is cached and retry.
            unmapAll(s);
            block = mapFresh(mapped);
        }
    } else {
        block = takeSmall(s, heapBytes(bytes, guarded));
    }
    if (block == nullptr) {
        return CUDA_ERROR_OUT_OF_MEMORY;
    }
    if (guarded) {
        fillGuardZone(static_cast<unsigned char*>(block) + bytes);
    }
    record(s, block, Block{bytes, mapped, owner, device, origin != nullptr ? origin : "", guarded});
    used += bytes;
    *address = block;
    return CUDA_SUCCESS;
}

CUresult releaseBlock(void* address)
{
    Store& s = store();
    std::lock_guard<SpinLock> lock(s.mutex);
    auto it = s.blocks.find(reinterpret_cast<std::uintptr_t>(address));
    if (it == s.blocks.end()) {
        noteFailedRelease();
        return CUDA_ERROR_INVALID_VALUE;
    }
    forget(s, it);
    return CUDA_SUCCESS;
}

void releaseContext(CUcontext owner)
{
    Store& s = store();
    std::lock_guard<SpinLock> lock(s.mutex);
    for (auto it = s.blocks.begin(); it != s.blocks.end();) {
        auto next = std::next(it);
        if (it->second.owner == owner) {
            forget(s, it);
        }
        it = next;
    }
}

std::size_t usedBytes(int device)
{
    Store& s = store();
    std::lock_guard<SpinLock> lock(s.mutex);
    const std::size_t ordinal = static_cast<std::size_t>(device);
    return device >= 0 && ordinal < s.used.size() ? s.used[ordinal] : 0;
}

bool rangeIsLive(const void* address, std::size_t bytes)
{
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(address);
    if (start == 0 || bytes > UINTPTR_MAX - start) {
        return false;
    }
    Store& s = store();
    std::lock_guard<SpinLock> lock(s.mutex);
    auto it = s.blocks.upper_bound(start);
    if (it == s.blocks.begin()) {
        return false;
    }
    --it;
    std::uintptr_t begin = it->first;
    std::uintptr_t end = begin + it->second.bytes;
    // An empty range may sit at the end of a block; a non-empty one must fit.
    return start >= begin && start + bytes <= end && (bytes == 0 || start < end);
}

std::vector<test::AllocationInfo> allocations()
{
    Store& s = store();
    std::lock_guard<SpinLock> lock(s.mutex);
    std::vector<test::AllocationInfo> list;
    list.reserve(s.blocks.size());
    for (const auto& entry : s.blocks) {
        list.push_back(test::AllocationInfo{reinterpret_cast<const void*>(entry.first), entry.second.bytes,
                                            entry.second.owner, entry.second.origin});
    }
    return list;
}

std::size_t liveBytes()
{
    Store& s = store();
    std::lock_guard<SpinLock> lock(s.mutex);
    std::size_t total = 0;
    for (const auto& entry : s.blocks) {
        total += entry.second.bytes;
    }
    return total;
}

std::size_t cachedBytes()
{
    Store& s = store();
    std::lock_guard<SpinLock> lock(s.mutex);
    return s.cached;
}

std::vector<Overrun> damagedGuardZones(const unsigned char* arguments, std::size_t bytes)
{
    std::vector<Overrun> found;
    Store& s = store();
    std::lock_guard<SpinLock> lock(s.mutex);
    // Pointer arguments sit at offsets aligned to their size.
    for (std::size_t offset = 0; offset + sizeof(std::uintptr_t) <= bytes; offset += sizeof(std::uintptr_t)) {
        std::uintptr_t value = 0;
        std::memcpy(&value, arguments + offset, sizeof(value));
        auto it = s.blocks.upper_bound(value);
        if (value == 0 || it == s.blocks.begin()) {
            continue;
        }
        --it;
        const Block& block = it->second;
        if (!block.guarded || value > it->first + block.bytes) {
            continue;
        }
        unsigned char* zone = reinterpret_cast<unsigned char*>(it->first) + block.bytes;
        if (!guardZoneIntact(zone)) {
            found.push_back(Overrun{reinterpret_cast<const void*>(it->first), block.bytes, block.origin});
            fillGuardZone(zone);
        }
    }
    return found;
}

void noteFailedRelease()
{
    failedReleaseCount.fetch_add(1, std::memory_order_relaxed);
}

int failedReleases()
{
    return failedReleaseCount.load(std::memory_order_relaxed);
}

void reportLive(std::FILE* stream)
{
    if (const int failed = failedReleases()) {
        std::fprintf(stream, "simdevice: %d release call(s) failed\n", failed);
    }
    const std::vector<test::AllocationInfo> live = allocations();
    if (live.empty()) {
        std::fputs("simdevice: no device allocation live at exit\n", stream);
        return;
    }
    std::size_t total = 0;
    for (const test::AllocationInfo& a : live) total += a.bytes;
    std::fprintf(stream, "simdevice: %zu device allocation(s) live at exit, %zu bytes\n", live.size(), total);
    for (const test::AllocationInfo& a : live) {
        std::fprintf(stream, "simdevice:   %p %zu bytes from %s\n", a.address, a.bytes, a.origin.c_str());
    }
}

void releaseAll()
{
    Store& s = store();
    std::lock_guard<SpinLock> lock(s.mutex);
    while (!s.blocks.empty()) {
        forget(s, s.blocks.begin());
    }
    s.used.clear();
    unmapAll(s);
    freeKeptSmall(s);
    s.spare.clear();
    failedReleaseCount.store(0, std::memory_order_relaxed);
}

}  // namespace memory
}  // namespace simdevice
