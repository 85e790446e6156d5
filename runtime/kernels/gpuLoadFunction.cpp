// The exports gpuBuild and gpuLoadFunction.
#include <cstdio>
#include <cstring>
#include <string>

#include "GpuKernel.hxx"
#include "gpu_backend.h"
#include "gpu_runtime.hxx"
#include "localization.h"

namespace {

// Measures first, then writes into a string of that size; the format must take exactly one string.
std::string formatWithName(const char* format, const char* name)
{
    const int length = std::snprintf(nullptr, 0, format, name);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(&text[0], text.size() + 1, format, name);
    return text;
}

// pair holds the module file and the mode. Module and kernel record are cached and stay with the
// context, so loading the same function twice shares one record, while the returned KernelCuda is
// a new object each time. A wrong mode throws a std::string, a missing context a GpuError.
GpuKernel* gpuLoadFunctionCuda(char** pair, int* geometry, char* name)
{
    if (std::strcmp(pair[1], "Cuda") != 0) {
        throw formatWithName(gettext("%s: Wrong mode to load this kernel: Cuda mode expected.\n"), name);
    }
    Context<ModeDefinition<0>>* context = getCudaContext();
    if (context == nullptr) {
        throw GpuError("Cuda error : there is no context bound to the current thread.\n", 201);
    }
    Module<ModeDefinition<0>>* module = loadModule(*context, pair[0]);
    Kernel<ModeDefinition<0>>* record = module->getFunction(name);
    return new KernelCuda(record, geometry, name);
}

}  // namespace

char* gpuBuild(char* fileName, const char* options)
{
    (void)fileName;
    (void)options;
    return nullptr;
}

// Returns null without the CUDA backend, so callers must test the result.
GpuKernel* gpuLoadFunction(char** pair, int* geometry, char* name)
{
    if (!useCuda()) {
        return nullptr;
    }
    return gpuLoadFunctionCuda(pair, geometry, name);
}
