// Internal interface between the parts of the simulated device: driver and
// memory (device_state.cpp, memory.cpp), runtime calls, the executor and the
// BLAS. Not installed; nothing outside platform/simdevice includes it.
#ifndef ZELVAN_SIMDEVICE_DEVICE_STATE_H
#define ZELVAN_SIMDEVICE_DEVICE_STATE_H

#include <cstddef>

#include "simdevice/cuda_driver.h"
#include "simdevice/cuda_runtime.h"
#include "simdevice/test_api.h"

namespace simdevice {

// Counts a call of the entry point and answers the injected status, or 0.
// The name is found by its address: pass a string literal.
int injectedFault(const char* entryPoint);
// The same for a name whose text may live anywhere (a kernel's name).
int injectedFaultNamed(const char* name);

// The device set in force (configured, from the environment, or the default).
const test::DeviceSet& deviceSet();
bool driverInitialised();
// What cudaGetDeviceProperties reports for a device of that set; null when
// there is no such device.
const cudaDeviceProp* deviceProperties(int device);

// The context current on the calling thread, or null.
CUcontext currentContext();
// The current context, or the primary context of device 0 when the thread has
// none (created on first use, as the CUDA runtime does). Null when the device
// set has no usable device; status then says why.
CUcontext runtimeContext(int* status);
// Description of the device a context lives on.
const test::DeviceSpec& contextDevice(CUcontext context);

// Device memory of a context. Device addresses are host addresses.
CUresult allocate(CUcontext context, std::size_t bytes, const char* origin, void** address);
CUresult release(CUcontext context, void* address);
// True when [address, address + bytes) lies inside one live allocation.
bool rangeIsLive(const void* address, std::size_t bytes);

// Pending runtime error, returned and cleared by cudaGetLastError. It is
// kept per host thread, as the CUDA runtime keeps it: set it on the thread
// that made the failing call.
void setPendingError(cudaError_t error);
cudaError_t takePendingError();

// Reset hooks called by test::configure, defined by the launch, BLAS and FFT
// parts.
void resetLaunchState();
void resetBlasState();
void resetFftState();

}  // namespace simdevice

#endif
