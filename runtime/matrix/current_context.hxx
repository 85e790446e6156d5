// Scope in which the toolbox's CUDA context is current on the calling thread.
#ifndef ZELVAN_RUNTIME_CURRENT_CONTEXT_HXX
#define ZELVAN_RUNTIME_CURRENT_CONTEXT_HXX

#include "device_api.h"
#include "gpu_runtime.hxx"

// Makes the toolbox's context current for the lifetime of the guard and
// restores the thread's previous current context afterwards.
class CurrentGpuContext {
public:
    CurrentGpuContext()
    {
        const Context<ModeDefinition<0>>* context = getCudaContext();
        pushed = context != nullptr && cuCtxPushCurrent(context->cuContext) == CUDA_SUCCESS;
    }
    CurrentGpuContext(const CurrentGpuContext&) = delete;
    CurrentGpuContext& operator=(const CurrentGpuContext&) = delete;
    ~CurrentGpuContext()
    {
        if (pushed) {
            CUcontext previous = nullptr;
            cuCtxPopCurrent(&previous);
        }
    }

private:
    bool pushed = false;
};

#endif
