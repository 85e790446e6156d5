/* Legacy cuBLAS interface of the simulated device: the subset the toolbox
 * uses. The status of the last call is kept until cublasGetError reads it. */
#ifndef ZELVAN_SIMDEVICE_CUBLAS_H
#define ZELVAN_SIMDEVICE_CUBLAS_H

#include "simdevice/vector_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The values have gaps, so they cannot serve as indexes into a dense table. */
typedef enum {
    CUBLAS_STATUS_SUCCESS = 0,
    CUBLAS_STATUS_NOT_INITIALIZED = 1,
    CUBLAS_STATUS_ALLOC_FAILED = 3,
    CUBLAS_STATUS_INVALID_VALUE = 7,
    CUBLAS_STATUS_ARCH_MISMATCH = 8,
    CUBLAS_STATUS_MAPPING_ERROR = 11,
    CUBLAS_STATUS_EXECUTION_FAILED = 13,
    CUBLAS_STATUS_INTERNAL_ERROR = 14,
    CUBLAS_STATUS_NOT_SUPPORTED = 15
} cublasStatus_t;

typedef cublasStatus_t cublasStatus;

cublasStatus cublasInit(void);
cublasStatus cublasShutdown(void);
/* The vector and matrix routines below return no status, so a failure in them has to be picked up
   here. */
cublasStatus cublasGetError(void);

/* The size is a count times an element size: 100 doubles are n = 100 with element_size 8, or 800
   bytes. */
cublasStatus cublasAlloc(int n, int element_size, void** device_pointer);
cublasStatus cublasFree(void* device_pointer);

/* The increments count elements, not bytes; for complex vectors one step covers a real and
   imaginary pair. */
void cublasDcopy(int n, const double* x, int incx, double* y, int incy);
void cublasZcopy(int n, const cuDoubleComplex* x, int incx, cuDoubleComplex* y, int incy);
void cublasDaxpy(int n, double alpha, const double* x, int incx, double* y, int incy);
void cublasZaxpy(int n, cuDoubleComplex alpha, const cuDoubleComplex* x, int incx, cuDoubleComplex* y, int incy);
void cublasDscal(int n, double alpha, double* x, int incx);
void cublasZscal(int n, cuDoubleComplex alpha, cuDoubleComplex* x, int incx);
/* The factor is real, so both parts of each element are scaled alike. */
void cublasZdscal(int n, double alpha, cuDoubleComplex* x, int incx);
/* Computes C = alpha * op(A) * op(B) + beta * C on column-major data. op(A) is m x k and op(B) is
   k x n; a leading dimension is the distance in elements between columns, so element (i,j) of A
   lies at a[i + j * lda]. */
void cublasDgemm(char transa, char transb, int m, int n, int k, double alpha, const double* a, int lda,
                 const double* b, int ldb, double beta, double* c, int ldc);
void cublasZgemm(char transa, char transb, int m, int n, int k, cuDoubleComplex alpha, const cuDoubleComplex* a,
                 int lda, const cuDoubleComplex* b, int ldb, cuDoubleComplex beta, cuDoubleComplex* c, int ldc);
double cublasDnrm2(int n, const double* x, int incx);
double cublasDznrm2(int n, const cuDoubleComplex* x, int incx);
/* By BLAS convention the returned index counts from 1, so subtract 1 before using it as a C
   offset. */
int cublasIzamax(int n, const cuDoubleComplex* x, int incx);
int cublasIzamin(int n, const cuDoubleComplex* x, int incx);

#ifdef __cplusplus
}
#endif

#endif
