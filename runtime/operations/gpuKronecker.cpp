// Kronecker product: (rows a * rows b) x (columns a * columns b).
#include <climits>

#include "checkGpuStatus.hxx"
#include "device_api.h"
#include "gpu_backend.h"
#include "gpu_kernels.h"
#include "gpu_runtime.hxx"
#include "operation_support.hxx"
#include "operations_cuda.hxx"

using namespace operations;

GpuPointer* gpuKroneckerCuda(GpuPointer* a, GpuPointer* b)
{
    refuseEmptyOperand(a, b);
    const bool complexA = a->isGpuComplex();
    const bool complexB = b->isGpuComplex();
    const int rowsA = a->getRows();
    const int colsA = a->getCols();
    const int rowsB = b->getRows();
    const int colsB = b->getCols();
    // The result's extents must not wrap around in 32 bits.
    const long long rows = static_cast<long long>(rowsA) * rowsB;
    // Widening one factor first makes the multiplication 64-bit: 50000 * 50000 gives 2500000000,
    // which exceeds INT_MAX (2147483647) and is caught below instead of wrapping.
    const long long cols = static_cast<long long>(colsA) * colsB;
    if (rows > INT_MAX || cols > INT_MAX) {
        // Reported as a CUDA status, so the refusal takes the same path as a kernel error, before
        // the result is allocated.
        checkGpuStatus(CUDA_ERROR_INVALID_VALUE, GPU_STATUS_CUDA);
    }
    Result c = resultOfShape(static_cast<int>(rows), static_cast<int>(cols), complexA || complexB);
    // One kernel serves all four real and complex pairings; the two flags tell it which operands
    // are complex.
    checkKernel(cudaKronecker(a->getGpuPtr(), rowsA, colsA, complexA, b->getGpuPtr(), rowsB, colsB, complexB,
                              c->getGpuPtr()));
    synchronize();
    return c.release();
}

GpuPointer* gpuKronecker(GpuPointer* a, GpuPointer* b)
{
    if (useCuda() == 0) return nullptr;
    return gpuKroneckerCuda(a, b);
}
