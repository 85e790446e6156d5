// Transpose; a complex matrix gets its conjugate transpose.
#include "gpu_backend.h"
#include "gpu_kernels.h"
#include "gpu_runtime.hxx"
#include "operation_support.hxx"
#include "operations_cuda.hxx"

using namespace operations;

GpuPointer* gpuTransposeCuda(GpuPointer* a)
{
    const int rows = a->getRows();
    const int cols = a->getCols();
    const bool complex = a->isGpuComplex();
    // Only the result has its extents swapped: a 2 x 3 operand gives a 3 x 2 result, while the
    // kernels take the operand's own rows and columns.
    Result c = resultOfShape(cols, rows, complex);
    if (complex) {
        checkKernel(cudaZTranspose(complexArray(a), complexArray(c.get()), rows, cols));
    } else {
        checkKernel(cudaTranspose(realArray(a), realArray(c.get()), rows, cols));
    }
    // Waits while c still owns the result, so a failure shown here frees it.
    synchronize();
    return c.release();
}

GpuPointer* gpuTranspose(GpuPointer* a)
{
    if (useCuda() == 0) return nullptr;
    return gpuTransposeCuda(a);
}
