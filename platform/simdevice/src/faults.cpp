// Fault injection: per entry point, a call counter and the calls that fail.
// ZELVAN_SIM_FAULTS installs faults when the first entry point is called;
// ZELVAN_SIM_REPORT asks for reports at exit (formats in the README).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_state.h"
#include "driver_state.h"
#include "memory.h"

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

Faults* createFaults()
{
    auto* f = new Faults;
    if (const char* text = std::getenv("ZELVAN_SIM_FAULTS")) {
        std::vector<Planned> plan;
        std::string error;
        if (parseFaultList(text, &plan, &error)) {
            for (const Planned& p : plan) f->entries[p.entry].faults.emplace(p.call, p.status);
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
        const std::map<std::string, EntryPoint> sorted(f.entries.begin(), f.entries.end());
        for (const auto& entry : sorted) {
            if (entry.second.calls > 0) std::fprintf(stderr, "simdevice: calls %s %d\n", entry.first.c_str(), entry.second.calls);
        }
    }
    if (reportRequested("leaks")) memory::reportLive(stderr);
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
    if (isRelease(entryPoint)) memory::noteFailedRelease();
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

int failedReleases()
{
    return memory::failedReleases();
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
