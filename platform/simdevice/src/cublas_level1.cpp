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

#include "cublas_state.h"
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

}  // namespace

extern "C" {

void cublasDcopy(int n, const double* x, int incx, double* y, int incy)
{
    if (!enter("cublasDcopy") || !twoVectorsOk(n, x, incx, y, incy)) return;
    if (incx == 1 && incy == 1) {
        simdevice::parallelCopy(y, x, std::size_t(n) * sizeof(double));
    } else {
        const BlasThreads threads(n, BlasThreads::kVectorElements);
        cblas_dcopy(n, x, incx, y, incy);
    }
}

void cublasZcopy(int n, const cuDoubleComplex* x, int incx, cuDoubleComplex* y, int incy)
{
    if (!enter("cublasZcopy") || !twoVectorsOk(n, x, incx, y, incy)) return;
    if (incx == 1 && incy == 1) {
        simdevice::parallelCopy(y, x, std::size_t(n) * sizeof(cuDoubleComplex));
    } else {
        const BlasThreads threads(2.0 * n, BlasThreads::kVectorElements);
        cblas_zcopy(n, x, incx, y, incy);
    }
}

void cublasDaxpy(int n, double alpha, const double* x, int incx, double* y, int incy)
{
    if (!enter("cublasDaxpy") || !twoVectorsOk(n, x, incx, y, incy)) return;
    const BlasThreads threads(n, BlasThreads::kVectorElements);
    cblas_daxpy(n, alpha, x, incx, y, incy);
}

void cublasZaxpy(int n, cuDoubleComplex alpha, const cuDoubleComplex* x, int incx, cuDoubleComplex* y, int incy)
{
    if (!enter("cublasZaxpy") || !twoVectorsOk(n, x, incx, y, incy)) return;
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
