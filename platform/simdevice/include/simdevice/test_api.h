// Test interface of the simulated device: describe the device set, inject
// failures, inspect live allocations and kernel launches. Used by tests and
// benchmarks only; the toolbox never includes it.
#ifndef ZELVAN_SIMDEVICE_TEST_API_H
#define ZELVAN_SIMDEVICE_TEST_API_H

#include <cstddef>
#include <string>
#include <vector>

#include "simdevice/vector_types.h"

namespace simdevice {
namespace test {

struct DeviceSpec {
    std::string name = "Zelvan Simulated Device (CPU)";
    int major = 2;
    int minor = 0;
    std::size_t totalMemory = std::size_t(4) << 30;
    int maxThreadsPerBlock = 1024;
    int maxThreadsDim[3] = {1024, 1024, 64};
    int maxGridSize[3] = {65535, 65535, 65535};
    std::size_t sharedMemPerBlock = 48 * 1024;
    std::size_t totalConstMem = 64 * 1024;
    int regsPerBlock = 32768;
    int warpSize = 32;
    std::size_t memPitch = 2147483647;
    std::size_t textureAlignment = 512;
    int multiProcessorCount = 1;
    int clockRate = 1000000;      // kHz
    bool gpuOverlap = true;
    bool kernelExecTimeout = false;
    bool integrated = false;
    bool canMapHostMemory = true;
    int computeMode = 0;
    bool concurrentKernels = false;
    bool eccEnabled = false;
};

struct DeviceSet {
    bool driverPresent = true;  // false: cuInit and cudaGetDeviceCount fail
    std::vector<DeviceSpec> devices = {DeviceSpec{}};
    int workerThreads = 0;      // 0: one worker per core
    std::size_t fiberStackBytes = 0;  // stack of a kernel thread past a barrier; 0: 512 KiB
    int driverVersion = 7000;
    int runtimeVersion = 7000;
};

// Replaces the device set and resets the whole simulated device: contexts,
// memory, faults, pending errors, the launch log and driver initialisation.
void configure(const DeviceSet& devices);
// The default set, or the one described by ZELVAN_SIM_DEVICES when set.
DeviceSet defaultDeviceSet();
// configure(defaultDeviceSet()).
void reset();

// The nth call (1-based, counted from this request) of the named entry point
// fails with status. Entry points are named as in the API ("cuMemAlloc_v2",
// "cudaMalloc", "cublasGetError", ...); "cudaLaunch" counts every kernel
// launch and a kernel's own name counts the launches of that kernel.
void injectFault(const std::string& entryPoint, int nthCall, int status);
void clearFaults();
// Number of calls of an entry point since the last configure/reset.
int callCount(const std::string& entryPoint);

// The checking mode of ZELVAN_SIM_CHECK=memory, switched on or off; device
// allocations made while it is on carry guard zones.
void setMemoryChecks(bool on);

struct AllocationInfo {
    const void* address;
    std::size_t bytes;
    const void* context;   // owning CUcontext
    std::string origin;    // entry point that allocated it
};
std::vector<AllocationInfo> liveAllocations();
std::size_t liveBytes();
// Release calls (cuMemFree_v2, cudaFree, cublasFree) that failed, injected or
// not, since the last configure/reset: the blocks they named may still be live.
int failedReleases();

struct LaunchRecord {
    std::string kernel;
    dim3 grid;
    dim3 block;
    std::size_t sharedBytes;
    int status;  // cudaError_t of the launch
};
std::vector<LaunchRecord> launchLog();
void clearLaunchLog();

// cuFFT plans made and not yet destroyed, and the FFTW plans kept for reuse.
int liveFftPlans();
std::size_t cachedFftwPlans();

}  // namespace test
}  // namespace simdevice

#endif
