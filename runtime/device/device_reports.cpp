// Device reports: the description of every CUDA device and the free memory.
#include <cinttypes>
#include <cstdint>
#include <string>

#include "device_api.h"
#include "gpu_backend.h"
#include "checkGpuStatus.hxx"
#include "gpu_runtime.hxx"
#include "orvaneprint.h"

namespace {

// The runtime reports flags as plain ints, so every nonzero value counts as set, not just 1.
const char* yesNo(int flag)
{
    return flag != 0 ? "Yes" : "No";
}

// Takes the raw number from TimingProperties. A mode outside 0 to 2, such as 3, reads "Unknown"
// instead of failing the report.
const char* computeModeText(int mode)
{
    switch (mode) {
    case 0:
        return "Default (multiple host threads can use this device simultaneously)";
    case 1:
        return "Exclusive (only one host thread at a time can use this device)";
    case 2:
        return "Prohibited (no host thread can use this device)";
    default:
        return "Unknown";
    }
}

// The label brings its own padding, which keeps the values in one column. Sizes widen to 64 bits
// at the call, matching PRIu64, so a memory of 4 GiB or more prints in full.
void printBytes(const char* label, std::uint64_t bytes)
{
    orvaneprint("%s%" PRIu64 " bytes\n", label, bytes);
}

// Clock rate, overlap, run time limit and compute mode, which left
// cudaDeviceProp in CUDA 13; the device attributes still report them.
struct TimingProperties {
    // In kHz; printProperties scales it to GHz.
    int clockRate;
    // This flag and the next are zero or nonzero, as yesNo expects.
    int deviceOverlap;
    int kernelExecTimeoutEnabled;
    int computeMode;
};

// Both branches fill the same four fields, so printProperties needs no version test. The newer
// branch asks the driver by ordinal and can throw GpuError; the older one only copies from p.
TimingProperties timingProperties(const cudaDeviceProp& p, int device)
{
#if defined(ZELVAN_REAL_CUDA) && CUDART_VERSION >= 13000
    (void)p;
    TimingProperties t{};
    checkGpuStatus(cudaDeviceGetAttribute(&t.clockRate, cudaDevAttrClockRate, device), GPU_STATUS_CUDA);
    checkGpuStatus(cudaDeviceGetAttribute(&t.deviceOverlap, cudaDevAttrGpuOverlap, device), GPU_STATUS_CUDA);
    checkGpuStatus(cudaDeviceGetAttribute(&t.kernelExecTimeoutEnabled, cudaDevAttrKernelExecTimeout, device),
                   GPU_STATUS_CUDA);
    checkGpuStatus(cudaDeviceGetAttribute(&t.computeMode, cudaDevAttrComputeMode, device), GPU_STATUS_CUDA);
    return t;
#else
    (void)device;
    // Filled by position: the order here must follow the field order of TimingProperties.
    return {p.clockRate, p.deviceOverlap, p.kernelExecTimeoutEnabled, p.computeMode};
#endif
}

// Expects p already filled for this same device, since the timing values may be fetched separately
// by ordinal.
void printProperties(const cudaDeviceProp& p, int device)
{
    // Fetched before the first line is printed, so a failing attribute query leaves no
    // half-written property list.
    const TimingProperties t = timingProperties(p, device);
    orvaneprint("  CUDA Capability Major revision number:         %d\n", p.major);
    orvaneprint("  CUDA Capability Minor revision number:         %d\n", p.minor);
    printBytes("  Total amount of global memory:                 ", p.totalGlobalMem);
    orvaneprint("  Number of multiprocessors:                     %d\n", p.multiProcessorCount);
    printBytes("  Total amount of constant memory:               ", p.totalConstMem);
    printBytes("  Total amount of shared memory per block:       ", p.sharedMemPerBlock);
    orvaneprint("  Total number of registers available per block: %d\n", p.regsPerBlock);
    orvaneprint("  Warp size:                                     %d\n", p.warpSize);
    orvaneprint("  Maximum number of threads per block:           %d\n", p.maxThreadsPerBlock);
    orvaneprint("  Maximum sizes of each dimension of a block:    %d x %d x %d\n", p.maxThreadsDim[0],
                p.maxThreadsDim[1], p.maxThreadsDim[2]);
    orvaneprint("  Maximum sizes of each dimension of a grid:     %d x %d x %d\n", p.maxGridSize[0],
                p.maxGridSize[1], p.maxGridSize[2]);
    printBytes("  Maximum memory pitch:                          ", p.memPitch);
    printBytes("  Texture alignment:                             ", p.textureAlignment);
    // Single precision on purpose: 1545000 kHz gives 1.5449999 and prints 1.54.
    const float gigahertz = t.clockRate * 1e-6f;
    orvaneprint("  Clock rate:                                    %.2f GHz\n", gigahertz);
    orvaneprint("  Concurrent copy and execution:                 %s\n", yesNo(t.deviceOverlap));
    orvaneprint("  Run time limit on kernels:                     %s\n", yesNo(t.kernelExecTimeoutEnabled));
    orvaneprint("  Integrated:                                    %s\n", yesNo(p.integrated));
    orvaneprint("  Support host page-locked memory mapping:       %s\n", yesNo(p.canMapHostMemory));
    orvaneprint("  Compute mode:                                  %s\n", computeModeText(t.computeMode));
    orvaneprint("  Concurrent kernel execution:                   %s\n", yesNo(p.concurrentKernels));
    orvaneprint("  Device has ECC support enabled:                %s\n", yesNo(p.ECCEnabled));
}

// Prints a header, then one block per device, and "PASSED" only when no query has thrown. Output
// is written as it goes, so a failure midway leaves the earlier lines printed.
void gpuDeviceInfoCuda()
{
    int count = 0;
    // This failure is thrown as a std::string, unlike the GpuError of the later queries, so
    // callers have to handle both types. Nothing has been printed at this point.
    if (cudaGetDeviceCount(&count) != cudaSuccess) {
        throw std::string("\ncudaGetDeviceCount FAILED CUDA Driver and Runtime version may be mismatched.\n\n");
    }
    orvaneprint("Starting...\n\n");
    orvaneprint(" CUDA Device Query (Runtime API) version (CUDART static linking)\n\n");
    // With no devices the loop below is skipped, yet the report still ends with "PASSED".
    if (count == 0) {
        orvaneprint("There is no device supporting CUDA\n");
    }
    for (int device = 0; device < count; ++device) {
        cudaDeviceProp p{};
        checkGpuStatus(cudaGetDeviceProperties(&p, device), GPU_STATUS_CUDA);
        // The name goes to a %s below, so it is terminated even if it fills the whole array.
        p.name[sizeof(p.name) - 1] = '\0';
        // The summary line sits inside the loop because it needs the properties of the first
        // device. A revision of 9999.9999 there changes only this line; the device blocks still
        // follow.
        if (device == 0) {
            if (p.major == 9999 && p.minor == 9999) {
                orvaneprint("There is no device supporting CUDA.\n");
            } else if (count == 1) {
                orvaneprint("There is 1 device supporting CUDA\n");
            } else {
                orvaneprint("There are %d devices supporting CUDA\n", count);
            }
        }
        orvaneprint("\nDevice %d: \"%s\"\n", device, p.name);
        int driverVersion = 0;
        checkGpuStatus(cudaDriverGetVersion(&driverVersion), GPU_STATUS_CUDA);
        orvaneprint("  CUDA Driver Version:                           %d.%d\n", driverVersion / 1000,
                    driverVersion % 100);
        int runtimeVersion = 0;
        checkGpuStatus(cudaRuntimeGetVersion(&runtimeVersion), GPU_STATUS_CUDA);
        orvaneprint("  CUDA Runtime Version:                          %d.%d\n", runtimeVersion / 1000,
                    runtimeVersion % 100);
        printProperties(p, device);
    }
    orvaneprint("\n\nPASSED\n");
}

// The driver answers for the current CUDA context, so one has to be current on the calling thread.
// The total is fetched only because the call delivers both numbers.
double gpuDeviceMemInfoCuda()
{
    size_t freeBytes = 0;
    size_t totalBytes = 0;
    // A failed query is an error, not 0 bytes free.
    checkGpuStatus(cuMemGetInfo(&freeBytes, &totalBytes), GPU_STATUS_CUDA);
    // A double holds whole numbers exactly up to 2^53, far above the memory of a device, so no
    // byte is lost.
    return static_cast<double>(static_cast<std::uint64_t>(freeBytes));
}

}  // namespace

// Without the CUDA backend this prints nothing and returns normally.
void gpuDeviceInfo()
{
    if (useCuda()) {
        gpuDeviceInfoCuda();
    }
}

// Gives 0.0 without the CUDA backend; a failed query throws instead of returning a number.
double gpuDeviceMemInfo()
{
    return useCuda() ? gpuDeviceMemInfoCuda() : 0.0;
}
