// Loaded modules and kernel records of the context, and the marshalling of a
// kernel's parameter buffer through the driver's parameter calls.
#include <memory>

#include "GpuKernel.hxx"
#include "checkGpuStatus.hxx"
#include "device_api.h"

namespace {

using CudaKernel = Kernel<ModeDefinition<0>>;
using CudaModule = Module<ModeDefinition<0>>;

void check(CUresult status)
{
    checkGpuStatus(status, GPU_STATUS_CUDA);
}

int alignUp(int offset, int alignment)
{
    return (offset + alignment - 1) / alignment * alignment;
}

}  // namespace

// The parameter-buffer launch is what user kernels are launched with; current
// CUDA toolkits still provide it but mark it deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void CudaKernel::pushPointer(void* address)
{
    argOffset = alignUp(argOffset, 8);
    check(cuParamSetv(function, argOffset, &address, 8));
    argOffset += 8;
}

void CudaKernel::pushDouble(double value)
{
    argOffset = alignUp(argOffset, 8);
    check(cuParamSetv(function, argOffset, &value, 8));
    argOffset += 8;
}

void CudaKernel::pushInt(int value)
{
    argOffset = alignUp(argOffset, 4);
    check(cuParamSetv(function, argOffset, &value, 4));
    argOffset += 4;
}

void CudaKernel::launch(int blockX, int blockY, int gridX, int gridY)
{
    check(cuParamSetSize(function, static_cast<unsigned int>(argOffset)));
    check(cuFuncSetBlockShape(function, blockX, blockY, 1));
    check(cuLaunchGrid(function, gridX, gridY));
    argOffset = 0;
}

#pragma GCC diagnostic pop

CudaKernel* CudaModule::getFunction(const std::string& name)
{
    auto found = functionMap.find(name);
    if (found != functionMap.end()) {
        return &found->second;
    }
    CUfunction function = nullptr;
    check(cuModuleGetFunction(&function, cuModule, name.c_str()));
    CudaKernel& record = functionMap[name];
    record.function = function;
    return &record;
}

CudaModule* loadModule(Context<ModeDefinition<0>>& context, const std::string& fileName)
{
    auto found = context.moduleMap.find(fileName);
    if (found != context.moduleMap.end()) {
        return found->second;
    }
    auto module = std::make_unique<CudaModule>();
    module->fileName = fileName;
    check(cuModuleLoad(&module->cuModule, fileName.c_str()));
    module->loaded = true;
    CudaModule* kept = module.get();
    context.moduleMap.emplace(fileName, module.release());
    return kept;
}

void releaseModules(std::map<std::string, CudaModule*>& moduleMap)
{
    // The device modules go with the CUDA context; only the records are freed.
    for (auto& entry : moduleMap) {
        delete entry.second;
    }
    moduleMap.clear();
}
