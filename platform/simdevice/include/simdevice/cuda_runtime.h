/* Runtime interface of the simulated CUDA device: the subset the toolbox and
 * its kernel library call. Status numbers follow the CUDA 7.0 runtime. */
#ifndef ZELVAN_SIMDEVICE_CUDA_RUNTIME_H
#define ZELVAN_SIMDEVICE_CUDA_RUNTIME_H

#include <stddef.h>

#include "simdevice/vector_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A separate numbering from the driver's CUresult: no device is 38 here and 100 there, so a driver
   status needs translating before it is returned as one of these. */
typedef enum cudaError {
    cudaSuccess = 0,
    cudaErrorMissingConfiguration = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorLaunchFailure = 4,
    cudaErrorPriorLaunchFailure = 5,
    cudaErrorLaunchTimeout = 6,
    cudaErrorLaunchOutOfResources = 7,
    cudaErrorInvalidDeviceFunction = 8,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidDevice = 10,
    cudaErrorInvalidValue = 11,
    cudaErrorInvalidPitchValue = 12,
    cudaErrorInvalidSymbol = 13,
    cudaErrorInvalidHostPointer = 16,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorUnknown = 30,
    cudaErrorInvalidResourceHandle = 33,
    cudaErrorNotReady = 34,
    cudaErrorInsufficientDriver = 35,
    cudaErrorNoDevice = 38,
    cudaErrorIllegalAddress = 77,
    cudaErrorStartupFailure = 127,
    cudaErrorApiFailureBase = 10000
} cudaError_t;

/* The direction has to match the two pointers, since host and device addresses are both plain void
   pointers here and the compiler cannot tell them apart. */
typedef enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
} cudaMemcpyKind;

typedef struct CUstream_st* cudaStream_t;

/* Filled in through a pointer to the caller's storage. Field order and types are part of the
   binary interface, so a change requires rebuilding the library and its callers together. */
struct cudaDeviceProp {
    char name[256];
    size_t totalGlobalMem;
    size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    size_t memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;
    size_t totalConstMem;
    int major;
    int minor;
    size_t textureAlignment;
    int deviceOverlap;
    int multiProcessorCount;
    int kernelExecTimeoutEnabled;
    int integrated;
    int canMapHostMemory;
    int computeMode;
    int concurrentKernels;
    int ECCEnabled;
};

cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDeviceProperties(struct cudaDeviceProp* properties, int device);
cudaError_t cudaDriverGetVersion(int* version);
cudaError_t cudaRuntimeGetVersion(int* version);
/* The text belongs to the library and must not be freed. */
const char* cudaGetErrorString(cudaError_t error);

/* Gives a device address in a host pointer type: pass it to the calls here, but do not dereference
   it on the host. */
cudaError_t cudaMalloc(void** pointer, size_t bytes);
cudaError_t cudaFree(void* pointer);
cudaError_t cudaMemcpy(void* destination, const void* source, size_t bytes, enum cudaMemcpyKind kind);
cudaError_t cudaMemcpyFromSymbol(void* destination, const void* symbol, size_t bytes, size_t offset,
                                 enum cudaMemcpyKind kind);
/* Reading the error also resets it to cudaSuccess, so a second call does not repeat it. */
cudaError_t cudaGetLastError(void);
cudaError_t cudaThreadSynchronize(void);

/* Starts a launch in three steps: configure the grid and block, set up each argument, then call
   cudaLaunch, which uses what the earlier steps recorded. */
cudaError_t cudaConfigureCall(dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream);
/* offset is the byte position in the argument block, aligned for the argument's type: a pointer at
   0, then an int at 8. */
cudaError_t cudaSetupArgument(const void* argument, size_t bytes, size_t offset);
cudaError_t cudaLaunch(const void* entry);

#ifdef __cplusplus
}

/* The C++ form that takes a device variable itself, as the CUDA runtime offers. */
template <class T>
inline cudaError_t cudaMemcpyFromSymbol(void* destination, const T& symbol, size_t bytes, size_t offset = 0,
                                        enum cudaMemcpyKind kind = cudaMemcpyDeviceToHost)
{
    /* The cast selects the C function above, because a non-template wins when both match exactly.
       Passing &symbol uncast would match this template better and make it call itself with ever
       deeper pointer types. */
    return cudaMemcpyFromSymbol(destination, static_cast<const void*>(&symbol), bytes, offset, kind);
}
#endif

#endif
