// Test interface: device sets, whole-device reset and the allocation report.
#include "simdevice/test_api.h"

#include <cstdio>
#include <cstdlib>

#include "device_set.h"
#include "device_state.h"
#include "driver_state.h"
#include "memory.h"
#include "memory_checks.h"

namespace simdevice {

// Stand-ins until the launch and BLAS parts define the real hooks.
__attribute__((weak)) void resetLaunchState() {}
__attribute__((weak)) void resetBlasState() {}
__attribute__((weak)) void resetFftState() {}

namespace {

// Clears contexts, faults and the state behind the hooks, but leaves the device set alone; both
// callers install one straight afterwards.
void resetDevice()
{
    destroyAllContexts();
    resetFaults();
    resetLaunchState();
    resetBlasState();
    resetFftState();
}

}  // namespace

namespace test {

void configure(const DeviceSet& devices)
{
    // Contexts made under the old device set have to be gone before the new set takes its place.
    resetDevice();
    installDeviceSet(devices);
}

DeviceSet defaultDeviceSet()
{
    DeviceSet set = builtinDeviceSet();
    const char* text = std::getenv("ZELVAN_SIM_DEVICES");
    if (text != nullptr) {
        std::string error;
        if (!parseDeviceSet(text, &set, &error)) {
            // A bad value is only reported on stderr; the caller still receives a set and is not
            // told.
            std::fprintf(stderr, "ZELVAN_SIM_DEVICES: %s; using the default device\n", error.c_str());
        }
    }
    return set;
}

void reset()
{
    // The environment is read again on each reset, so a changed ZELVAN_SIM_DEVICES takes effect
    // here.
    configure(defaultDeviceSet());
}

std::vector<AllocationInfo> liveAllocations()
{
    return memory::allocations();
}

std::size_t liveBytes()
{
    return memory::liveBytes();
}

void setMemoryChecks(bool on)
{
    // The qualification is needed: without it the name would find this function and call it
    // without end.
    simdevice::setMemoryChecks(on);
}

}  // namespace test

void useEnvironmentDeviceSet()
{
    resetDevice();
    installEnvironmentDeviceSet();
}

}  // namespace simdevice
