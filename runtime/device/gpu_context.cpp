// The process-wide GPU state and the exports that open, inspect and close it.
#include <memory>
#include <string>

#include "GpuError.hxx"
#include "checkGpuStatus.hxx"
#include "device_api.h"
#include "gpu_backend.h"
#include "gpu_runtime.hxx"
#include "../matrix/context_generation.hxx"

namespace {

using CudaContext = Context<ModeDefinition<0>>;
using CudaQueue = Queue<ModeDefinition<0>>;

std::unique_ptr<CudaContext> currentContext;
CudaQueue storedQueue;
bool initialised = false;

int setGpuContextCuda(int device, int platform)
{
    currentContext = std::make_unique<CudaContext>();
    CudaContext& context = *currentContext;
    try {
        context.initDevices(platform);
        // Negative ordinals fail as large unsigned ones.
        if (static_cast<unsigned int>(device) >= context.deviceList.size()) {
            std::unique_ptr<CudaContext> unused = std::move(currentContext);
            unused->release();
            return 1;
        }
        context.createContext(*context.deviceList[static_cast<unsigned int>(device)]);
    } catch (...) {
        // A partly built context holds no CUDA context yet: drop it at once.
        currentContext.reset();
        throw;
    }
    const int blasStatus = cublasInit();
    if (blasStatus != 0) {
        std::unique_ptr<CudaContext> unused = std::move(currentContext);
        try {
            unused->release();
        } catch (const GpuError&) {
            // the cuBLAS failure is the one to report
        }
        checkGpuStatus(blasStatus, GPU_STATUS_CUBLAS);
    }
    storedQueue = context.getQueue();
    context.currentDeviceIndex = device;
    advanceGpuContextGeneration();
    return 0;
}

int deleteGpuContextCuda()
{
    // The context goes even when cuBLAS fails to shut down; the failure is
    // reported afterwards. Without a context cuBLAS was never started and
    // its answer says nothing.
    const int blasStatus = cublasShutdown();
    if (currentContext) {
        // Cleared before the release, so a failing destroy leaves no current context.
        std::unique_ptr<CudaContext> context = std::move(currentContext);
        context->release();
        checkGpuStatus(blasStatus, GPU_STATUS_CUBLAS);
    }
    return 0;
}

int gpuDoubleCapabilityCuda()
{
    if (isGpuInit() == 0) {
        return -1;
    }
    const int ordinal = currentContext ? currentContext->currentDeviceIndex : 0;
    cudaDeviceProp properties{};
    checkGpuStatus(cudaGetDeviceProperties(&properties, ordinal), GPU_STATUS_CUDA);
    return ((properties.major == 1 && properties.minor > 2) || properties.major > 1) ? 1 : 0;
}

}  // namespace

extern "C" int gpuInit(int device, int platform)
{
    if (!useCuda()) {
        return 1;
    }
    if (setGpuContext(device, platform) != 0) {
        return 1;
    }
    initialised = true;
    return 0;
}

extern "C" int gpuExit(void)
{
    if (useCuda()) {
        try {
            deleteGpuContext();
        } catch (...) {
            initialised = false;
            throw;
        }
    }
    initialised = false;
    return 0;
}

extern "C" int isGpuInit(void)
{
    if (!useCuda()) {
        return 0;
    }
    if (initialised && currentContext) {
        // Never popped: the toolbox's context stays current on every thread
        // that asks. A failed push throws: the caller would work in another
        // context.
        checkGpuStatus(cuCtxPushCurrent(currentContext->cuContext), GPU_STATUS_CUDA);
    }
    return initialised ? 1 : 0;
}

int setGpuContext(int device, int platform)
{
    return useCuda() ? setGpuContextCuda(device, platform) : 1;
}

int deleteGpuContext()
{
    return useCuda() ? deleteGpuContextCuda() : 0;
}

Context<ModeDefinition<0>>* getCudaContext()
{
    return currentContext.get();
}

Queue<ModeDefinition<0>> getCudaQueue()
{
    return storedQueue;
}

std::string gpuWhatGpuName()
{
    return useCuda() ? currentContext->currentDevice->deviceName : std::string();
}

int gpuWhatGpuUsed()
{
    return useCuda() ? currentContext->currentDeviceIndex : 0;
}

int gpuWhatPlatformUsed()
{
    return useCuda() ? currentContext->platformId : 0;
}

int gpuDoubleCapability()
{
    return useCuda() ? gpuDoubleCapabilityCuda() : -1;
}
