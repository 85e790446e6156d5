// Driver entry points: initialisation, devices, contexts and memory.
#include <algorithm>
#include <cstring>

#include "device_state.h"
#include "driver_state.h"
#include "memory.h"
#include "parallel_copy.h"

namespace {

using simdevice::checkDevice;

// Each entry point calls this before its own checks, so a call with bad arguments or before cuInit
// is counted as well. Without an injected status the result is 0, which is CUDA_SUCCESS, and the
// "if (CUresult r = ...)" form falls through to the real work.
CUresult fault(const char* entryPoint)
{
    return static_cast<CUresult>(simdevice::injectedFault(entryPoint));
}

// Indexes without a range check: callers must have passed the ordinal through checkDevice first.
const simdevice::test::DeviceSpec& spec(CUdevice device)
{
    return simdevice::deviceSet().devices[static_cast<std::size_t>(device)];
}

// Attribute numbers of the driver interface beyond the ones declared.
enum : int {
    kMaxBlockDimX = 2,
    kMaxBlockDimY = 3,
    kMaxBlockDimZ = 4,
    kMaxGridDimX = 5,
    kMaxGridDimY = 6,
    kMaxGridDimZ = 7,
    kMaxSharedMemoryPerBlock = 8,
    kTotalConstantMemory = 9,
    kMaxPitch = 11,
    kMaxRegistersPerBlock = 12,
    kClockRate = 13,
    kTextureAlignment = 14,
    kKernelExecTimeout = 17,
    kComputeMode = 20,
    kConcurrentKernels = 31,
    kEccEnabled = 32,
    kComputeCapabilityMajor = 75,
    kComputeCapabilityMinor = 76,
};

// The limit is the largest 32-bit int, and it is applied before the cast so that a large size
// cannot turn negative. A size of 3221225472 bytes (3 GiB) is reported as 2147483647.
int clampToInt(std::size_t value)
{
    return static_cast<int>(std::min<std::size_t>(value, 2147483647));
}

// Takes the attribute as a plain int so that the enumerators of the driver header and the
// constants above can be labels of one switch. For an unknown number it returns false and leaves
// *value alone. Flags are reported as 0 or 1, and sizes held as size_t go through clampToInt.
bool attributeValue(int attribute, const simdevice::test::DeviceSpec& d, int* value)
{
    switch (attribute) {
    case CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK: *value = d.maxThreadsPerBlock; return true;
    case kMaxBlockDimX: *value = d.maxThreadsDim[0]; return true;
    case kMaxBlockDimY: *value = d.maxThreadsDim[1]; return true;
    case kMaxBlockDimZ: *value = d.maxThreadsDim[2]; return true;
    case kMaxGridDimX: *value = d.maxGridSize[0]; return true;
    case kMaxGridDimY: *value = d.maxGridSize[1]; return true;
    case kMaxGridDimZ: *value = d.maxGridSize[2]; return true;
    case kMaxSharedMemoryPerBlock: *value = clampToInt(d.sharedMemPerBlock); return true;
    case kTotalConstantMemory: *value = clampToInt(d.totalConstMem); return true;
    case CU_DEVICE_ATTRIBUTE_WARP_SIZE: *value = d.warpSize; return true;
    case kMaxPitch: *value = clampToInt(d.memPitch); return true;
    case kMaxRegistersPerBlock: *value = d.regsPerBlock; return true;
    case kClockRate: *value = d.clockRate; return true;
    case kTextureAlignment: *value = clampToInt(d.textureAlignment); return true;
    case CU_DEVICE_ATTRIBUTE_GPU_OVERLAP: *value = d.gpuOverlap ? 1 : 0; return true;
    case CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT: *value = d.multiProcessorCount; return true;
    case kKernelExecTimeout: *value = d.kernelExecTimeout ? 1 : 0; return true;
    case CU_DEVICE_ATTRIBUTE_INTEGRATED: *value = d.integrated ? 1 : 0; return true;
    case CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY: *value = d.canMapHostMemory ? 1 : 0; return true;
    case kComputeMode: *value = d.computeMode; return true;
    case kConcurrentKernels: *value = d.concurrentKernels ? 1 : 0; return true;
    case kEccEnabled: *value = d.eccEnabled ? 1 : 0; return true;
    case kComputeCapabilityMajor: *value = d.major; return true;
    case kComputeCapabilityMinor: *value = d.minor; return true;
    default: return false;
    }
}

// The live context current on the calling thread, or why there is none.
CUresult currentForMemory(CUcontext* context)
{
    // Tested first, so that a call before cuInit reports the missing start and not a missing
    // context.
    if (!simdevice::driverInitialised()) {
        return CUDA_ERROR_NOT_INITIALIZED;
    }
    CUcontext top = simdevice::topContext();
    // A destroyed context can still be on top of the thread's stack, so a non-null handle is not
    // enough.
    if (top == nullptr || !simdevice::contextIsLive(top)) {
        return CUDA_ERROR_INVALID_CONTEXT;
    }
    *context = top;
    return CUDA_SUCCESS;
}

}  // namespace

