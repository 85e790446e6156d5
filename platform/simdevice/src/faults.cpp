// Fault injection: per entry point, a call counter and the calls that fail.
// ZELVAN_SIM_FAULTS installs faults when the first entry point is called;
// ZELVAN_SIM_REPORT asks for reports at exit (formats in the README).
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <unordered_map>
#include <vector>

#include "device_state.h"
#include "driver_state.h"
#include "memory.h"

namespace simdevice {
namespace {

// Entry points found by the address of the name they were called with: a
// slot holds a node that pairs an address with its counter, both for good
// (nodes are kept in Faults::byAddress and reused). Two hot names that share
// a slot only cost lookups.
struct EntryPoint;

struct CacheNode {
    const char* address = nullptr;  // set before the node is published
    std::atomic<EntryPoint*> entry{nullptr};
};

constexpr std::size_t kCacheSlots = 512;
std::atomic<CacheNode*> nameCache[kCacheSlots];

std::size_t cacheSlot(const char* entryPoint)
{
    const auto bits = reinterpret_cast<std::uintptr_t>(entryPoint);
    return static_cast<std::size_t>((bits ^ (bits >> 9) ^ (bits >> 18)) % kCacheSlots);
}

// Calls are counted per host thread, each thread in a table of its own that
// only it writes, so a call costs no locked instruction; a count is the sum
// over the tables. Tables outlive their threads (their counts still count)
// and are taken over by threads started later.
constexpr std::size_t kCountedEntries = 1024;

struct ThreadCounts {
    std::atomic<int> calls[kCountedEntries] = {};
    std::atomic<bool> taken{true};
};

// Counters live as long as the process: the lookup cache above hands out
// pointers to them without a lock. A reset moves the baseline.
struct EntryPoint {
    EntryPoint(const char* entryName, std::size_t entryId) : name(entryName), id(entryId) {}
    const char* name;  // the key of the map node, stable
    std::size_t id;    // column in the thread tables; past them, `extra` counts
    std::atomic<int> extra{0};
    long long baseline = 0;          // calls before the last reset; under the mutex
    std::multimap<int, int> faults;  // call number -> status; under the mutex
};

struct Faults {
    std::mutex mutex;
    std::unordered_map<std::string, EntryPoint> entries;
    std::unordered_map<const char*, CacheNode> byAddress;
    std::vector<std::unique_ptr<ThreadCounts>> tables;  // under the mutex
    // Statuses still planned over every entry point: while none is, a call
    // is only counted, without the lock.
    std::atomic<std::size_t> armed{0};
};

bool isRelease(const char* entryPoint)
{
    const std::string name = entryPoint;
    return name == "cuMemFree_v2" || name == "cudaFree" || name == "cublasFree";
}

bool positiveInt(const std::string& text, int* value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v == 0 || v > static_cast<unsigned long long>(std::numeric_limits<int>::max())) return false;
    *value = static_cast<int>(v);
    return true;
}

bool entryName(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) return false;
    }
    return true;
}

struct Planned {
    std::string entry;
    int call;
    int status;
};

// "name:call=status,..." with call and status positive integers; on a
// malformed item nothing is installed.
bool parseFaultList(const std::string& text, std::vector<Planned>* plan, std::string* error)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        const std::size_t colon = item.find(':');
        const std::size_t equals = item.find('=', colon == std::string::npos ? 0 : colon);
        Planned p;
        if (colon == std::string::npos || equals == std::string::npos || !entryName(item.substr(0, colon)) ||
            !positiveInt(item.substr(colon + 1, equals - colon - 1), &p.call) ||
            !positiveInt(item.substr(equals + 1), &p.status)) {
            *error = "bad item \"" + item + "\" (expected entryPoint:call=status, both positive integers)";
            return false;
        }
        p.entry = item.substr(0, colon);
        plan->push_back(p);
        start = end + 1;
    }
    return true;
}

