/*
 * Lists the CUDA devices, creates a context on one of them and takes both down again.
 * initDevices() fills deviceList, createContext() remembers the device it is given, and getQueue()
 * passes on the context with that device's handle. Failed driver calls surface as exceptions
 * through check(). The destructor drops only the module records, so destroying the context takes a
 * call to release().
 */
#include "gpu_device.hxx"

#include <memory>

#include "GpuError.hxx"
#include "GpuKernel.hxx"
#include "checkGpuStatus.hxx"
#include "device_api.h"

namespace {

const int deviceNameLength = 256;

void check(CUresult status)
{
    checkGpuStatus(status, GPU_STATUS_CUDA);
}

// A context whose destruction failed must not stay current on this thread.
void popFromThisThread(CUcontext context)
{
    CUcontext current = nullptr;
    CUcontext popped = nullptr;
    // Loops because a context can be on the thread's stack more than once. It stops at another
    // context, at an empty stack or when a pop fails.
    while (cuCtxGetCurrent(&current) == CUDA_SUCCESS && current == context && current != nullptr &&
           cuCtxPopCurrent(&popped) == CUDA_SUCCESS) {
    }
}

}  // namespace

// Appends to deviceList without clearing it. If a query throws, the devices before it stay listed.
void Context<ModeDefinition<0>>::initDevices(int platform)
{
    platformId = platform;
    check(cuInit(0));
    if (platform < 0) {
        throw GpuError("Initialization failed : Wrong platform ID.\n", 999);
    }
    int count = 0;
    check(cuDeviceGetCount(&count));
    for (int ordinal = 0; ordinal < count; ++ordinal) {
        auto device = std::make_unique<DeviceType>();
        check(cuDeviceGet(&device->handle, ordinal));
        check(cuDeviceComputeCapability(&device->computeMajor, &device->computeMinor, device->handle));
        size_t totalMemory = 0;
        check(cuDeviceTotalMem(&totalMemory, device->handle));
        device->totalMemory = totalMemory;
        int attribute = 0;
        check(cuDeviceGetAttribute(&attribute, CU_DEVICE_ATTRIBUTE_GPU_OVERLAP, device->handle));
        device->gpuOverlap = attribute != 0;
        attribute = 0;
        check(cuDeviceGetAttribute(&attribute, CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY, device->handle));
        device->canMapHostMemory = attribute != 0;
        char name[deviceNameLength] = {};
        check(cuDeviceGetName(name, deviceNameLength, device->handle));
        // Ends the string even if the driver filled the whole buffer.
        name[deviceNameLength - 1] = '\0';
        device->deviceName = name;
        deviceList.push_back(std::move(device));
    }
}

void Context<ModeDefinition<0>>::createContext(DeviceType& device)
{
    check(cuCtxCreate(&cuContext, 0, device.handle));
    // Reached only when creation succeeded. The pointer does not own the device, which must live
    // until release().
    currentDevice = &device;
}

Queue<ModeDefinition<0>> Context<ModeDefinition<0>>::getQueue() const
{
    QueueType queue;
    queue.cuContext = cuContext;
    queue.device = currentDevice != nullptr ? currentDevice->handle : 0;
    return queue;
}

Context<ModeDefinition<0>>::~Context()
{
    releaseModules(moduleMap);
}

void Context<ModeDefinition<0>>::release()
{
    // Cleared first, since it may point at one of the devices destroyed next.
    currentDevice = nullptr;
    for (auto& device : deviceList) {
        device.reset();
    }
    deviceList.clear();
    // Loaded-module records describe modules of this context only.
    releaseModules(moduleMap);
    if (cuContext != nullptr) {
        const CUcontext context = cuContext;
        // Forgotten before it is destroyed, so that a second release() after an exception does not
        // destroy it again.
        cuContext = nullptr;
        const CUresult status = cuCtxDestroy(context);
        if (status != CUDA_SUCCESS) {
            popFromThisThread(context);
        }
        // Throws last, when the members are already reset and the context is off this thread's
        // stack.
        check(status);
    }
}
