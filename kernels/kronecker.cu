// Kronecker product for every combination of real and complex operands.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "launch.h"

// out[iOut] = A[iA] * B[iB] with the product of the operands' own kinds; the
// three kernels share it so that they agree bit for bit.
static __device__ inline void kroneckerElement(const void* dA, int iA, bool bAIsComplex, const void* dB, int iB,
                                               bool bBIsComplex, void* dOut, int iOut)
{
    if (bAIsComplex && bBIsComplex) {
        const double2 a = static_cast<const double2*>(dA)[iA];
        const double2 b = static_cast<const double2*>(dB)[iB];
        double2* out = static_cast<double2*>(dOut) + iOut;
        out->x = a.x * b.x - a.y * b.y;
        out->y = a.x * b.y + a.y * b.x;
    } else if (bAIsComplex) {
        const double2 a = static_cast<const double2*>(dA)[iA];
        const double b = static_cast<const double*>(dB)[iB];
        double2* out = static_cast<double2*>(dOut) + iOut;
        out->x = a.x * b;
        out->y = a.y * b;
    } else if (bBIsComplex) {
        const double a = static_cast<const double*>(dA)[iA];
        const double2 b = static_cast<const double2*>(dB)[iB];
        double2* out = static_cast<double2*>(dOut) + iOut;
        out->x = a * b.x;
        out->y = a * b.y;
    } else {
        static_cast<double*>(dOut)[iOut] = static_cast<const double*>(dA)[iA] * static_cast<const double*>(dB)[iB];
    }
}

// One block per element of A, one thread per element of B.
__global__ void kroneckerAB_kernel(const void* dA, bool bAIsComplex, const void* dB, bool bBIsComplex, void* dOut,
                                   int iRowsOut)
{
    const int iPosA = blockIdx.x * gridDim.y + blockIdx.y;
    const int iPosB = threadIdx.x * blockDim.y + threadIdx.y;
    const int iPosX = blockIdx.x * blockDim.x + threadIdx.x;
    const int iPosY = blockIdx.y * blockDim.y + threadIdx.y;
    kroneckerElement(dA, iPosA, bAIsComplex, dB, iPosB, bBIsComplex, dOut, iPosX * iRowsOut + iPosY);
}
ZELVAN_REGISTER_KERNEL(kronecker, kroneckerAB_kernel);

// One thread per element of A, looping over B.
__global__ void kroneckerA_kernel(const void* dA, int iRowsA, int iColsA, bool bAIsComplex, const void* dB,
                                  int iRowsB, int iColsB, bool bBIsComplex, void* dOut, int iRowsOut)
{
    const int iPos = blockIdx.x * blockDim.x + threadIdx.x;
    if (iPos >= iRowsA * iColsA)
        return;
    const int iPosX = iPos / iRowsA;
    const int iPosY = iPos % iRowsA;
    for (int i = 0; i < iColsB; ++i)
        for (int j = 0; j < iRowsB; ++j)
            kroneckerElement(dA, iPos, bAIsComplex, dB, i * iRowsB + j, bBIsComplex, dOut,
                             ((iPosX * iColsB + i) * iRowsOut) + iPosY * iRowsB + j);
}
ZELVAN_REGISTER_KERNEL(kronecker, kroneckerA_kernel);

// One thread per element of B, looping over A.
__global__ void kroneckerB_kernel(const void* dA, int iRowsA, int iColsA, bool bAIsComplex, const void* dB,
                                  int iRowsB, int iColsB, bool bBIsComplex, void* dOut, int iRowsOut)
{
    const int iPos = blockIdx.x * blockDim.x + threadIdx.x;
    if (iPos >= iRowsB * iColsB)
        return;
    const int iPosX = iPos / iRowsB;
    const int iPosY = iPos % iRowsB;
    for (int i = 0; i < iColsA; ++i)
        for (int j = 0; j < iRowsA; ++j)
            kroneckerElement(dA, i * iRowsA + j, bAIsComplex, dB, iPos, bBIsComplex, dOut,
                             ((i * iColsB + iPosX) * iRowsOut) + j * iRowsB + iPosY);
}
ZELVAN_REGISTER_KERNEL(kronecker, kroneckerB_kernel);

using namespace kernel_launch;

extern "C" cudaError_t cudaKronecker(const void* A, int rowsA, int colsA, bool AIsComplex, const void* B, int rowsB,
                                     int colsB, bool BIsComplex, void* out)
{
    return guarded([&] {
        const cudaDeviceProp prop = deviceLimits();
        const int maxBlock = prop.maxThreadsDim[0];
        const int maxGrid = prop.maxGridSize[0];
        const long long sizeA = static_cast<long long>(rowsA) * colsA;
        const long long sizeB = static_cast<long long>(rowsB) * colsB;
        // The kernels index the result with int: a larger product is refused
        // rather than wrapped.
        const long long rowsOutWide = static_cast<long long>(rowsA) * rowsB;
        if (sizeA < 0 || sizeB < 0 || sizeA * sizeB > INT_MAX)
            raiseIfFailed(cudaErrorInvalidValue);
        const int rowsOut = static_cast<int>(rowsOutWide);
        if (sizeA <= maxGrid && sizeB <= maxBlock) {
            const Geometry g{dim3(extent(colsA), extent(rowsA), 1), dim3(extent(colsB), extent(rowsB), 1)};
            launchAndWait(kroneckerAB_kernel, g, 0, A, AIsComplex, B, BIsComplex, out, rowsOut);
        } else if (sizeA > sizeB) {
            launchAndWait(kroneckerA_kernel, cappedLinearLaunch(static_cast<int>(sizeA), maxBlock), 0, A, rowsA,
                          colsA, AIsComplex, B, rowsB, colsB, BIsComplex, out, rowsOut);
        } else {
            launchAndWait(kroneckerB_kernel, cappedLinearLaunch(static_cast<int>(sizeB), maxBlock), 0, A, rowsA,
                          colsA, AIsComplex, B, rowsB, colsB, BIsComplex, out, rowsOut);
        }
    });
}
