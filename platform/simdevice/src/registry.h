// Kernels and device variables registered by loaded kernel modules.
#ifndef ZELVAN_SIMDEVICE_REGISTRY_H
#define ZELVAN_SIMDEVICE_REGISTRY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "simdevice/device_kernel.h"

namespace simdevice {

struct KernelEntry {
    const void* entry;
    std::string module;
    std::string name;
    KernelThunk thunk;
    KernelMode mode;
};

struct VariableEntry {
    const void* address;
    std::string module;
    std::string name;
    std::size_t bytes;
};

// Null when nothing is registered at that address.
std::shared_ptr<const KernelEntry> findKernel(const void* entry);
// Moves on with every registration and unregistration of a kernel, so that a
// lookup kept with the version it was made under is known to be current.
std::uint64_t kernelRegistryVersion();
std::shared_ptr<const VariableEntry> findVariable(const void* address);

}  // namespace simdevice

#endif
