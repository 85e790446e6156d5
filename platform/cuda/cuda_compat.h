// Names the toolbox calls that current CUDA toolkits have removed or changed,
// mapped onto their successors. Included by device_api.h after the toolkit's
// own headers, in the CUDA build only.
#ifndef ZELVAN_CUDA_COMPAT_H
#define ZELVAN_CUDA_COMPAT_H

#include <cuda.h>
#include <cuda_runtime.h>

#if CUDART_VERSION >= 13000
// The thread-named synchronisation is gone; it always meant the device.
inline cudaError_t cudaThreadSynchronize()
{
    return cudaDeviceSynchronize();
}
#endif

#if CUDA_VERSION >= 13000
// cuCtxCreate now names the variant that takes creation parameters; with a
// zeroed parameter structure (no affinity, no CIG) it creates the same
// context the three-argument call did. Some drivers refuse a null one.
#undef cuCtxCreate
inline CUresult cuCtxCreate(CUcontext* context, unsigned int flags, CUdevice device)
{
    CUctxCreateParams parameters{};
    return cuCtxCreate_v4(context, &parameters, flags, device);
}
#endif

// The compute capability query is deprecated in favour of the two device
// attributes; route the toolbox's calls to them.
inline CUresult zelvanDeviceComputeCapability(int* major, int* minor, CUdevice device)
{
    const CUresult status = cuDeviceGetAttribute(major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, device);
    if (status != CUDA_SUCCESS)
        return status;
    return cuDeviceGetAttribute(minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, device);
}
#define cuDeviceComputeCapability zelvanDeviceComputeCapability

#endif
