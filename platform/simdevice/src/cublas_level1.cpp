// Vector routines of the legacy cuBLAS interface: copy, axpy, scal, nrm2.
// Computed by OpenBLAS, which follows the BLAS rules for increments
// (0 repeats one element, negative ones walk the vector backwards).
//
// NaN and Inf, routine by routine:
//   scal  multiplies every element, as the reference BLAS and the GPU library
//         do: a zero factor turns NaN and Inf into NaN. OpenBLAS zero-fills
//         for a zero factor (and a zero part of a complex one), so those
//         factors are applied here, element by element.
//   axpy  with a zero alpha leaves y alone without reading x (reference BLAS
//         and OpenBLAS return early): NaN in x does not reach y.
//   nrm2  NaN anywhere gives NaN, otherwise Inf anywhere gives Inf (OpenBLAS
//         agrees with the reference BLAS here).
//   copy  moves bits.
#include <cblas.h>

#include <cstddef>
#include <cstdint>

#include "cublas_state.h"
#include "executor.h"
#include "parallel_copy.h"

using simdevice::blas::BlasThreads;
using simdevice::blas::enter;
using simdevice::blas::record;
using simdevice::blas::vectorIsLive;

namespace {

// Shared checks of copy and axpy: y must advance, both ranges must be live.
template <class T>
bool twoVectorsOk(int n, const T* x, int incx, const T* y, int incy)
{
    if (incy == 0) {
        record(CUBLAS_STATUS_INVALID_VALUE);
        return false;
    }
    if (n <= 0) return false;
    if (!vectorIsLive(x, n, incx, sizeof(T)) || !vectorIsLive(y, n, incy, sizeof(T))) {
        record(CUBLAS_STATUS_MAPPING_ERROR);
        return false;
    }
    return true;
}

// Scal and nrm2 do nothing for n <= 0 or incx <= 0, as in BLAS.
template <class T>
bool oneVectorOk(int n, const T* x, int incx)
{
    if (n <= 0 || incx <= 0) return false;
    if (!vectorIsLive(x, n, incx, sizeof(T))) {
        record(CUBLAS_STATUS_MAPPING_ERROR);
        return false;
    }
    return true;
}

// y += alpha x over unit strides. Vectors from kSharedAxpyBytes on are
// shared among the executor's workers in pieces, each an OpenBLAS call on one
// thread: a gpuAdd is a copy and an axpy, and run by the same workers the
// second pass finds them awake from the first, where OpenBLAS would wake its
// own threads, which slept meanwhile. Pieces start at multiples of
// kAxpyPiece elements (a multiple of 64, so of 512 bytes), so that every
// element goes through the same part of OpenBLAS's kernel (vector body or
// tail, same alignment) as in one call over the whole vector and gets the
// same bits, whatever the worker count.
//
// Shorter vectors stay on this thread, OpenBLAS's included: they stay in
// its caches from one pass to the next, and sharing them moves their lines
// between cores, which costs more than it saves (2 MB vectors took twice as
// long on fifteen workers as on one).
constexpr int kAxpyPiece = 8192;
constexpr std::size_t kSharedAxpyBytes = std::size_t(4) << 20;

template <class T, class Alpha, void (*Axpy)(int, Alpha, const T*, int, T*, int)>
struct AxpyJob {
    int n;
    Alpha alpha;
    const T* x;
    T* y;

    static void piece(const unsigned char* arguments, simdevice::ThreadRange& range)
    {
        (void)range;
        const AxpyJob& job = *reinterpret_cast<const AxpyJob*>(arguments);
        const int start = static_cast<int>(blockIdx.x) * kAxpyPiece;
        const int length = job.n - start < kAxpyPiece ? job.n - start : kAxpyPiece;
        Axpy(length, job.alpha, job.x + start, 1, job.y + start, 1);
    }
};

// True when the call was made here; false for strided vectors, which the
// caller hands to OpenBLAS.
template <class T, class Alpha, void (*Axpy)(int, Alpha, const T*, int, T*, int)>
bool unitStrideAxpy(int n, Alpha alpha, const T* x, int incx, T* y, int incy, double elementWork)
{
    if (incx != 1 || incy != 1)
        return false;
    const BlasThreads single(1, BlasThreads::kVectorElements);
    if (std::size_t(n) * sizeof(T) < kSharedAxpyBytes || simdevice::executorWorkerCount() < 2) {
        Axpy(n, alpha, x, 1, y, 1);
        return true;
    }
    const AxpyJob<T, Alpha, Axpy> job{n, alpha, x, y};
    const unsigned pieces = static_cast<unsigned>(n / kAxpyPiece + (n % kAxpyPiece != 0));
    const simdevice::LaunchShape shape{dim3(pieces), dim3(1), 0};
    simdevice::executeKernel(&AxpyJob<T, Alpha, Axpy>::piece, simdevice::KernelMode::block,
                             reinterpret_cast<const unsigned char*>(&job), shape,
                             static_cast<std::uint64_t>(elementWork * kAxpyPiece));
    return true;
}

void realAxpy(int n, double alpha, const double* x, int incx, double* y, int incy)
{
    cblas_daxpy(n, alpha, x, incx, y, incy);
}

void complexAxpy(int n, cuDoubleComplex alpha, const cuDoubleComplex* x, int incx, cuDoubleComplex* y, int incy)
{
    cblas_zaxpy(n, &alpha, x, incx, y, incy);
}

}  // namespace

