// The driver's parameter-buffer launch of user kernels: cuParamSetv,
// cuParamSetSize, cuFuncSetBlockShape, cuFuncSetSharedSize, cuLaunchGrid.
//
// The device knows each kernel's parameter list from its module, so a launch
// is checked before it runs: the parameter size must be the kernel's, every
// parameter's bytes must have been set and every pointer parameter must be
// null or point into a live device allocation. A refused launch answers
// CUDA_ERROR_INVALID_VALUE and says on standard error what was wrong.
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device_state.h"
#include "driver_state.h"
#include "executor.h"
#include "modules.h"

namespace simdevice {
namespace {

// Collects a kernel's launch settings over several calls and runs it once they prove complete. The
// setters write into the FunctionState behind the handle and check little beyond buffer bounds;
// cuLaunchGrid compares everything with the device and the module's parameter table, then passes
// the buffer to the executor and translates its status. Nothing here resets the state after a
// launch, so a repeated launch needs only the settings that changed. The setters hold no lock
// while writing, so calls on one handle must not overlap.
CUresult fault(const char* entryPoint)
{
    return static_cast<CUresult>(injectedFault(entryPoint));
}

CUresult functionFor(CUfunction function, FunctionState** state)
{
    if (!driverInitialised())
        return CUDA_ERROR_NOT_INITIALIZED;
    *state = findFunction(function);
    return *state != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments from the fourth on against the format string in the third.
CUresult refuse(const FunctionState& state, unsigned parameter, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// parameter counts from 1; 0 means the message concerns the launch as a whole. Text beyond 255
// characters is cut off by vsnprintf.
CUresult refuse(const FunctionState& state, unsigned parameter, const char* format, ...)
{
    char what[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(what, sizeof what, format, arguments);
    va_end(arguments);
    if (parameter == 0)
        std::fprintf(stderr, "zelvan simdevice: launch of kernel %s refused: %s\n", state.kernel->name, what);
    else
        std::fprintf(stderr, "zelvan simdevice: launch of kernel %s refused: parameter %u: %s\n", state.kernel->name,
                     parameter, what);
    return CUDA_ERROR_INVALID_VALUE;
}

// Reports the first problem found, sizes before parameters. A kernel without parameters passes
// without any cuParamSetSize call, because the default size 0 already matches.
CUresult checkParameters(const FunctionState& state)
{
    const ModuleKernel& kernel = *state.kernel;
    if (!state.sizeSet && kernel.parameterBytes != 0)
        return refuse(state, 0, "no parameter size set, the kernel takes %u bytes", kernel.parameterBytes);
    if (state.parameterSize != kernel.parameterBytes)
        return refuse(state, 0, "parameter size %u bytes, the kernel takes %u bytes in %u parameters",
                      state.parameterSize, kernel.parameterBytes, kernel.parameterCount);
    for (unsigned p = 0; p < kernel.parameterCount; ++p) {
        const ModuleParameter& parameter = kernel.parameters[p];
        // One unset byte is enough to refuse. With a pointer at offset 0 and a 4-byte int at
        // offset 8, setting only the pointer and a size of 12 gives "parameter 2: not set (4 bytes
        // at offset 8)". The index stays in range because the table was checked at load.
        for (unsigned b = parameter.offset; b < parameter.offset + parameter.size; ++b) {
            if (!state.written[b])
                return refuse(state, p + 1, "not set (%u bytes at offset %u)", parameter.size, parameter.offset);
        }
        if (parameter.pointer == 0)
            continue;
        void* address = nullptr;
        // Copied out by bytes because the parameter buffer has no alignment guarantee for a
        // pointer.
        std::memcpy(&address, state.parameters + parameter.offset, sizeof address);
        // Only the byte pointed at is tested, so a pointer into the middle of an allocation
        // passes; how far the kernel reads from there is not known here.
        if (address != nullptr && !rangeIsLive(address, 1))
            return refuse(state, p + 1, "pointer 0x%" PRIxPTR " is not inside a live device allocation",
                          reinterpret_cast<std::uintptr_t>(address));
    }
    return CUDA_SUCCESS;
}

CUresult driverStatus(cudaError_t status)
{
    switch (status) {
    case cudaSuccess: return CUDA_SUCCESS;
    case cudaErrorInvalidConfiguration: return CUDA_ERROR_INVALID_VALUE;
    case cudaErrorLaunchFailure: return CUDA_ERROR_LAUNCH_FAILED;
    case cudaErrorIllegalAddress: return CUDA_ERROR_ILLEGAL_ADDRESS;
    case cudaErrorLaunchTimeout: return CUDA_ERROR_LAUNCH_TIMEOUT;
    // Other codes keep their number, so a runtime error that needs a different driver code must
    // have its own case above.
    default: return static_cast<CUresult>(status);
    }
}

}  // namespace
}  // namespace simdevice

using namespace simdevice;

extern "C" CUresult cuParamSetSize(CUfunction function, unsigned int bytes)
{
    if (CUresult r = fault("cuParamSetSize")) return r;
    FunctionState* state = nullptr;
    if (CUresult r = functionFor(function, &state)) return r;
    // Exactly 4096 bytes are still accepted. Whether the size suits the kernel is decided only at
    // the launch, which demands equality.
    if (bytes > kParameterBytes) return CUDA_ERROR_INVALID_VALUE;
    state->parameterSize = bytes;
    state->sizeSet = true;
    return CUDA_SUCCESS;
}

extern "C" CUresult cuParamSetv(CUfunction function, int offset, void* data, unsigned int bytes)
{
    if (CUresult r = fault("cuParamSetv")) return r;
    FunctionState* state = nullptr;
    if (CUresult r = functionFor(function, &state)) return r;
    // The sign is tested before the cast, and the remaining room is found by subtraction so that a
    // large bytes value cannot wrap a sum. At offset 4090 there is room for 6 bytes, so 8 are
    // refused; at offset 4088 they fit.
    if (offset < 0 || static_cast<std::size_t>(offset) > kParameterBytes ||
        bytes > kParameterBytes - static_cast<std::size_t>(offset) || (bytes != 0 && data == nullptr))
        return CUDA_ERROR_INVALID_VALUE;
    std::memcpy(state->parameters + offset, data, bytes);
    // These marks let the launch tell a byte set to zero from one never set. They stay set across
    // launches.
    std::memset(state->written + offset, 1, bytes);
    return CUDA_SUCCESS;
}

extern "C" CUresult cuFuncSetBlockShape(CUfunction function, int x, int y, int z)
{
    if (CUresult r = fault("cuFuncSetBlockShape")) return r;
    FunctionState* state = nullptr;
    if (CUresult r = functionFor(function, &state)) return r;
    // Checked against the device at the launch, as the driver does.
    state->block[0] = x;
    state->block[1] = y;
    state->block[2] = z;
    return CUDA_SUCCESS;
}

extern "C" CUresult cuFuncSetSharedSize(CUfunction function, unsigned int bytes)
{
    if (CUresult r = fault("cuFuncSetSharedSize")) return r;
    FunctionState* state = nullptr;
    if (CUresult r = functionFor(function, &state)) return r;
    // Replaces the earlier value. The launch adds the kernel's static shared bytes before
    // comparing with the device.
    state->sharedBytes = bytes;
    return CUDA_SUCCESS;
}

extern "C" CUresult cuLaunchGrid(CUfunction function, int grid_width, int grid_height)
{
    if (CUresult r = fault("cuLaunchGrid")) return r;
    FunctionState* state = nullptr;
    if (CUresult r = functionFor(function, &state)) return r;
    CUcontext current = currentContext();
    // The function's own context must be the current one; being live is not enough.
    if (current == nullptr || current != state->context) return CUDA_ERROR_INVALID_CONTEXT;
    // Negative extents become huge ones, which the device refuses.
    const LaunchShape shape{dim3(static_cast<unsigned>(grid_width), static_cast<unsigned>(grid_height), 1),
                            dim3(static_cast<unsigned>(state->block[0]), static_cast<unsigned>(state->block[1]),
                                 static_cast<unsigned>(state->block[2])),
                            state->sharedBytes};
    const test::DeviceSpec& device = contextDevice(current);
    if (validateLaunch(device, shape) != cudaSuccess) return CUDA_ERROR_INVALID_VALUE;
    // The shape carries only the dynamic bytes, so the sum with the static ones needs its own
    // check. On a device with 16384 bytes per block, 12288 static and 8192 dynamic make 20480 and
    // are refused.
    const std::size_t shared = state->staticSharedBytes + state->sharedBytes;
    if (shared > device.sharedMemPerBlock)
        return refuse(*state, 0, "%zu bytes of shared memory per block (%zu static, %u dynamic), the device has %zu",
                      shared, state->staticSharedBytes, state->sharedBytes, device.sharedMemPerBlock);
    if (CUresult r = checkParameters(*state)) return r;
    // The thunk points into the module's library, so the module must stay loaded until the launch
    // has finished.
    const KernelEntry entry{nullptr, state->moduleFile, state->kernel->name, state->kernel->thunk,
                            state->kernel->mode};
    return driverStatus(launchRegisteredKernel(device, entry, shape, state->parameters));
}
