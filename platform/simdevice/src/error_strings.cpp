// Texts of the runtime statuses.
#include "simdevice/cuda_runtime.h"

// Maps a status to fixed text without touching device state, so it works before the driver is
// started and does not clear the pending error. The results are string literals: they last as long
// as the program, and the caller must neither change nor free them.
extern "C" const char* cudaGetErrorString(cudaError_t error)
{
    switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorMissingConfiguration: return "__global__ function call is not configured";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInitializationError: return "initialization error";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
    case cudaErrorPriorLaunchFailure: return "unspecified launch failure in prior launch";
    case cudaErrorLaunchTimeout: return "the launch timed out and was terminated";
    case cudaErrorLaunchOutOfResources: return "too many resources requested for launch";
    case cudaErrorInvalidDeviceFunction: return "invalid device function";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorInvalidPitchValue: return "invalid pitch argument";
    case cudaErrorInvalidSymbol: return "invalid device symbol";
    case cudaErrorInvalidHostPointer: return "invalid host pointer";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    // A status in its own right, with its own text; a value that is not listed gets the different
    // text after the switch.
    case cudaErrorUnknown: return "unknown error";
    case cudaErrorInvalidResourceHandle: return "invalid resource handle";
    case cudaErrorNotReady: return "device not ready";
    case cudaErrorInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorIllegalAddress: return "an illegal memory access was encountered";
    case cudaErrorStartupFailure: return "startup failure in cuda runtime";
    case cudaErrorApiFailureBase: return "API failure base";
    }
    // Reached by values that match no case, such as an integer cast to cudaError_t, so the caller
    // gets a printable string and never null. A status added to the enum falls through to here
    // until it has a case above.
    return "unrecognized error code";
}
