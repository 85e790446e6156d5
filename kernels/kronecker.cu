// Kronecker product for every combination of real and complex operands.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "launch.h"

// The product of one element of A and one of B in the operands' own kinds;
// every kernel forms it here, so that they agree bit for bit.
static __device__ inline double2 kroneckerProduct(double2 a, double2 b)
{
    double2 out;
    out.x = a.x * b.x - a.y * b.y;
    out.y = a.x * b.y + a.y * b.x;
    return out;
}

static __device__ inline double2 kroneckerProduct(double2 a, double b)
{
    double2 out;
    out.x = a.x * b;
    out.y = a.y * b;
    return out;
}

static __device__ inline double2 kroneckerProduct(double a, double2 b)
{
    double2 out;
    out.x = a * b.x;
    out.y = a * b.y;
    return out;
}

static __device__ inline double kroneckerProduct(double a, double b)
{
    return a * b;
}

// out[iOut] = A[iA] * B[iB] with the product of the operands' own kinds.
static __device__ inline void kroneckerElement(const void* dA, int iA, bool bAIsComplex, const void* dB, int iB,
                                               bool bBIsComplex, void* dOut, int iOut)
{
    if (bAIsComplex && bBIsComplex) {
        static_cast<double2*>(dOut)[iOut] =
            kroneckerProduct(static_cast<const double2*>(dA)[iA], static_cast<const double2*>(dB)[iB]);
    } else if (bAIsComplex) {
        static_cast<double2*>(dOut)[iOut] =
            kroneckerProduct(static_cast<const double2*>(dA)[iA], static_cast<const double*>(dB)[iB]);
    } else if (bBIsComplex) {
        static_cast<double2*>(dOut)[iOut] =
            kroneckerProduct(static_cast<const double*>(dA)[iA], static_cast<const double2*>(dB)[iB]);
    } else {
        static_cast<double*>(dOut)[iOut] =
            kroneckerProduct(static_cast<const double*>(dA)[iA], static_cast<const double*>(dB)[iB]);
    }
}

#ifndef __CUDACC__
// A block of kroneckerAB_kernel on the simulated device: its threads are the
// columns (x) and rows (y) of B, and thread (x, y) writes row y of column x of
// the block's part of the output. Run column by column, a column's threads
// read B and write the output contiguously, as a loop over memory; thread by
// thread in x order, each would write another column of the output. Each
// thread computes what it computes on a GPU.
template <class TA, class TB, class TOut>
static inline void kroneckerABBlock(const void* dA, const void* dB, void* dOut, int iRowsOut)
{
    const TA a = static_cast<const TA*>(dA)[blockIdx.x * gridDim.y + blockIdx.y];
    const unsigned rows = blockDim.y;
    const TB* b = static_cast<const TB*>(dB);
    TOut* out = static_cast<TOut*>(dOut) + blockIdx.y * rows;
    const std::size_t columnStride = static_cast<unsigned>(iRowsOut);
    // Blocks run in x order, and a block's columns lie a column of the output
    // apart, where no hardware prefetcher follows them: on an output larger
    // than a core's cache the block fetches the lines of the block
    // kPrefetchBlocks ahead while it writes its own.
    constexpr unsigned kPrefetchBlocks = 8;
    const unsigned ahead = blockIdx.x + kPrefetchBlocks;
    if (ahead < gridDim.x && columnStride * gridDim.x * blockDim.x * sizeof(TOut) > (std::size_t(1) << 20)) {
        const std::size_t bytes = rows * sizeof(TOut);
        for (unsigned x = 0; x < blockDim.x; ++x) {
            const char* column = reinterpret_cast<const char*>(out + (std::size_t(ahead) * blockDim.x + x) * columnStride);
            for (std::size_t at = 0; at < bytes; at += 64)
                __builtin_prefetch(column + at, 1);
            __builtin_prefetch(column + bytes - 1, 1);
        }
    }
    for (unsigned x = 0; x < blockDim.x; ++x) {
        const TB* column = b + static_cast<std::size_t>(x) * rows;
        TOut* target = out + (std::size_t(blockIdx.x) * blockDim.x + x) * columnStride;
        for (unsigned y = 0; y < rows; ++y)
            target[y] = kroneckerProduct(a, column[y]);
    }
}
#endif

