// Exported functions of gpu_runtime.
//
// Failures leave as GpuError (GpuError.hxx) or, for the device report, as a
// message exception: a thrown std::string holding the complete text.
#ifndef ZELVAN_GPU_RUNTIME_HXX
#define ZELVAN_GPU_RUNTIME_HXX

#include <string>

#include "GpuError.hxx"
#include "gpu_device.hxx"

// Device and context: the one GPU state of the process.
extern "C" {
// 0 on success, 1 for an ordinal that names no device; throws GpuError.
int gpuInit(int device, int platform);
// Releases the GPU state; always 0, throws GpuError if the driver refuses.
int gpuExit(void);
// 1 when initialised (and makes the context current on this thread), else 0.
int isGpuInit(void);
}

int setGpuContext(int device, int platform);
int deleteGpuContext();
// Null when there is no context.
Context<ModeDefinition<0>>* getCudaContext();
// Copy of the queue stored at the last gpuInit; zero before the first one.
Queue<ModeDefinition<0>> getCudaQueue();
// These three require a current context.
std::string gpuWhatGpuName();
int gpuWhatGpuUsed();
int gpuWhatPlatformUsed();
// -1 not initialised, 1 double precision supported, 0 not.
int gpuDoubleCapability();

// Device reports.
// Prints a description of every CUDA device to the console; throws the
// message exception (std::string) when the device count cannot be read.
void gpuDeviceInfo();
// Free memory of the current device, in bytes.
double gpuDeviceMemInfo();

#endif
