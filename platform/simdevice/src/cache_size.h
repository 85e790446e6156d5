// The size of the machine's last-level cache, for work that decides whether
// what it writes will still be cached when it is read again.
#ifndef ZELVAN_SIMDEVICE_CACHE_SIZE_H
#define ZELVAN_SIMDEVICE_CACHE_SIZE_H

#include <cstddef>

namespace simdevice {

// The largest cache the first CPU reports (sysfs), read once; 32 MiB where
// none is reported.
std::size_t lastLevelCacheBytes();

}  // namespace simdevice

#endif
