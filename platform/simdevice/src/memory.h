// Device memory bookkeeping: every allocation with its owner and origin,
// per-device usage, and a cache of mapped large blocks for reuse.
#ifndef ZELVAN_SIMDEVICE_MEMORY_H
#define ZELVAN_SIMDEVICE_MEMORY_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "simdevice/cuda_driver.h"
#include "simdevice/test_api.h"

namespace simdevice {
namespace memory {

// Blocks of at least this size are mapped, cached on release and reused.
// 128 KiB is where the C heap itself starts mapping a block for each request
// (and may unmap or trim it on release), so that every new result above it
// would pay a page fault per 4 KiB written.
constexpr std::size_t kLargeBlock = std::size_t(128) << 10;
constexpr std::size_t kAlignment = 64;

// origin names the entry point and must outlive the block (a literal).
CUresult allocateBlock(CUcontext owner, int device, std::size_t deviceTotal, std::size_t bytes,
                       const char* origin, void** address);
// INVALID_VALUE unless address starts a live allocation.
CUresult releaseBlock(void* address);
void releaseContext(CUcontext owner);
std::size_t usedBytes(int device);
bool rangeIsLive(const void* address, std::size_t bytes);

std::vector<test::AllocationInfo> allocations();
std::size_t liveBytes();
// Mapped bytes kept for reuse (not counted as used device memory).
std::size_t cachedBytes();
// Device allocations whose guard zone (checking mode) a kernel damaged,
// among those that the pointer-sized words of a launch's arguments point
// into; each damaged zone is reported once (it is filled again).
struct Overrun {
    const void* address;
    std::size_t bytes;
    std::string origin;
};
std::vector<Overrun> damagedGuardZones(const unsigned char* arguments, std::size_t bytes);

// Failed release calls, counted for the allocation report; reset with the
// device.
void noteFailedRelease();
int failedReleases();
// Writes the failed releases and the live allocations (address, bytes, origin), or that there is none.
void reportLive(std::FILE* stream);
// Releases every allocation and returns the cache to the system.
void releaseAll();

}  // namespace memory
}  // namespace simdevice

#endif
