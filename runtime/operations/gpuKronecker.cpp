// Kronecker product: (rows a * rows b) x (columns a * columns b).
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
    Result c = resultOfShape(rowsA * rowsB, colsA * colsB, complexA || complexB);
    checkKernel(cudaKronecker(a->getGpuPtr(), rowsA, colsA, complexA, b->getGpuPtr(), rowsB, colsB, complexB,
                              c->getGpuPtr()));
    cudaThreadSynchronize();
    return c.release();
}

GpuPointer* gpuKronecker(GpuPointer* a, GpuPointer* b)
{
    if (useCuda() == 0) return nullptr;
    return gpuKroneckerCuda(a, b);
}