extern "C" {

void cublasDcopy(int n, const double* x, int incx, double* y, int incy)
{
    if (!enter("cublasDcopy") || !twoVectorsOk(n, x, incx, y, incy)) return;
    if (incx == 1 && incy == 1) {
        simdevice::parallelCopy(y, x, std::size_t(n) * sizeof(double), simdevice::kSharedDeviceCopyBytes);
    } else {
        const BlasThreads threads(n, BlasThreads::kVectorElements);
        cblas_dcopy(n, x, incx, y, incy);
    }
}

void cublasZcopy(int n, const cuDoubleComplex* x, int incx, cuDoubleComplex* y, int incy)
{
    if (!enter("cublasZcopy") || !twoVectorsOk(n, x, incx, y, incy)) return;
    if (incx == 1 && incy == 1) {
        simdevice::parallelCopy(y, x, std::size_t(n) * sizeof(cuDoubleComplex), simdevice::kSharedDeviceCopyBytes);
    } else {
        const BlasThreads threads(2.0 * n, BlasThreads::kVectorElements);
        cblas_zcopy(n, x, incx, y, incy);
    }
}

void cublasDaxpy(int n, double alpha, const double* x, int incx, double* y, int incy)
{
    if (!enter("cublasDaxpy") || !twoVectorsOk(n, x, incx, y, incy)) return;
    if (unitStrideAxpy<double, double, realAxpy>(n, alpha, x, incx, y, incy, 1.0)) return;
    const BlasThreads threads(n, BlasThreads::kVectorElements);
    cblas_daxpy(n, alpha, x, incx, y, incy);
}

void cublasZaxpy(int n, cuDoubleComplex alpha, const cuDoubleComplex* x, int incx, cuDoubleComplex* y, int incy)
{
    if (!enter("cublasZaxpy") || !twoVectorsOk(n, x, incx, y, incy)) return;
    if (unitStrideAxpy<cuDoubleComplex, cuDoubleComplex, complexAxpy>(n, alpha, x, incx, y, incy, 4.0)) return;
    const BlasThreads threads(4.0 * n, BlasThreads::kVectorElements);
    cblas_zaxpy(n, &alpha, x, incx, y, incy);
}

void cublasDscal(int n, double alpha, double* x, int incx)
{
    if (!enter("cublasDscal") || !oneVectorOk(n, x, incx)) return;
    if (alpha != 0.0) {
        const BlasThreads threads(n, BlasThreads::kVectorElements);
        cblas_dscal(n, alpha, x, incx);
        return;
    }
    const std::size_t step = static_cast<std::size_t>(incx);
    for (std::size_t i = 0, end = std::size_t(n) * step; i < end; i += step) x[i] *= alpha;
}

void cublasZscal(int n, cuDoubleComplex alpha, cuDoubleComplex* x, int incx)
{
    if (!enter("cublasZscal") || !oneVectorOk(n, x, incx)) return;
    if (alpha.x != 0.0 && alpha.y != 0.0) {
        const BlasThreads threads(4.0 * n, BlasThreads::kVectorElements);
        cblas_zscal(n, &alpha, x, incx);
        return;
    }
    const std::size_t step = static_cast<std::size_t>(incx);
    for (std::size_t i = 0, end = std::size_t(n) * step; i < end; i += step) {
        const double re = x[i].x;
        const double im = x[i].y;
        x[i].x = alpha.x * re - alpha.y * im;
        x[i].y = alpha.x * im + alpha.y * re;
    }
}

void cublasZdscal(int n, double alpha, cuDoubleComplex* x, int incx)
{
    if (!enter("cublasZdscal") || !oneVectorOk(n, x, incx)) return;
    if (alpha != 0.0) {
        const BlasThreads threads(2.0 * n, BlasThreads::kVectorElements);
        cblas_zdscal(n, alpha, x, incx);
        return;
    }
    const std::size_t step = static_cast<std::size_t>(incx);
    for (std::size_t i = 0, end = std::size_t(n) * step; i < end; i += step) {
        x[i].x *= alpha;
        x[i].y *= alpha;
    }
}

double cublasDnrm2(int n, const double* x, int incx)
{
    if (!enter("cublasDnrm2") || !oneVectorOk(n, x, incx)) return 0.0;
    const BlasThreads threads(n, BlasThreads::kVectorElements);
    return cblas_dnrm2(n, x, incx);
}

double cublasDznrm2(int n, const cuDoubleComplex* x, int incx)
{
    if (!enter("cublasDznrm2") || !oneVectorOk(n, x, incx)) return 0.0;
    const BlasThreads threads(2.0 * n, BlasThreads::kVectorElements);
    return cblas_dznrm2(n, x, incx);
}

}  // extern "C"