bool reportRequested(const char* what)
{
    const char* text = std::getenv("ZELVAN_SIM_REPORT");
    if (text == nullptr) return false;
    const std::string list = std::string(",") + text + ",";
    return list.find(std::string(",") + what + ",") != std::string::npos;
}

void reportAtExit();

// The counter of an entry point, made on first use; under the mutex (or
// before the table is shared).
EntryPoint& entryOf(Faults& f, const std::string& entryPoint)
{
    auto found = f.entries.find(entryPoint);
    if (found == f.entries.end()) {
        const std::size_t id = f.entries.size();
        found = f.entries.emplace(std::piecewise_construct, std::forward_as_tuple(entryPoint),
                                  std::forward_as_tuple(nullptr, id))
                    .first;
        found->second.name = found->first.c_str();
    }
    return found->second;
}

// Calls of the entry point since the process started, over every thread;
// under the mutex.
long long totalCalls(const Faults& f, const EntryPoint& entry)
{
    long long total = entry.extra.load(std::memory_order_relaxed);
    if (entry.id < kCountedEntries) {
        for (const auto& table : f.tables) total += table->calls[entry.id].load(std::memory_order_relaxed);
    }
    return total;
}

int callsSinceReset(const Faults& f, const EntryPoint& entry)
{
    return static_cast<int>(totalCalls(f, entry) - entry.baseline);
}

Faults* createFaults()
{
    auto* f = new Faults;
    if (const char* text = std::getenv("ZELVAN_SIM_FAULTS")) {
        std::vector<Planned> plan;
        std::string error;
        if (parseFaultList(text, &plan, &error)) {
            for (const Planned& p : plan) {
                entryOf(*f, p.entry).faults.emplace(p.call, p.status);
                f->armed.fetch_add(1, std::memory_order_relaxed);
            }
        } else {
            std::fprintf(stderr, "ZELVAN_SIM_FAULTS: %s; no fault installed\n", error.c_str());
        }
    }
    if (std::getenv("ZELVAN_SIM_REPORT") != nullptr) std::atexit(reportAtExit);
    return f;
}

Faults& faults()
{
    static Faults* f = createFaults();
    return *f;
}

void reportAtExit()
{
    if (reportRequested("calls")) {
        Faults& f = faults();
        std::lock_guard<std::mutex> lock(f.mutex);
        std::map<std::string, int> sorted;
        for (const auto& entry : f.entries) sorted[entry.first] = callsSinceReset(f, entry.second);
        for (const auto& entry : sorted) {
            if (entry.second > 0) std::fprintf(stderr, "simdevice: calls %s %d\n", entry.first.c_str(), entry.second);
        }
    }
    if (reportRequested("leaks")) memory::reportLive(stderr);
}

}  // namespace