// One block per element of A, one thread per element of B.
__global__ void kroneckerAB_kernel(const void* dA, bool bAIsComplex, const void* dB, bool bBIsComplex, void* dOut,
                                   int iRowsOut)
{
#ifdef __CUDACC__
    const int iPosA = blockIdx.x * gridDim.y + blockIdx.y;
    const int iPosB = threadIdx.x * blockDim.y + threadIdx.y;
    const int iPosX = blockIdx.x * blockDim.x + threadIdx.x;
    const int iPosY = blockIdx.y * blockDim.y + threadIdx.y;
    kroneckerElement(dA, iPosA, bAIsComplex, dB, iPosB, bBIsComplex, dOut, iPosX * iRowsOut + iPosY);
#else
    if (bAIsComplex && bBIsComplex)
        kroneckerABBlock<double2, double2, double2>(dA, dB, dOut, iRowsOut);
    else if (bAIsComplex)
        kroneckerABBlock<double2, double, double2>(dA, dB, dOut, iRowsOut);
    else if (bBIsComplex)
        kroneckerABBlock<double, double2, double2>(dA, dB, dOut, iRowsOut);
    else
        kroneckerABBlock<double, double, double>(dA, dB, dOut, iRowsOut);
#endif
}
ZELVAN_REGISTER_BLOCK_KERNEL(kronecker, kroneckerAB_kernel);

// Thread iPos of kroneckerA_kernel: element iPos of A times all of B. A's
// element is read once; the kinds are told apart once per thread, not per
// element.
template <class TA, class TB, class TOut>
static __device__ inline void kroneckerAOverB(const void* dA, int iPos, int iRowsA, const void* dB, int iRowsB,
                                              int iColsB, void* dOut, int iRowsOut)
{
    const int iPosX = iPos / iRowsA;
    const int iPosY = iPos % iRowsA;
    const TA a = static_cast<const TA*>(dA)[iPos];
    const TB* b = static_cast<const TB*>(dB);
    TOut* out = static_cast<TOut*>(dOut);
    for (int i = 0; i < iColsB; ++i)
        for (int j = 0; j < iRowsB; ++j)
            out[((iPosX * iColsB + i) * iRowsOut) + iPosY * iRowsB + j] = kroneckerProduct(a, b[i * iRowsB + j]);
}

// One thread per element of A, looping over B.
__global__ void kroneckerA_kernel(const void* dA, int iRowsA, int iColsA, bool bAIsComplex, const void* dB,
                                  int iRowsB, int iColsB, bool bBIsComplex, void* dOut, int iRowsOut)
{
    const int iPos = blockIdx.x * blockDim.x + threadIdx.x;
    if (iPos >= iRowsA * iColsA)
        return;
    if (bAIsComplex && bBIsComplex)
        kroneckerAOverB<double2, double2, double2>(dA, iPos, iRowsA, dB, iRowsB, iColsB, dOut, iRowsOut);
    else if (bAIsComplex)
        kroneckerAOverB<double2, double, double2>(dA, iPos, iRowsA, dB, iRowsB, iColsB, dOut, iRowsOut);
    else if (bBIsComplex)
        kroneckerAOverB<double, double2, double2>(dA, iPos, iRowsA, dB, iRowsB, iColsB, dOut, iRowsOut);
    else
        kroneckerAOverB<double, double, double>(dA, iPos, iRowsA, dB, iRowsB, iColsB, dOut, iRowsOut);
}
ZELVAN_REGISTER_KERNEL(kronecker, kroneckerA_kernel);

// Thread iPos of kroneckerB_kernel: all of A times element iPos of B.
template <class TA, class TB, class TOut>
static __device__ inline void kroneckerBOverA(const void* dA, int iRowsA, int iColsA, const void* dB, int iPos,
                                              int iRowsB, int iColsB, void* dOut, int iRowsOut)
{
    const int iPosX = iPos / iRowsB;
    const int iPosY = iPos % iRowsB;
    const TA* a = static_cast<const TA*>(dA);
    const TB b = static_cast<const TB*>(dB)[iPos];
    TOut* out = static_cast<TOut*>(dOut);
    for (int i = 0; i < iColsA; ++i)
        for (int j = 0; j < iRowsA; ++j)
            out[((i * iColsB + iPosX) * iRowsOut) + j * iRowsB + iPosY] = kroneckerProduct(a[i * iRowsA + j], b);
}

// One thread per element of B, looping over A.
__global__ void kroneckerB_kernel(const void* dA, int iRowsA, int iColsA, bool bAIsComplex, const void* dB,
                                  int iRowsB, int iColsB, bool bBIsComplex, void* dOut, int iRowsOut)
{
    const int iPos = blockIdx.x * blockDim.x + threadIdx.x;
    if (iPos >= iRowsB * iColsB)
        return;
    if (bAIsComplex && bBIsComplex)
        kroneckerBOverA<double2, double2, double2>(dA, iRowsA, iColsA, dB, iPos, iRowsB, iColsB, dOut, iRowsOut);
    else if (bAIsComplex)
        kroneckerBOverA<double2, double, double2>(dA, iRowsA, iColsA, dB, iPos, iRowsB, iColsB, dOut, iRowsOut);
    else if (bBIsComplex)
        kroneckerBOverA<double, double2, double2>(dA, iRowsA, iColsA, dB, iPos, iRowsB, iColsB, dOut, iRowsOut);
    else
        kroneckerBOverA<double, double, double>(dA, iRowsA, iColsA, dB, iPos, iRowsB, iColsB, dOut, iRowsOut);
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
