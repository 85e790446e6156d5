// Operators on GPU matrices: + - * .* and ' call the toolbox's gpuAdd,
// gpuSubtract, gpuMult, gpuDotMult and gpuTranspose.
#ifndef ZELVAN_SHELL_GPU_OPERATORS_HXX
#define ZELVAN_SHELL_GPU_OPERATORS_HXX

#include "eval/interpreter.hxx"

namespace zelvan {

// Installs the operator hook for as long as the object lives; the functions
// are looked up through interp, so their errors are the gateways' own.
class GpuOperators {
public:
    explicit GpuOperators(Interpreter& interp);
    GpuOperators(const GpuOperators&) = delete;
    GpuOperators& operator=(const GpuOperators&) = delete;
    ~GpuOperators();
};

}  // namespace zelvan

#endif
