// Kronecker product for every combination of real and complex operands.
#include "kernel_support.h"

#include <algorithm>
#include <cstddef>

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

#ifdef __CUDACC__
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
#endif

#ifndef __CUDACC__
// How the simulated device runs the three kernels: a block at a time, as
// loops over the block's part of the output. Every output element is one
// product of one element of A and one of B, formed by kroneckerProduct, so
// the order of the writes changes no bit; the loops write runs of adjacent
// elements, which the host compiler vectorises, where thread by thread each
// thread would write another part of the output.

// out[p * stride + q] = a[p] * b[q] for p < m and q < k: the part of one
// output column that a segment of a column of A and a segment of a column of
// B make (stride = rows of B).
template <class TA, class TB, class TOut>
static inline void kroneckerRun(TOut* out, std::size_t stride, const TA* a, std::size_t m, const TB* b,
                                std::size_t k)
{
    if (k == 1) {
        const TB y = b[0];
        if (stride == 1) {
            for (std::size_t p = 0; p < m; ++p)
                out[p] = kroneckerProduct(a[p], y);
        } else {
            for (std::size_t p = 0; p < m; ++p)
                out[p * stride] = kroneckerProduct(a[p], y);
        }
        return;
    }
    for (std::size_t p = 0; p < m; ++p, out += stride) {
        const TA x = a[p];
        for (std::size_t q = 0; q < k; ++q)
            out[q] = kroneckerProduct(x, b[q]);
    }
}

// A block of kroneckerAB_kernel: one element of A times all of B, which
// lands in B's rows x columns at the element's place. The executor runs
// blocks in x order, which is A's column order: consecutive blocks would
// write far apart, a group of columns each. Block number n in that order
// takes A's element n in column order instead, so that consecutive blocks
// extend the same output columns downwards. That is a one-to-one exchange of
// the blocks' work: every element of A still has exactly one block, in
// whatever order the blocks run; only the speed depends on the order.
template <class TA, class TB, class TOut>
static inline void kroneckerABBlock(const void* dA, const void* dB, void* dOut, int iRowsOut)
{
    const std::size_t rowsA = gridDim.y;
    const std::size_t colsB = blockDim.x;
    const std::size_t rowsB = blockDim.y;
    const std::size_t n = blockIdx.x + std::size_t(gridDim.x) * blockIdx.y;
    const std::size_t rowA = n % rowsA;
    const std::size_t colA = n / rowsA;
    const std::size_t rowsOut = static_cast<unsigned>(iRowsOut);
    const TA a = static_cast<const TA*>(dA)[n];
    const TB* b = static_cast<const TB*>(dB);
    TOut* out = static_cast<TOut*>(dOut) + colA * colsB * rowsOut + rowA * rowsB;
    for (std::size_t x = 0; x < colsB; ++x, out += rowsOut, b += rowsB)
        kroneckerRun(out, rowsB, &a, 1, b, rowsB);
}

// A block of kroneckerA_kernel: the elements of A the block's threads hold,
// in column runs, each run times each column of B. The block's output
// columns come in increasing order.
template <class TA, class TB, class TOut>
static inline void kroneckerABlock(const void* dA, int iRowsA, int iColsA, const void* dB, int iRowsB, int iColsB,
                                   void* dOut, int iRowsOut)
{
    const std::size_t rowsA = static_cast<unsigned>(iRowsA);
    const std::size_t rowsB = static_cast<unsigned>(iRowsB);
    const std::size_t colsB = static_cast<unsigned>(iColsB);
    const std::size_t rowsOut = static_cast<unsigned>(iRowsOut);
    const std::size_t sizeA = rowsA * static_cast<unsigned>(iColsA);
    std::size_t first = std::size_t(blockIdx.x) * blockDim.x;
    const std::size_t end = std::min<std::size_t>(first + blockDim.x, sizeA);
    if (first >= end)
        return;
    const TA* a = static_cast<const TA*>(dA);
    const TB* b = static_cast<const TB*>(dB);
    TOut* out = static_cast<TOut*>(dOut);
    std::size_t colA = first / rowsA;
    std::size_t rowA = first % rowsA;
    while (first < end) {
        const std::size_t run = std::min(rowsA - rowA, end - first);
        for (std::size_t i = 0; i < colsB; ++i)
            kroneckerRun(out + (colA * colsB + i) * rowsOut + rowA * rowsB, rowsB, a + first, run, b + i * rowsB,
                         rowsB);
        first += run;
        rowA = 0;
        ++colA;
    }
}

