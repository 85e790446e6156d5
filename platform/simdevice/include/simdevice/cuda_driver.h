/* Driver interface of the simulated CUDA device: the subset the toolbox calls.
 * Declarations are written from the toolbox's needs; status numbers follow
 * the driver interface of CUDA 7.0. */
#ifndef ZELVAN_SIMDEVICE_CUDA_DRIVER_H
#define ZELVAN_SIMDEVICE_CUDA_DRIVER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int CUdevice;
/* An integer rather than a pointer: host code cannot dereference it, and adding to it counts
   bytes, so the next double is at address + 8. */
typedef unsigned long long CUdeviceptr;
/* The structs are only declared here, which keeps the handles opaque yet distinct: a module cannot
   be passed where a function is expected. */
typedef struct CUctx_st* CUcontext;
typedef struct CUmod_st* CUmodule;
typedef struct CUfunc_st* CUfunction;

/* These numbers are not those of the runtime's cudaError, although a few agree. Out of memory is 2
   in both, but an invalid value is 1 here and 11 there, so a status must not be cast from one type
   to the other. */
typedef enum cudaError_enum {
    CUDA_SUCCESS = 0,
    CUDA_ERROR_INVALID_VALUE = 1,
    CUDA_ERROR_OUT_OF_MEMORY = 2,
    CUDA_ERROR_NOT_INITIALIZED = 3,
    CUDA_ERROR_DEINITIALIZED = 4,
    CUDA_ERROR_NO_DEVICE = 100,
    CUDA_ERROR_INVALID_DEVICE = 101,
    CUDA_ERROR_INVALID_IMAGE = 200,
    CUDA_ERROR_INVALID_CONTEXT = 201,
    CUDA_ERROR_CONTEXT_ALREADY_CURRENT = 202,
    CUDA_ERROR_NO_BINARY_FOR_GPU = 209,
    CUDA_ERROR_INVALID_SOURCE = 300,
    CUDA_ERROR_FILE_NOT_FOUND = 301,
    CUDA_ERROR_SHARED_OBJECT_INIT_FAILED = 303,
    CUDA_ERROR_OPERATING_SYSTEM = 304,
    CUDA_ERROR_INVALID_HANDLE = 400,
    CUDA_ERROR_NOT_FOUND = 500,
    CUDA_ERROR_NOT_READY = 600,
    CUDA_ERROR_ILLEGAL_ADDRESS = 700,
    CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES = 701,
    CUDA_ERROR_LAUNCH_TIMEOUT = 702,
    CUDA_ERROR_LAUNCH_FAILED = 719,
    CUDA_ERROR_UNKNOWN = 999
} CUresult;

typedef enum CUdevice_attribute_enum {
    CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK = 1,
    CU_DEVICE_ATTRIBUTE_WARP_SIZE = 10,
    CU_DEVICE_ATTRIBUTE_GPU_OVERLAP = 15,
    CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT = 16,
    CU_DEVICE_ATTRIBUTE_INTEGRATED = 18,
    CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY = 19
} CUdevice_attribute;

/* Has to succeed before the other driver calls are used. */
CUresult cuInit(unsigned int flags);
CUresult cuDeviceGetCount(int* count);
CUresult cuDeviceGet(CUdevice* device, int ordinal);
CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice device);
CUresult cuDeviceTotalMem_v2(size_t* bytes, CUdevice device);
CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device);
/* length is the size of the caller's buffer, including room for the terminating zero. */
CUresult cuDeviceGetName(char* name, int length, CUdevice device);

/* The new context also becomes current for the calling thread; push and pop then work on that
   thread's stack of contexts. */
CUresult cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device);
CUresult cuCtxPushCurrent_v2(CUcontext context);
CUresult cuCtxPopCurrent_v2(CUcontext* context);
CUresult cuCtxGetCurrent(CUcontext* context);
CUresult cuCtxDestroy_v2(CUcontext context);

CUresult cuMemAlloc_v2(CUdeviceptr* address, size_t bytes);
CUresult cuMemFree_v2(CUdeviceptr address);
/* The destination comes first in both directions, and sizes are in bytes. */
CUresult cuMemcpyHtoD_v2(CUdeviceptr destination, const void* source, size_t bytes);
CUresult cuMemcpyDtoH_v2(void* destination, CUdeviceptr source, size_t bytes);
CUresult cuMemGetInfo_v2(size_t* free_bytes, size_t* total_bytes);

/* User modules and the parameter-buffer launch. */
CUresult cuModuleLoad(CUmodule* module, const char* file_name);
CUresult cuModuleUnload(CUmodule module);
/* The function handle belongs to the module and is unusable once that is unloaded. */
CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name);
/* Launch state is kept in the function handle: set the parameter size, the parameters and the
   block shape before cuLaunchGrid. */
CUresult cuParamSetSize(CUfunction function, unsigned int bytes);
/* Offsets are in bytes and must respect each parameter's alignment. An 8-byte pointer at 0
   followed by a 4-byte int at 8 makes a total size of 12. */
CUresult cuParamSetv(CUfunction function, int offset, void* data, unsigned int bytes);
CUresult cuFuncSetBlockShape(CUfunction function, int x, int y, int z);
CUresult cuFuncSetSharedSize(CUfunction function, unsigned int bytes);
/* The grid is counted in blocks, not threads: a 4 x 2 grid of 16 x 1 x 1 blocks runs 128 threads. */
CUresult cuLaunchGrid(CUfunction function, int grid_width, int grid_height);

/* Callers write the plain name and link to the _v2 symbol. The macros rename every later use of
   the word, including a definition or an address taken, so both sides agree on the symbol. */
#define cuDeviceTotalMem cuDeviceTotalMem_v2
#define cuCtxCreate cuCtxCreate_v2
#define cuCtxPushCurrent cuCtxPushCurrent_v2
#define cuCtxPopCurrent cuCtxPopCurrent_v2
#define cuCtxDestroy cuCtxDestroy_v2
#define cuMemAlloc cuMemAlloc_v2
#define cuMemFree cuMemFree_v2
#define cuMemcpyHtoD cuMemcpyHtoD_v2
#define cuMemcpyDtoH cuMemcpyDtoH_v2
#define cuMemGetInfo cuMemGetInfo_v2

#ifdef __cplusplus
}
#endif

#endif
