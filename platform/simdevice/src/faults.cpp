// Fault injection: per entry point, a call counter and the calls that fail.
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "device_state.h"
#include "driver_state.h"

namespace simdevice {
namespace {

struct EntryPoint {
    int calls = 0;
    std::multimap<int, int> faults;  // call number -> status
};

struct Faults {
    std::mutex mutex;
    std::unordered_map<std::string, EntryPoint> entries;
};

Faults& faults()
{
    static Faults* f = new Faults;
    return *f;
}

}  // namespace

int injectedFault(const char* entryPoint)
{
    Faults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    EntryPoint& entry = f.entries[entryPoint];
    ++entry.calls;
    auto it = entry.faults.find(entry.calls);
    if (it == entry.faults.end()) {
        return 0;
    }
    int status = it->second;
    entry.faults.erase(it);
    return status;
}

void resetFaults()
{
    Faults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.entries.clear();
}

namespace test {

void injectFault(const std::string& entryPoint, int nthCall, int status)
{
    if (nthCall < 1) {
        return;
    }
    Faults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    EntryPoint& entry = f.entries[entryPoint];
    entry.faults.emplace(entry.calls + nthCall, status);
}

void clearFaults()
{
    Faults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    for (auto& entry : f.entries) {
        entry.second.faults.clear();
    }
}

int callCount(const std::string& entryPoint)
{
    Faults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    auto it = f.entries.find(entryPoint);
    return it == f.entries.end() ? 0 : it->second.calls;
}

}  // namespace test
}  // namespace simdevice
