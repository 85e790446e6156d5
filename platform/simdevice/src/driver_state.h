// Process-wide state shared by the driver, runtime and test entry points:
// the device set in force, driver initialisation, the context registry with
// its per-thread stacks, and fault counters.
#ifndef ZELVAN_SIMDEVICE_DRIVER_STATE_H
#define ZELVAN_SIMDEVICE_DRIVER_STATE_H

#include "device_state.h"

namespace simdevice {

// Initialises the driver once (cuInit and the runtime's implicit start).
// CUDA_ERROR_NO_DEVICE without a driver, CUDA_ERROR_INVALID_VALUE for a
// malformed ZELVAN_SIM_DEVICES (reported on stderr).
CUresult initialiseDriver();
int deviceCount();
// NOT_INITIALIZED before the driver starts, INVALID_DEVICE for a bad ordinal.
CUresult checkDevice(CUdevice device);

// Replaces the set in force and forgets driver initialisation.
void installDeviceSet(const test::DeviceSet& set);
// Like installDeviceSet, but the set is read from the environment again at
// the next initialisation.
void installEnvironmentDeviceSet();

// Resets the whole device like test::configure, and goes back to the set of
// ZELVAN_SIM_DEVICES, read again by the next cuInit.
void useEnvironmentDeviceSet();

// Bumped by every configure; thread-local state of older generations is stale.
unsigned long stateGeneration();
void advanceGeneration();

// Contexts. createContext pushes the new context on the calling thread.
CUresult createContext(CUdevice device, CUcontext* context);
CUresult pushContext(CUcontext context);
CUresult popContext(CUcontext* context);
// Top of the calling thread's stack, possibly a destroyed context.
CUcontext topContext();
CUresult destroyContext(CUcontext context);
bool contextIsLive(CUcontext context);
// Device ordinal of a context, -1 for an unknown handle.
int contextOrdinal(CUcontext context);
// Destroys every context and releases all device memory.
void destroyAllContexts();

void resetFaults();

}  // namespace simdevice

#endif