namespace {

// Finds or makes the counter of a name and caches it for its address.
__attribute__((noinline)) EntryPoint& cacheCounter(Faults& f, const char* entryPoint)
{
    std::atomic<CacheNode*>& slot = nameCache[cacheSlot(entryPoint)];
    std::lock_guard<std::mutex> lock(f.mutex);
    EntryPoint* entry = &entryOf(f, entryPoint);
    CacheNode& made = f.byAddress[entryPoint];
    if (made.address == nullptr)
        made.address = entryPoint;  // not published yet
    // A node whose text changed gets its new counter; a reader racing with
    // that finds either counter, both live, and checks the text.
    made.entry.store(entry, std::memory_order_release);
    slot.store(&made, std::memory_order_release);
    return *entry;
}

// The counter of the name at that address; sameText: the text at an address
// may change (a name that is not a literal), so a hit is confirmed.
inline EntryPoint& counterAt(Faults& f, const char* entryPoint, bool sameText)
{
    const CacheNode* node = nameCache[cacheSlot(entryPoint)].load(std::memory_order_acquire);
    if (node != nullptr && node->address == entryPoint) {
        EntryPoint* entry = node->entry.load(std::memory_order_acquire);
        if (!sameText || std::strcmp(entry->name, entryPoint) == 0)
            return *entry;
    }
    return cacheCounter(f, entryPoint);
}

// The calling thread's table: taken over from a thread that has ended, or
// made. The pointer is plain initial-exec TLS, read without a call; the
// owner object, whose destructor gives the table back at thread exit, is
// only touched when the table is taken.
__attribute__((tls_model("initial-exec"))) thread_local ThreadCounts* threadTable = nullptr;

struct TableOwner {
    ~TableOwner()
    {
        if (threadTable != nullptr) threadTable->taken.store(false, std::memory_order_release);
        threadTable = nullptr;
    }
};

__attribute__((noinline)) ThreadCounts& adoptTable(Faults& f)
{
    thread_local TableOwner owner;
    (void)owner;
    std::lock_guard<std::mutex> lock(f.mutex);
    for (const auto& t : f.tables) {
        bool expected = false;
        if (t->taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            threadTable = t.get();
            return *threadTable;
        }
    }
    f.tables.push_back(std::make_unique<ThreadCounts>());
    threadTable = f.tables.back().get();
    return *threadTable;
}

inline ThreadCounts& ownTable(Faults& f)
{
    return threadTable != nullptr ? *threadTable : adoptTable(f);
}

// One more call of the entry point on this thread. Only this thread writes
// its table, so a load and a store will do.
inline void bump(Faults& f, EntryPoint& entry)
{
    if (entry.id >= kCountedEntries) {
        entry.extra.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::atomic<int>& count = ownTable(f).calls[entry.id];
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

__attribute__((noinline)) int countArmed(Faults& f, EntryPoint& entry, const char* entryPoint)
{
    // A first call of the thread takes the mutex for its table: before ours.
    ownTable(f);
    std::lock_guard<std::mutex> lock(f.mutex);
    const int call = callsSinceReset(f, entry) + 1;
    bump(f, entry);
    auto it = entry.faults.find(call);
    if (it == entry.faults.end()) {
        return 0;
    }
    int status = it->second;
    entry.faults.erase(it);
    f.armed.fetch_sub(1, std::memory_order_relaxed);
    if (isRelease(entryPoint)) memory::noteFailedRelease();
    return status;
}

inline int countCall(Faults& f, EntryPoint& entry, const char* entryPoint)
{
    if (f.armed.load(std::memory_order_acquire) == 0) {
        bump(f, entry);
        return 0;
    }
    return countArmed(f, entry, entryPoint);
}

}  // namespace

int injectedFault(const char* entryPoint)
{
    Faults& f = faults();
    return countCall(f, counterAt(f, entryPoint, false), entryPoint);
}

int injectedFaultNamed(const char* name)
{
    Faults& f = faults();
    return countCall(f, counterAt(f, name, true), name);
}

void resetFaults()
{
    Faults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    for (auto& entry : f.entries) {
        entry.second.baseline = totalCalls(f, entry.second);
        entry.second.faults.clear();
    }
    f.armed.store(0, std::memory_order_release);
}

namespace test {

void injectFault(const std::string& entryPoint, int nthCall, int status)
{
    if (nthCall < 1) {
        return;
    }
    Faults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    EntryPoint& entry = entryOf(f, entryPoint);
    entry.faults.emplace(callsSinceReset(f, entry) + nthCall, status);
    f.armed.fetch_add(1, std::memory_order_release);
}

void clearFaults()
{
    Faults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    for (auto& entry : f.entries) {
        entry.second.faults.clear();
    }
    f.armed.store(0, std::memory_order_release);
}

int failedReleases()
{
    return memory::failedReleases();
}

int callCount(const std::string& entryPoint)
{
    Faults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    auto it = f.entries.find(entryPoint);
    return it == f.entries.end() ? 0 : callsSinceReset(f, it->second);
}

}  // namespace test
}  // namespace simdevice
