// Scope in which the toolbox's CUDA context is current on the calling thread.
#ifndef ZELVAN_RUNTIME_CURRENT_CONTEXT_HXX
#define ZELVAN_RUNTIME_CURRENT_CONTEXT_HXX

#include "checkGpuStatus.hxx"
#include "device_api.h"
#include "gpu_runtime.hxx"

// Makes the toolbox's context current for the lifetime of the guard and
// restores the thread's previous current context afterwards. A failed push
// throws: the work that follows would run in some other context. A failed
// pop in the destructor is dropped (a destructor must not throw); the stack
// then keeps one extra entry of the toolbox's own context, which is harmless.
class CurrentGpuContext {
public:
    CurrentGpuContext()
    {
        const Context<ModeDefinition<0>>* context = getCudaContext();
        if (context != nullptr) {
            checkGpuStatus(cuCtxPushCurrent(context->cuContext), GPU_STATUS_CUDA);
            pushed = true;
        }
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