extern "C" {

CUresult cuInit(unsigned int flags)
{
    if (CUresult r = fault("cuInit")) return r;
    // Refused before the driver is started, so a call with bad flags leaves the initialisation
    // state as it was.
    if (flags != 0) {
        return CUDA_ERROR_INVALID_VALUE;
    }
    return simdevice::initialiseDriver();
}

// A set without devices is not an error here: the count is then 0.
CUresult cuDeviceGetCount(int* count)
{
    if (CUresult r = fault("cuDeviceGetCount")) return r;
    if (!simdevice::driverInitialised()) return CUDA_ERROR_NOT_INITIALIZED;
    if (count == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *count = simdevice::deviceCount();
    return CUDA_SUCCESS;
}

CUresult cuDeviceGet(CUdevice* device, int ordinal)
{
    if (CUresult r = fault("cuDeviceGet")) return r;
    // checkDevice makes this test too, but only after the pointer check; testing here gives
    // NOT_INITIALIZED precedence over INVALID_VALUE when both apply. The other device queries keep
    // the same order.
    if (!simdevice::driverInitialised()) return CUDA_ERROR_NOT_INITIALIZED;
    if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
    // The handle is the ordinal itself, so one range check serves both: with two devices 0 and 1
    // pass, while -1 and 2 give INVALID_DEVICE.
    if (CUresult r = checkDevice(ordinal)) return r;
    *device = ordinal;
    return CUDA_SUCCESS;
}

CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice device)
{
    if (CUresult r = fault("cuDeviceComputeCapability")) return r;
    if (!simdevice::driverInitialised()) return CUDA_ERROR_NOT_INITIALIZED;
    if (major == nullptr || minor == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (CUresult r = checkDevice(device)) return r;
    *major = spec(device).major;
    *minor = spec(device).minor;
    return CUDA_SUCCESS;
}

CUresult cuDeviceTotalMem_v2(size_t* bytes, CUdevice device)
{
    if (CUresult r = fault("cuDeviceTotalMem_v2")) return r;
    if (!simdevice::driverInitialised()) return CUDA_ERROR_NOT_INITIALIZED;
    if (bytes == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (CUresult r = checkDevice(device)) return r;
    *bytes = spec(device).totalMemory;
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device)
{
    if (CUresult r = fault("cuDeviceGetAttribute")) return r;
    if (!simdevice::driverInitialised()) return CUDA_ERROR_NOT_INITIALIZED;
    if (value == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (CUresult r = checkDevice(device)) return r;
    // The answer is collected in a local, so the caller's *value stays untouched when the
    // attribute is unknown.
    int result = 0;
    if (!attributeValue(static_cast<int>(attribute), spec(device), &result)) {
        return CUDA_ERROR_INVALID_VALUE;
    }
    *value = result;
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetName(char* name, int length, CUdevice device)
{
    if (CUresult r = fault("cuDeviceGetName")) return r;
    if (!simdevice::driverInitialised()) return CUDA_ERROR_NOT_INITIALIZED;
    // At least one byte is needed for the terminator; this also keeps length - 1 below from
    // wrapping round to a huge size.
    if (name == nullptr || length <= 0) return CUDA_ERROR_INVALID_VALUE;
    if (CUresult r = checkDevice(device)) return r;
    const std::string& text = spec(device).name;
    // A name that does not fit is cut without an error. With length 8, a name of 9 characters
    // gives n = 7: seven characters are copied and name[7] becomes the terminator. With length 1
    // the result is an empty string.
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(length) - 1);
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return CUDA_SUCCESS;
}

// Flags may use the low five bits only: 0x1f passes, 0x20 is refused. Arguments are checked before
// the device, so bad flags with a bad ordinal give INVALID_VALUE.
CUresult cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device)
{
    if (CUresult r = fault("cuCtxCreate_v2")) return r;
    if (!simdevice::driverInitialised()) return CUDA_ERROR_NOT_INITIALIZED;
    // Scheduling and map-host flags are accepted and have no effect here.
    if (context == nullptr || (flags & ~0x1fu) != 0) return CUDA_ERROR_INVALID_VALUE;
    if (CUresult r = checkDevice(device)) return r;
    return simdevice::createContext(device, context);
}

CUresult cuCtxPushCurrent_v2(CUcontext context)
{
    if (CUresult r = fault("cuCtxPushCurrent_v2")) return r;
    if (!simdevice::driverInitialised()) return CUDA_ERROR_NOT_INITIALIZED;
    if (context == nullptr) return CUDA_ERROR_INVALID_VALUE;
    return simdevice::pushContext(context);
}

// Unlike the push, this does not test the pointer here; it is handed on to popContext as it came.
CUresult cuCtxPopCurrent_v2(CUcontext* context)
{
    if (CUresult r = fault("cuCtxPopCurrent_v2")) return r;
    if (!simdevice::driverInitialised()) return CUDA_ERROR_NOT_INITIALIZED;
    return simdevice::popContext(context);
}

// Having no current context counts as success and stores null. The handle is not tested for being
// live, unlike in currentForMemory.
CUresult cuCtxGetCurrent(CUcontext* context)
{
    if (CUresult r = fault("cuCtxGetCurrent")) return r;
    if (!simdevice::driverInitialised()) return CUDA_ERROR_NOT_INITIALIZED;
    if (context == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *context = simdevice::topContext();
    return CUDA_SUCCESS;
}

CUresult cuCtxDestroy_v2(CUcontext context)
{
    if (CUresult r = fault("cuCtxDestroy_v2")) return r;
    if (!simdevice::driverInitialised()) return CUDA_ERROR_NOT_INITIALIZED;
    if (context == nullptr) return CUDA_ERROR_INVALID_VALUE;
    return simdevice::destroyContext(context);
}

CUresult cuMemAlloc_v2(CUdeviceptr* address, size_t bytes)
{
    if (CUresult r = fault("cuMemAlloc_v2")) return r;
    CUcontext context = nullptr;
    if (CUresult r = currentForMemory(&context)) return r;
    // Zero bytes are refused here, whereas the copies below accept them.
    if (address == nullptr || bytes == 0) return CUDA_ERROR_INVALID_VALUE;
    void* block = nullptr;
    // The block arrives in a local first, so *address keeps its old value when the allocation
    // fails.
    if (CUresult r = simdevice::allocate(context, bytes, "cuMemAlloc_v2", &block)) return r;
    *address = reinterpret_cast<CUdeviceptr>(block);
    return CUDA_SUCCESS;
}

CUresult cuMemFree_v2(CUdeviceptr address)
{
    if (CUresult r = fault("cuMemFree_v2")) return r;
    CUcontext context = nullptr;
    if (CUresult r = currentForMemory(&context)) return r;
    // The address is not checked here; release decides about it and its status is returned
    // unchanged.
    return simdevice::release(context, reinterpret_cast<void*>(address));
}

CUresult cuMemcpyHtoD_v2(CUdeviceptr destination, const void* source, size_t bytes)
{
    if (CUresult r = fault("cuMemcpyHtoD_v2")) return r;
    CUcontext context = nullptr;
    if (CUresult r = currentForMemory(&context)) return r;
    // An empty copy succeeds before the pointers are looked at, so they may be null, but it still
    // needs a live current context.
    if (bytes == 0) return CUDA_SUCCESS;
    void* device = reinterpret_cast<void*>(destination);
    // The whole range must lie in one live allocation, not just its start. In a block of 100
    // bytes, copying 60 bytes to offset 50 would end at 110 and is refused before any byte moves.
    if (source == nullptr || !simdevice::rangeIsLive(device, bytes)) return CUDA_ERROR_INVALID_VALUE;
    simdevice::moveBytes(device, source, bytes);
    return CUDA_SUCCESS;
}

CUresult cuMemcpyDtoH_v2(void* destination, CUdeviceptr source, size_t bytes)
{
    if (CUresult r = fault("cuMemcpyDtoH_v2")) return r;
    CUcontext context = nullptr;
    if (CUresult r = currentForMemory(&context)) return r;
    if (bytes == 0) return CUDA_SUCCESS;
    // Device addresses are host addresses, so a cast is all the translation the copy needs.
    const void* device = reinterpret_cast<const void*>(source);
    if (destination == nullptr || !simdevice::rangeIsLive(device, bytes)) return CUDA_ERROR_INVALID_VALUE;
    simdevice::moveBytes(destination, device, bytes);
    return CUDA_SUCCESS;
}

CUresult cuMemGetInfo_v2(size_t* free_bytes, size_t* total_bytes)
{
    if (CUresult r = fault("cuMemGetInfo_v2")) return r;
    CUcontext context = nullptr;
    if (CUresult r = currentForMemory(&context)) return r;
    if (free_bytes == nullptr || total_bytes == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const simdevice::test::DeviceSpec& device = simdevice::contextDevice(context);
    // Usage is looked up by device ordinal, not by context, so contexts on one device draw on the
    // same total. With 1000 bytes in total and 300 used, 700 are reported free. The subtraction is
    // unsigned and relies on used never exceeding the total.
    std::size_t used = simdevice::memory::usedBytes(simdevice::contextOrdinal(context));
    *free_bytes = device.totalMemory - used;
    *total_bytes = device.totalMemory;
    return CUDA_SUCCESS;
}

}  // extern "C"
