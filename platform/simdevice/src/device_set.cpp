// Built-in device set and the parser of its text form.
#include "device_set.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace simdevice {

// Turns a configuration text into a DeviceSet. Semicolons separate items; an item is one of the
// words none, nodevice or device, or a comma-separated list of key=value fields that describes one
// device or sets global values. Every device starts from the built-in defaults, so a text names
// only what differs, as in "cc=1.3,mem=4G;workers=2". The small parsers answer false on bad input,
// and parseDeviceSet turns that into a message naming the item. It builds its result in a local
// copy, so the caller's set changes only on success.
test::DeviceSpec builtinDevice()
{
    test::DeviceSpec spec;
    spec.name = "Zelvan Simulated Device (CPU)";
    return spec;
}

test::DeviceSet builtinDeviceSet()
{
    test::DeviceSet set;
    set.devices = {builtinDevice()};
    return set;
}

namespace {

std::string trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Returns at least one part and keeps empty ones: "a;;b" gives three parts, and a trailing
// separator gives an empty last part, which parseDeviceSet rejects.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        // At the last part end is npos, so the count is huge and substr stops at the end of the
        // text.
        parts.push_back(trim(text.substr(start, end - start)));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool parseUnsigned(const std::string& text, unsigned long long limit, unsigned long long* value)
{
    // strtoull would skip leading blanks and accept a sign, wrapping "-1" to a huge value, so the
    // first character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // Refuses, in turn, a number too big for the type, trailing characters and a value over the
    // caller's limit.
    if (errno != 0 || *end != '\0' || v > limit) {
        return false;
    }
    *value = v;
    return true;
}

bool parseInt(const std::string& text, int minimum, int* value)
{
    unsigned long long v = 0;
    // The limit is applied before the cast, so the conversion to int is exact.
    if (!parseUnsigned(text, std::numeric_limits<int>::max(), &v) || static_cast<int>(v) < minimum) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// A byte count with an optional binary suffix K, M, G or T.
bool parseSize(const std::string& text, std::size_t* value)
{
    if (text.empty()) {
        return false;
    }
    // "4G" becomes the digits "4" with shift 30, that is 4 * 2^30 = 4294967296 bytes; a suffix
    // alone leaves no digits and fails.
    unsigned shift = 0;
    std::string digits = text;
    switch (text.back()) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    case 'T': case 't': shift = 40; break;
    default: break;
    }
    if (shift != 0) {
        digits.pop_back();
    }
    // Kept well below the address space so that sums of sizes cannot wrap.
    const unsigned long long limit = (1ULL << 50) >> shift;
    unsigned long long v = 0;
    // The limit shrinks with the suffix, so the shifted value is at most 2^50; for G the digits
    // may reach 1048576. Zero is refused.
    if (!parseUnsigned(digits, limit, &v) || v == 0) {
        return false;
    }
    *value = static_cast<std::size_t>(v << shift);
    return true;
}

bool parseCapability(const std::string& text, int* major, int* minor)
{
    std::size_t dot = text.find('.');
    if (dot == std::string::npos) {
        return false;
    }
    int ma = 0;
    int mi = 0;
    // The two halves are separate integers, not a decimal fraction: "1.10" has minor 10, higher
    // than "1.3". A second dot fails, because the minor half must be all digits.
    if (!parseInt(text.substr(0, dot), 1, &ma) || !parseInt(text.substr(dot + 1), 0, &mi) || ma > 99 ||
        mi > 99) {
        return false;
    }
    *major = ma;
    *minor = mi;
    return true;
}

bool parseDims(const std::string& text, int dims[3])
{
    // The parts come back trimmed, so "512 x 512 x 64" parses like "512x512x64".
    std::vector<std::string> parts = split(text, 'x');
    if (parts.size() != 3) {
        return false;
    }
    // Parsed into a local first, so dims stays unchanged unless all three values are valid.
    int v[3];
    for (int i = 0; i < 3; ++i) {
        if (!parseInt(parts[i], 1, &v[i])) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        dims[i] = v[i];
    }
    return true;
}

bool parseFlag(const std::string& text, bool* value)
{
    if (text == "0" || text == "1") {
        *value = text == "1";
        return true;
    }
    return false;
}

// Applies one key of a device item; false when the key is unknown or the
// value does not parse.
bool applyDeviceKey(const std::string& key, const std::string& value, test::DeviceSpec* d, bool* known)
{
    *known = true;
    if (key == "name") {
        d->name = value;
        // An empty name has already been stored by now; that does no harm, since the caller drops
        // the whole device on failure. The same goes for a mode above 3.
        return !value.empty();
    }
    if (key == "cc") return parseCapability(value, &d->major, &d->minor);
    if (key == "mem") return parseSize(value, &d->totalMemory);
    if (key == "threads") return parseInt(value, 1, &d->maxThreadsPerBlock);
    if (key == "block") return parseDims(value, d->maxThreadsDim);
    if (key == "grid") return parseDims(value, d->maxGridSize);
    if (key == "shared") return parseSize(value, &d->sharedMemPerBlock);
    if (key == "const") return parseSize(value, &d->totalConstMem);
    if (key == "regs") return parseInt(value, 1, &d->regsPerBlock);
    if (key == "warp") return parseInt(value, 1, &d->warpSize);
    if (key == "sm") return parseInt(value, 1, &d->multiProcessorCount);
    if (key == "clock") return parseInt(value, 1, &d->clockRate);
    if (key == "mode") return parseInt(value, 0, &d->computeMode) && d->computeMode <= 3;
    if (key == "overlap") return parseFlag(value, &d->gpuOverlap);
    if (key == "maphost") return parseFlag(value, &d->canMapHostMemory);
    if (key == "integrated") return parseFlag(value, &d->integrated);
    if (key == "timeout") return parseFlag(value, &d->kernelExecTimeout);
    if (key == "concurrent") return parseFlag(value, &d->concurrentKernels);
    if (key == "ecc") return parseFlag(value, &d->eccEnabled);
    *known = false;
    return false;
}

// Writes straight into the set being built, unlike applyDeviceKey, which fills one device.
bool applyGlobalKey(const std::string& key, const std::string& value, test::DeviceSet* set, bool* known)
{
    *known = true;
    if (key == "workers") return parseInt(value, 0, &set->workerThreads);
    // At least 16 KiB: less does not hold the executor's own frames.
    if (key == "stack") return parseSize(value, &set->fiberStackBytes) && set->fiberStackBytes >= 16 * 1024;
    if (key == "driver") return parseInt(value, 0, &set->driverVersion);
    if (key == "runtime") return parseInt(value, 0, &set->runtimeVersion);
    *known = false;
    return false;
}

bool isGlobalKey(const std::string& key)
{
    // Must list the same keys as applyGlobalKey: one missing here would be passed to
    // applyDeviceKey and reported as unknown.
    return key == "workers" || key == "driver" || key == "runtime" || key == "stack";
}

std::string badItem(const std::string& item, const std::string& why)
{
    return "bad item \"" + item + "\": " + why;
}

}  // namespace

