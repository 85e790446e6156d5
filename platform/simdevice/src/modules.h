// User modules loaded with cuModuleLoad and the functions looked up in them.
#ifndef ZELVAN_SIMDEVICE_MODULES_H
#define ZELVAN_SIMDEVICE_MODULES_H

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "simdevice/cuda_driver.h"
#include "simdevice/module_table.h"

namespace simdevice {

// Parameters of the CUDA driver's launch: 4 KiB.
constexpr std::size_t kParameterBytes = 4096;

// State of one CUfunction: the kernel of its module's table and what the
// parameter-buffer calls have set so far.
struct FunctionState {
    CUcontext context;
    std::string moduleFile;
    const ModuleKernel* kernel;
    unsigned char parameters[kParameterBytes] = {};
    bool written[kParameterBytes] = {};  // bytes set by cuParamSetv
    unsigned parameterSize = 0;
    bool sizeSet = false;
    int block[3] = {1, 1, 1};
    unsigned sharedBytes = 0;        // dynamic, from cuFuncSetSharedSize
    std::size_t staticSharedBytes = 0;  // the kernel's own __shared__ variables
};

// The live function behind a handle, or null. The pointer stays valid until
// the module is unloaded; the interpreter thread owns it during a launch.
FunctionState* findFunction(CUfunction function);

// Unloads every module of a context (its destruction) or of all contexts.
void releaseContextModules(CUcontext context);
void releaseAllModules();

// Recognises a module file without running any of its code: CUDA_SUCCESS,
// FILE_NOT_FOUND when it cannot be opened, INVALID_IMAGE when it is not a
// module of ours, NO_BINARY_FOR_GPU when it is one built for another machine.
CUresult recogniseModuleFile(const char* fileName);

// Static shared memory per kernel of a recognised module file: its
// __shared__ variables are function-local thread-local objects, named after
// the kernel in the symbol table. Empty when the table was stripped.
std::map<std::string, std::size_t> staticSharedBytes(const char* fileName);

}  // namespace simdevice

#endif
