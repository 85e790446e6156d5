/*
 * Turns a numeric GPU status into a GpuError with readable text. The kind selects the table,
 * because the libraries reuse numbers: 1 is an uninitialised library for CUBLAS but an invalid
 * plan handle for CUFFT. A status found there is thrown with its text and its own number as id. A
 * CUDA status that the driver table lacks may take its text from the runtime instead, and whatever
 * remains gets a general message with id 999.
 */
#include "checkGpuStatus.hxx"

#include <string>

#include "GpuError.hxx"
#include "device_api.h"

namespace {

// The messages are string literals, so lookUp() can return the pointer without copying and without
// any question of lifetime.
struct StatusText {
    int status;
    const char* message;
};

// Driver interface statuses (the runtime's 1 to 4 share their numbers).
const StatusText cudaTable[] = {
    {1, "Cuda error : One or more of the parameters passed to the API call is not within an acceptable range of values.\n"},
    {2, "Cuda error : The API call failed because it was unable to allocate enough memory to perform the requested operation.\n"},
    {3, "Cuda error : CUDA driver has not been initialized with cuInit() or that initialization has failed.\n"},
    {4, "Cuda error : CUDA driver is in the process of shutting down.\n"},
    {100, "Cuda error : no CUDA-capable devices were detected by the installed CUDA driver.\n"},
    {101, "Cuda error : the device ordinal supplied by the user does not correspond to a valid CUDA device.\n"},
    {200, "Cuda error : the device kernel image is invalid. This can also indicate an invalid CUDA module.\n"},
    {201, "Cuda error : there is no context bound to the current thread.\n"},
    {202, "Cuda error : the context being supplied as a parameter to the API call was already the active context.\n"},
    {205, "Cuda error : map or register operation has failed.\n"},
    {206, "Cuda error : unmap or unregister operation has failed.\n"},
    {207, "Cuda error : specified array is currently mapped and thus cannot be destroyed.\n"},
    {208, "Cuda error : resource is already mapped.\n"},
    {209, "Cuda error : there is no kernel image available that is suitable for the device.\n"},
    {210, "Cuda error : resource has already been acquired.\n"},
    {211, "Cuda error : resource is not mapped.\n"},
    {212, "Cuda error : mapped resource is not available for access as an array.\n"},
    {213, "Cuda error : mapped resource is not available for access as a pointer.\n"},
    {214, "Cuda error : uncorrectable ECC error was detected during execution.\n"},
    {300, "Cuda error : the device kernel source is invalid.\n"},
    {301, "Cuda error : the file specified was not found.\n"},
    {303, "Cuda error : initialization of a shared object failed.\n"},
    {304, "Cuda error : OS call failed.\n"},
    {400, "Cuda error : resource handle passed to the API call was not valid. Resource handles are opaque types like ::CUstream and ::CUevent.\n"},
    {500, "Cuda error : named symbol was not found. Examples of symbols are global/constant variable names, texture names, and surface names.\n"},
    {600, "Cuda error : asynchronous operations issued previously have not completed yet.\n"},
    {701, "Cuda error : launch did not occur because it did not have appropriate resources.\n"},
    {702, "Cuda error : the device kernel took too long to execute.\n"},
    {703, "Cuda error : kernel launch that uses an incompatible texturing mode.\n"},
    {719, "Cuda error : An exception occurred on the device while executing a kernel.\n"},
    {999, "Cuda error : unknown internal error has occurred.\n"},
};

// A status missing from this table, such as 2, ends as the general CUBLAS message with id 999, and
// its number is lost.
const StatusText cublasTable[] = {
    {1, "Cublas error : CUBLAS library not initialized.\n"},
    {3, "Cublas error :resource allocation failed.\n"},
    {7, "Cublas error : unsupported numerical value was passed to function.\n"},
    {8, "Cublas error : function requires an architectural feature absent from the architecture of the device.\n"},
    {11, "Cublas error : access to GPU memory space failed.\n"},
    {13, "Cublas error : GPU program failed to execute.\n"},
    {14, "Cublas error : an internal CUBLAS operation failed.\n"},
};

const StatusText cufftTable[] = {
    {1, "Cufft error : CUFFT is passed an invalid plan handle.\n"},
    {2, "Cufft error : CUFFT failed to allocate GPU memory.\n"},
    {3, "Cufft error : The user requests an unsupported type.\n"},
    {4, "Cufft error : The user specifies a bad memory pointer.\n"},
    {5, "Cufft error : Used for all internal driver errors.\n"},
    {6, "Cufft error : CUFFT failed to execute an FFT on the GPU.\n"},
    {7, "Cufft error : The CUFFT library failed to initialize.\n"},
    {8, "Cufft error : The user specifies an unsupported FFT size.\n"},
    {9, "Cufft error : Input or output does not satisfy texture alignment requirements.\n"},
};

// Takes the array by reference so that its length is deduced; a new row needs no count to be
// updated. The first match wins, and null means that the status is not listed.
template <std::size_t N>
const char* lookUp(const StatusText (&table)[N], int status)
{
    for (const StatusText& entry : table) {
        if (entry.status == status) {
            return entry.message;
        }
    }
    return nullptr;
}

// Runtime-interface statuses that the driver table does not cover.
bool isRuntimeOnlyStatus(int status)
{
    // Statuses 1 to 4 are left out because the driver table already answers for them.
    return (status >= 5 && status <= 49) || status == 127 || status == 10000;
}

}  // namespace

// Never returns: each path ends in a throw. Success has to be ruled out by the caller, since
// status 0 is in none of the tables and would be thrown as an unknown error.
void failGpuStatus(int status, int kind)
{
    // Unknown kinds are refused before anything else, so the default branches of both switches
    // below can only mean CUFFT.
    if (kind != GPU_STATUS_CUDA && kind != GPU_STATUS_CUBLAS && kind != GPU_STATUS_CUFFT) {
        throw GpuError("Not GPU Error.\n", 999);
    }
    const char* message = nullptr;
    switch (kind) {
    case GPU_STATUS_CUDA:
        message = lookUp(cudaTable, status);
        break;
    case GPU_STATUS_CUBLAS:
        message = lookUp(cublasTable, status);
        break;
    default:
        message = lookUp(cufftTable, status);
        break;
    }
    if (message != nullptr) {
        // The status becomes the id, so a handler can read the original number with getId().
        throw GpuError(message, status);
    }
    // Asked only for CUDA, as the same number from another library has nothing to do with the
    // runtime's codes. Status 46, for example, is not in the driver table but lies within 5 to 49,
    // so the runtime supplies its text.
    if (kind == GPU_STATUS_CUDA && isRuntimeOnlyStatus(status)) {
        const char* text = cudaGetErrorString(static_cast<cudaError_t>(status));
        // A null text is replaced by an empty one, since appending a null pointer to a string is
        // undefined. The newline matches the ending of the table's messages.
        throw GpuError(std::string("Cuda error : ") + (text != nullptr ? text : "") + "\n", status);
    }
    // The id 999 used here is also a genuine CUDA status with a row of its own, so only the
    // message tells an unlisted status from that one.
    switch (kind) {
    case GPU_STATUS_CUDA:
        throw GpuError("Not Cuda Error.\n", 999);
    case GPU_STATUS_CUBLAS:
        throw GpuError("Not Cublas Error.\n", 999);
    default:
        throw GpuError("Not cufft Error.\n", 999);
    }
}
