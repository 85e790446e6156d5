/*
 * Allocates results and temporary complex buffers for the device operations and passes device
 * statuses to checkGpuStatus. A typical operation creates a Result, runs a kernel or cuBLAS call,
 * checks its status, then synchronizes before releasing the result to its caller.
 */
#include "operation_support.hxx"

#include "GpuError.hxx"
#include "checkGpuStatus.hxx"
#include "gpu_kernels.h"

namespace operations {

Result resultShapedLike(GpuPointer* model, bool complex)
{
    return Result(new PointerCuda(model->getDims(), model->getDimsArray(), complex));
}

Result resultOfShape(int rows, int cols, bool complex)
{
    return Result(new PointerCuda(rows, cols, complex));
}

void checkCublas()
{
    checkGpuStatus(cublasGetError(), GPU_STATUS_CUBLAS);
}

void checkKernel(cudaError_t code)
{
    checkGpuStatus(code, GPU_STATUS_CUDA);
}

void synchronize()
{
    checkGpuStatus(cudaThreadSynchronize(), GPU_STATUS_CUDA);
}

void refuseEmptyOperand(GpuPointer* a, GpuPointer* b)
{
    // Two empty operands pass; only a mixed pair is refused.
    if ((a->getSize() == 0) != (b->getSize() == 0)) {
        throw GpuError("Wrong size for inputs arguments: an operand without elements cannot be combined with a "
                       "non-empty one.\n",
                       999);
    }
}

ComplexCopy::ComplexCopy(GpuPointer* real)
{
    const int n = real->getSize();
    void* allocated = nullptr;
    checkGpuStatus(cublasAlloc(n, sizeof(cuDoubleComplex), &allocated), GPU_STATUS_CUBLAS);
    buffer = static_cast<cuDoubleComplex*>(allocated);
    // Rows by the remaining element count covers every page of an N-D array.
    const int rows = real->getRows();
    // A 2 x 3 x 4 operand has n = 24 and gives cols = 12; zero rows give 0 instead of a division
    // by zero.
    const int cols = rows > 0 ? n / rows : 0;
    const cudaError_t code = rewritecucomplex(real->getGpuPtr(), rows, cols, buffer);
    if (code != cudaSuccess) {
        // The destructor does not run when a constructor throws, so the buffer is freed here
        // first.
        release();
        checkKernel(code);
    }
}

ComplexCopy::~ComplexCopy()
{
    release();
}

cublasStatus ComplexCopy::release()
{
    if (buffer == nullptr) {
        return CUBLAS_STATUS_SUCCESS;
    }
    cuDoubleComplex* held = buffer;
    // Cleared before the free, so a later call, such as the destructor's, does not free it twice.
    buffer = nullptr;
    return cublasFree(held);
}

}  // namespace operations