// A block of kroneckerB_kernel: all of A times the elements of B the block's
// threads hold. For each column of A the block's output columns are adjacent
// (one per column of B it holds), and are written in order.
template <class TA, class TB, class TOut>
static inline void kroneckerBBlock(const void* dA, int iRowsA, int iColsA, const void* dB, int iRowsB, int iColsB,
                                   void* dOut, int iRowsOut)
{
    const std::size_t rowsA = static_cast<unsigned>(iRowsA);
    const std::size_t colsA = static_cast<unsigned>(iColsA);
    const std::size_t rowsB = static_cast<unsigned>(iRowsB);
    const std::size_t colsB = static_cast<unsigned>(iColsB);
    const std::size_t rowsOut = static_cast<unsigned>(iRowsOut);
    const std::size_t sizeB = rowsB * colsB;
    const std::size_t first = std::size_t(blockIdx.x) * blockDim.x;
    const std::size_t end = std::min<std::size_t>(first + blockDim.x, sizeB);
    if (first >= end)
        return;
    const TA* a = static_cast<const TA*>(dA);
    const TB* b = static_cast<const TB*>(dB);
    TOut* out = static_cast<TOut*>(dOut);
    const std::size_t firstCol = first / rowsB;
    const std::size_t firstRow = first % rowsB;
    for (std::size_t i = 0; i < colsA; ++i) {
        std::size_t colB = firstCol;
        std::size_t rowB = firstRow;
        for (std::size_t at = first; at < end;) {
            const std::size_t run = std::min(rowsB - rowB, end - at);
            kroneckerRun(out + (i * colsB + colB) * rowsOut + rowB, rowsB, a + i * rowsA, rowsA, b + at, run);
            at += run;
            rowB = 0;
            ++colB;
        }
    }
}

// The kernels' bodies for the operands' kinds.
#define ZELVAN_KRONECKER_KINDS(block, ...)                                  \
    do {                                                                    \
        if (bAIsComplex && bBIsComplex)                                     \
            block<double2, double2, double2>(__VA_ARGS__);                  \
        else if (bAIsComplex)                                               \
            block<double2, double, double2>(__VA_ARGS__);                   \
        else if (bBIsComplex)                                               \
            block<double, double2, double2>(__VA_ARGS__);                   \
        else                                                                \
            block<double, double, double>(__VA_ARGS__);                     \
    } while (false)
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
    ZELVAN_KRONECKER_KINDS(kroneckerABBlock, dA, dB, dOut, iRowsOut);
#endif
}
ZELVAN_REGISTER_BLOCK_KERNEL(kronecker, kroneckerAB_kernel);

#ifdef __CUDACC__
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
#endif

// One thread per element of A, looping over B.
__global__ void kroneckerA_kernel(const void* dA, int iRowsA, int iColsA, bool bAIsComplex, const void* dB,
                                  int iRowsB, int iColsB, bool bBIsComplex, void* dOut, int iRowsOut)
{
#ifdef __CUDACC__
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
#else
    ZELVAN_KRONECKER_KINDS(kroneckerABlock, dA, iRowsA, iColsA, dB, iRowsB, iColsB, dOut, iRowsOut);
#endif
}
ZELVAN_REGISTER_BLOCK_KERNEL(kronecker, kroneckerA_kernel);

// One thread per element of B, looping over A.
__global__ void kroneckerB_kernel(const void* dA, int iRowsA, int iColsA, bool bAIsComplex, const void* dB,
                                  int iRowsB, int iColsB, bool bBIsComplex, void* dOut, int iRowsOut)
{
#ifdef __CUDACC__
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
#else
    ZELVAN_KRONECKER_KINDS(kroneckerBBlock, dA, iRowsA, iColsA, dB, iRowsB, iColsB, dOut, iRowsOut);
#endif
}
ZELVAN_REGISTER_BLOCK_KERNEL(kronecker, kroneckerB_kernel);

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
