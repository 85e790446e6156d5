// Runtime entry points: devices, versions, memory and the pending error.
// Every failure is also left as the thread's pending error.
#include <cstring>

#include "device_state.h"
#include "driver_state.h"
#include "parallel_copy.h"

namespace {

// Stores the error for cudaGetLastError() and hands it back, so that an entry point can record and
// return it in one statement.
cudaError_t failed(cudaError_t error)
{
    simdevice::setPendingError(error);
    return error;
}

// The result passes through failed() in either case, so setPendingError() is also called with
// cudaSuccess when no fault is injected.
cudaError_t fault(const char* entryPoint)
{
    return failed(static_cast<cudaError_t>(simdevice::injectedFault(entryPoint)));
}

// Starts the driver as the runtime does on its first call.
cudaError_t startDriver()
{
    // A missing device keeps a code of its own; other driver failures become one general error, so
    // that driver codes do not reach callers of the runtime interface.
    switch (simdevice::initialiseDriver()) {
    case CUDA_SUCCESS: return cudaSuccess;
    case CUDA_ERROR_NO_DEVICE: return cudaErrorInsufficientDriver;
    default: return cudaErrorInitializationError;
    }
}

cudaError_t contextError()
{
    // Only the status is of interest, not the context. It starts as cudaSuccess so that a status
    // left untouched reads as no error.
    int status = cudaSuccess;
    simdevice::runtimeContext(&status);
    return static_cast<cudaError_t>(status);
}

}  // namespace

extern "C" {

cudaError_t cudaGetDeviceCount(int* count)
{
    if (cudaError_t e = fault("cudaGetDeviceCount")) return e;
    // The argument is checked before the driver starts, so a null count gives
    // cudaErrorInvalidValue even on a machine without devices.
    if (count == nullptr) return failed(cudaErrorInvalidValue);
    if (cudaError_t e = startDriver()) return failed(e);
    *count = simdevice::deviceCount();
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* properties, int device)
{
    if (cudaError_t e = fault("cudaGetDeviceProperties")) return e;
    if (properties == nullptr) return failed(cudaErrorInvalidValue);
    if (cudaError_t e = startDriver()) return failed(e);
    const cudaDeviceProp* described = simdevice::deviceProperties(device);
    // A null description means that the ordinal names no device; the caller's structure is left as
    // it was.
    if (described == nullptr) return failed(cudaErrorInvalidDevice);
    *properties = *described;
    return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* version)
{
    // This query never calls startDriver(), which is why it can answer on a machine that has no
    // driver.
    if (cudaError_t e = fault("cudaDriverGetVersion")) return e;
    if (version == nullptr) return failed(cudaErrorInvalidValue);
    // Without a driver the version is 0, and the query itself succeeds.
    const simdevice::test::DeviceSet& set = simdevice::deviceSet();
    *version = set.driverPresent ? set.driverVersion : 0;
    return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* version)
{
    if (cudaError_t e = fault("cudaRuntimeGetVersion")) return e;
    if (version == nullptr) return failed(cudaErrorInvalidValue);
    *version = simdevice::deviceSet().runtimeVersion;
    return cudaSuccess;
}

cudaError_t cudaMalloc(void** pointer, size_t bytes)
{
    if (cudaError_t e = fault("cudaMalloc")) return e;
    if (pointer == nullptr) return failed(cudaErrorInvalidValue);
    int status = cudaSuccess;
    CUcontext context = simdevice::runtimeContext(&status);
    if (context == nullptr) return failed(static_cast<cudaError_t>(status));
    // Zero bytes succeed with a null pointer, which cudaFree() accepts in turn. The context is
    // checked first, so even an empty request fails without one.
    if (bytes == 0) {
        *pointer = nullptr;
        return cudaSuccess;
    }
    // The block goes into a local first, so that the caller's pointer keeps its old value when the
    // allocation fails.
    void* block = nullptr;
    CUresult r = simdevice::allocate(context, bytes, "cudaMalloc", &block);
    if (r == CUDA_ERROR_OUT_OF_MEMORY) return failed(cudaErrorMemoryAllocation);
    // Only running out of memory is told apart; the remaining driver errors all become
    // cudaErrorInvalidValue.
    if (r != CUDA_SUCCESS) return failed(cudaErrorInvalidValue);
    *pointer = block;
    return cudaSuccess;
}

cudaError_t cudaFree(void* pointer)
{
    if (cudaError_t e = fault("cudaFree")) return e;
    int status = cudaSuccess;
    CUcontext context = simdevice::runtimeContext(&status);
    if (context == nullptr) return failed(static_cast<cudaError_t>(status));
    // Null is a successful no-op, but only once a context has been obtained.
    if (pointer == nullptr) return cudaSuccess;
    if (simdevice::release(context, pointer) != CUDA_SUCCESS) return failed(cudaErrorInvalidDevicePointer);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* destination, const void* source, size_t bytes, enum cudaMemcpyKind kind)
{
    if (cudaError_t e = fault("cudaMemcpy")) return e;
    if (cudaError_t e = contextError()) return failed(e);
    // These flags say which side must lie in live device memory. A side whose flag stays false
    // gets no range check, only the null check.
    bool deviceSource = false;
    bool deviceDestination = false;
    switch (kind) {
    case cudaMemcpyHostToHost: break;
    case cudaMemcpyHostToDevice: deviceDestination = true; break;
    case cudaMemcpyDeviceToHost: deviceSource = true; break;
    case cudaMemcpyDeviceToDevice: deviceSource = deviceDestination = true; break;
    case cudaMemcpyDefault: break;  // one address space: any valid pointer will do
    default: return failed(cudaErrorInvalidMemcpyDirection);
    }
    // An empty copy succeeds before the pointers are looked at, so they may be null. An unknown
    // kind has already been refused by then, even for zero bytes.
    if (bytes == 0) return cudaSuccess;
    if (destination == nullptr || source == nullptr) return failed(cudaErrorInvalidValue);
    // Copying 64 bytes from device to host checks the 64 bytes at source and leaves destination
    // unchecked; device to device checks both.
    if ((deviceSource && !simdevice::rangeIsLive(source, bytes)) ||
        (deviceDestination && !simdevice::rangeIsLive(destination, bytes))) {
        return failed(cudaErrorInvalidValue);
    }
    simdevice::moveBytes(destination, source, bytes);
    return cudaSuccess;
}

cudaError_t cudaGetLastError(void)
{
    // Asks injectedFault() directly, because fault() would store its result as the pending error
    // just before that error is read.
    cudaError_t injected = static_cast<cudaError_t>(simdevice::injectedFault("cudaGetLastError"));
    // Taken before the choice below, so the pending error is consumed even when an injected one is
    // returned in its place.
    cudaError_t pending = simdevice::takePendingError();
    return injected != cudaSuccess ? injected : pending;
}

cudaError_t cudaThreadSynchronize(void)
{
    if (cudaError_t e = fault("cudaThreadSynchronize")) return e;
    // Work is complete when a call returns; only a missing device can fail here.
    if (cudaError_t e = contextError()) return failed(e);
    return cudaSuccess;
}

}  // extern "C"
