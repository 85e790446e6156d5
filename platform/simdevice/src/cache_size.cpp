/*
 * Probes cpu0's sysfs cache entries and keeps the largest size; an unreadable entry counts as 0,
 * so it never wins the maximum.
 */
#include "cache_size.h"

#include <cstdio>
#include <string>

namespace simdevice {
namespace {

// A sysfs cache size such as "32768K"; 0 when it cannot be read.
std::size_t cacheSizeAt(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return 0;
    unsigned long long value = 0;
    char unit = 0;
    const int read = std::fscanf(file, "%llu%c", &value, &unit);
    std::fclose(file);
    if (read < 1) return 0;
    // Without a K or M suffix the number stays in bytes; "32768K" gives 32768 << 10 = 33554432.
    if (unit == 'K') value <<= 10;
    if (unit == 'M') value <<= 20;
    return static_cast<std::size_t>(value);
}

std::size_t readLastLevelCache()
{
    std::size_t largest = 0;
    for (int index = 0; index < 8; ++index) {
        const std::size_t size =
            cacheSizeAt("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/size");
        if (size > largest) largest = size;
    }
    return largest > 0 ? largest : std::size_t(32) << 20;
}

}  // namespace

std::size_t lastLevelCacheBytes()
{
    // Initialised by the first call, once even if several threads arrive together.
    static const std::size_t bytes = readLastLevelCache();
    return bytes;
}

}  // namespace simdevice
