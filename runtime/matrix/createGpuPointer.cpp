// The factories through which the gateways make GPU matrices.
#include "GpuPointer.hxx"
#include "gpu_backend.h"

// Makes a matrix without host data when the CUDA back end is in use, and returns null otherwise.
// The caller owns the result and must test for null; a failed allocation surfaces as an exception
// from the constructor instead.
GpuPointer* createGpuPointer(int rows, int cols, bool complex)
{
    return useCuda() ? new PointerCuda(rows, cols, complex) : nullptr;
}

GpuPointer* createGpuPointer(int dims, int* dimsArray, bool complex)
{
    return useCuda() ? new PointerCuda(dims, dimsArray, complex) : nullptr;
}

GpuPointer* createGpuPointer(double* re, int rows, int cols)
{
    return useCuda() ? new PointerCuda(re, rows, cols) : nullptr;
}

GpuPointer* createGpuPointer(double* re, int dims, int* dimsArray)
{
    return useCuda() ? new PointerCuda(re, dims, dimsArray) : nullptr;
}

// Separate real and imaginary arrays always give a complex matrix.
GpuPointer* createGpuPointer(double* re, double* im, int rows, int cols)
{
    return useCuda() ? new PointerCuda(re, im, rows, cols) : nullptr;
}

GpuPointer* createGpuPointer(double* re, double* im, int dims, int* dimsArray)
{
    return useCuda() ? new PointerCuda(re, im, dims, dimsArray) : nullptr;
}
