// Checking mode ZELVAN_SIM_CHECK=memory: guard zones filled with a known
// pattern after every device allocation, after the dynamic shared memory of a
// block, and over the bytes that follow a kernel's static shared variables
// (saved before the block and put back after it). Blocks are checked when they end, device allocations reached
// through a kernel argument when the launch ends; a damaged zone fails the
// launch.
#ifndef ZELVAN_SIMDEVICE_MEMORY_CHECKS_H
#define ZELVAN_SIMDEVICE_MEMORY_CHECKS_H

#include <cstddef>
#include <vector>

#include "simdevice/device_kernel.h"

namespace simdevice {

// Bytes of every guard zone.
constexpr std::size_t kGuardZoneBytes = 64;

// On when ZELVAN_SIM_CHECK is "memory" at the first question, or as set.
bool memoryChecksOn();
void setMemoryChecks(bool on);

void fillGuardZone(void* zone, std::size_t bytes = kGuardZoneBytes);
// True when the zone still holds the pattern.
bool guardZoneIntact(const void* zone, std::size_t bytes = kGuardZoneBytes);

// Static shared memory of a kernel, by the thunk the executor runs: where
// the bytes after its variables lie in the calling thread's copy.
struct SharedWatch {
    unsigned char* address;
    std::size_t bytes;
};
// Records the kernel's variables (from its module's symbol table) once.
void watchStaticShared(const void* entry, KernelThunk thunk);
// The regions to watch for the kernel on this thread; empty when unknown.
const std::vector<SharedWatch>& staticSharedWatches(KernelThunk thunk);

}  // namespace simdevice

#endif
