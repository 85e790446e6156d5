// Element-wise product; the mixed kernel takes the complex operand first.
#include "gpu_backend.h"
#include "gpu_kernels.h"
#include "gpu_runtime.hxx"
#include "operation_support.hxx"
#include "operations_cuda.hxx"

using namespace operations;

GpuPointer* gpuDotMultCuda(GpuPointer* a, GpuPointer* b)
{
    refuseEmptyOperand(a, b);
    const bool complexA = a->isGpuComplex();
    const bool complexB = b->isGpuComplex();
    const int n = a->getSize();
    // The result is complex as soon as one operand is, matching the output type of the kernel
    // picked below.
    Result c = resultShapedLike(a, complexA || complexB);
    cudaError_t code;
    if (!complexA && !complexB) {
        code = cudaDotMult(n, realArray(a), realArray(b), realArray(c.get()));
    } else if (complexA && !complexB) {
        code = cudaZDDotMult(n, complexArray(a), realArray(b), complexArray(c.get()));
    } else if (!complexA) {
        // Here a is real and b complex: the element-wise product commutes, so swapping the
        // operands lets one mixed kernel serve both orders.
        code = cudaZDDotMult(n, complexArray(b), realArray(a), complexArray(c.get()));
    } else {
        code = cudaZDotMult(n, complexArray(a), complexArray(b), complexArray(c.get()));
    }
    checkKernel(code);
    synchronize();
    // Until here c owns the result, so a throw above frees it.
    return c.release();
}

GpuPointer* gpuDotMult(GpuPointer* a, GpuPointer* b)
{
    if (useCuda() == 0) return nullptr;
    return gpuDotMultCuda(a, b);
}
