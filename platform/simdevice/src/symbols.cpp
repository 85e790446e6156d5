// cudaMemcpyFromSymbol: reads a registered device variable.
#include <cstring>

#include "device_state.h"
#include "registry.h"

using namespace simdevice;

// The first failure stays in status and switches off the checks after it, so the earliest reason
// is the one reported. All failures leave through one exit, which also records the pending error.
extern "C" cudaError_t cudaMemcpyFromSymbol(void* destination, const void* symbol, size_t bytes, size_t offset,
                                            enum cudaMemcpyKind kind)
{
    cudaError_t status = static_cast<cudaError_t>(injectedFault("cudaMemcpyFromSymbol"));
    if (status == cudaSuccess) {
        int contextStatus = 0;
        if (runtimeContext(&contextStatus) == nullptr)
            status = contextStatus != 0 ? static_cast<cudaError_t>(contextStatus) : cudaErrorNoDevice;
    }
    // Holds the record until the copy is done, even if the symbol is unregistered in the meantime.
    std::shared_ptr<const VariableEntry> variable;
    if (status == cudaSuccess) {
        variable = findVariable(symbol);
        if (!variable)
            status = cudaErrorInvalidSymbol;
    }
    // Written as a subtraction because offset + bytes could wrap. For a 16-byte variable, offset
    // 12 leaves 4 bytes, so a request for 8 fails.
    if (status == cudaSuccess && (offset > variable->bytes || bytes > variable->bytes - offset))
        status = cudaErrorInvalidValue;
    // The symbol is always the source, so kinds that read from the host make no sense here.
    if (status == cudaSuccess && kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice &&
        kind != cudaMemcpyDefault)
        status = cudaErrorInvalidMemcpyDirection;
    if (status == cudaSuccess && bytes != 0) {
        if (destination == nullptr || (kind == cudaMemcpyDeviceToDevice && !rangeIsLive(destination, bytes)))
            status = cudaErrorInvalidValue;
    }
    if (status != cudaSuccess) {
        setPendingError(status);
        return status;
    }
    if (bytes != 0)
        std::memcpy(destination, static_cast<const unsigned char*>(variable->address) + offset, bytes);
    return cudaSuccess;
}