bool parseDeviceSet(const std::string& text, test::DeviceSet* set, std::string* error)
{
    test::DeviceSet result = builtinDeviceSet();
    // Blank text selects the built-in set instead of failing as an empty item.
    if (trim(text).empty()) {
        *set = result;
        return true;
    }
    // Drops the default device, so only listed ones remain; it is put back at the end if the text
    // names none.
    result.devices.clear();
    bool none = false;
    bool noDevice = false;
    for (const std::string& item : split(text, ';')) {
        if (item.empty()) {
            *error = badItem(item, "empty item");
            return false;
        }
        if (item == "none") {
            none = true;
            continue;
        }
        if (item == "nodevice") {
            noDevice = true;
            continue;
        }
        if (item == "device") {
            result.devices.push_back(builtinDevice());
            continue;
        }
        std::vector<std::pair<std::string, std::string>> keys;
        std::set<std::string> seen;
        int globals = 0;
        for (const std::string& field : split(item, ',')) {
            std::size_t eq = field.find('=');
            if (eq == std::string::npos) {
                *error = badItem(item, "\"" + field + "\" is not key=value");
                return false;
            }
            std::string key = trim(field.substr(0, eq));
            // Duplicates are refused so that neither value silently wins.
            if (!seen.insert(key).second) {
                *error = badItem(item, "key \"" + key + "\" given twice");
                return false;
            }
            globals += isGlobalKey(key) ? 1 : 0;
            // Splits at the first equals sign, so a value may itself contain one.
            keys.emplace_back(key, trim(field.substr(eq + 1)));
        }
        // An item must be wholly global or wholly about a device: "workers=2,mem=1G" has one
        // global key out of two and is refused.
        if (globals != 0 && globals != static_cast<int>(keys.size())) {
            *error = badItem(item, "workers, stack, driver and runtime go in an item of their own");
            return false;
        }
        // Made afresh for each item, so settings do not carry over from one device to the next.
        test::DeviceSpec device = builtinDevice();
        for (const auto& kv : keys) {
            bool known = false;
            bool ok = globals != 0 ? applyGlobalKey(kv.first, kv.second, &result, &known)
                                   : applyDeviceKey(kv.first, kv.second, &device, &known);
            if (!ok) {
                *error = badItem(item, known ? "bad value for \"" + kv.first + "\""
                                             : "unknown key \"" + kv.first + "\"");
                return false;
            }
        }
        // An item of global keys has already changed the result and adds no device.
        if (globals == 0) {
            result.devices.push_back(device);
        }
    }
    // Checked after the loop, so the order of items does not matter. Global items may accompany
    // either word, as in "none;workers=2".
    if ((none || noDevice) && !result.devices.empty()) {
        *error = badItem(none ? "none" : "nodevice", "cannot be combined with devices");
        return false;
    }
    // If both words appear, none wins and the driver is marked absent; nodevice alone just leaves
    // the device list empty. A text with only global items, such as "workers=4", gets the built-in
    // device.
    if (none) {
        result.driverPresent = false;
    } else if (!noDevice && result.devices.empty()) {
        result.devices.push_back(builtinDevice());
    }
    *set = result;
    return true;
}

}  // namespace simdevice
