// The kernel library: the toolbox's own device kernels, one launch function
// each. Every function returns a CUDA runtime error code (cudaSuccess when
// every step succeeded), synchronises with the device before it returns and
// never throws. Arrays are device arrays unless marked host; complex arrays
// hold cuDoubleComplex (real part first); matrices are column-major.
#ifndef ZELVAN_GPU_KERNELS_H
#define ZELVAN_GPU_KERNELS_H

#include "device_api.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* initCudaMatrix: data[0 .. elems-1] = value. */
cudaError_t initCudaMatrix(double value, int elems, double* data);

/* makecucomplex: between separate real/imaginary arrays and complex arrays. */
cudaError_t createcucomplex(const double* re, const double* im, int rows, int cols, cuDoubleComplex* out);
cudaError_t rewritecucomplex(const double* re, int rows, int cols, cuDoubleComplex* out);
/* re, im: host arrays; im may be null (imaginary parts 0). */
cudaError_t writecucomplex(const double* re, const double* im, int rows, int cols, cuDoubleComplex* out);
/* re, im: host arrays. */
cudaError_t readcucomplex(double* re, double* im, int rows, int cols, const cuDoubleComplex* in);

/* dotmult: element-wise products. */
cudaError_t cudaDotMult(int elems, const double* A, const double* B, double* out);
cudaError_t cudaZDotMult(int elems, const cuDoubleComplex* A, const cuDoubleComplex* B, cuDoubleComplex* out);
cudaError_t cudaZDDotMult(int elems, const cuDoubleComplex* A, const double* B, cuDoubleComplex* out);

/* elemWiseMax, elemWiseMin: complex operands compare by |re| + |im|; ties keep A. */
cudaError_t cudaMaxElementwise(const double* A, const double* B, double* out, int rows, int cols);
cudaError_t cudaZMaxElementwise(const cuDoubleComplex* A, const cuDoubleComplex* B, cuDoubleComplex* out, int rows,
                                int cols);
cudaError_t cudaZDMaxElementwise(const cuDoubleComplex* A, const double* B, cuDoubleComplex* out, int rows, int cols);
cudaError_t cudaMinElementwise(const double* A, const double* B, double* out, int rows, int cols);
cudaError_t cudaZMinElementwise(const cuDoubleComplex* A, const cuDoubleComplex* B, cuDoubleComplex* out, int rows,
                                int cols);
cudaError_t cudaZDMinElementwise(const cuDoubleComplex* A, const double* B, cuDoubleComplex* out, int rows, int cols);

/* matrixTranspose: out is cols x rows; the complex form conjugates. */
cudaError_t cudaTranspose(const double* in, double* out, int rows, int cols);
cudaError_t cudaZTranspose(const cuDoubleComplex* in, cuDoubleComplex* out, int rows, int cols);

/* kronecker: A and B are double or cuDoubleComplex arrays as their flags say;
 * out is (rowsA*rowsB) x (colsA*colsB), complex when either operand is. */
cudaError_t cudaKronecker(const void* A, int rowsA, int colsA, bool AIsComplex, const void* B, int rowsB, int colsB,
                          bool BIsComplex, void* out);

/* dsum, zsum, idmax, idmin: reductions to one host value (result: host). */
cudaError_t cudaDsum(int elems, const double* d, double* result);
cudaError_t cudaZsum(int elems, const cuDoubleComplex* d, cuDoubleComplex* result);
cudaError_t cudaIdmax(int elems, const double* d, double* result);
cudaError_t cudaIdmin(int elems, const double* d, double* result);

/* strictIncreasing: *result (host) = 1 if data[i] < data[i+1] for all i, else 0.
 * Unlike the others, reports an error left pending by an earlier call. */
cudaError_t cudaStrictIncreasing(const double* data, int size, int* result);

/* extract: output[k] = input[positions[k] - 1] (1-based positions, truncated).
 * *error (host) = -1 when a position was invalid, else 0. */
cudaError_t cudaExtract(const double* input, int inputSize, double* output, const double* positions, int outputSize,
                        int* error);
cudaError_t cudaZExtract(const cuDoubleComplex* input, int inputSize, cuDoubleComplex* output,
                         const double* positions, int outputSize, int* error);

/* insert: target[positions[k] - 1] = data[k], or data[0] when isScalar != 0.
 * *error (host) as for extract. The ZD form clears the imaginary parts written. */
cudaError_t cudaInsert(double* target, int targetSize, const double* data, const double* positions, int count,
                       int isScalar, int* error);
cudaError_t cudaZInsert(cuDoubleComplex* target, int targetSize, const cuDoubleComplex* data, const double* positions,
                        int count, int isScalar, int* error);
cudaError_t cudaZDInsert(cuDoubleComplex* target, int targetSize, const double* data, const double* positions,
                         int count, int isScalar, int* error);

/* interp: piecewise cubic Hermite interpolant of knots x (n >= 2, strictly
 * increasing), values y and derivatives d, at the m points xp: value yp and
 * derivatives yp1, yp2, yp3. mode: an out-of-range code of interp_codes.h;
 * another mode or n < 2 is refused with cudaErrorInvalidValue. */
cudaError_t interp_gpu(const double* xp, double* yp, double* yp1, double* yp2, double* yp3, int m, const double* x,
                       const double* y, const double* d, int n, int mode);

/* interp2d: bicubic interpolant on the grid x (nx), y (ny) with 16 coefficients
 * per cell (cell (i, j) at coef[16 * (i + j * (nx - 1))], c[a + 4b] multiplies
 * dx^a dy^b), at the m points (xp, yp): value, gradient, second derivatives.
 * Modes as for interp_gpu without linear. */
cudaError_t interp2d_gpu(const double* x, const double* y, const double* coef, int nx, int ny, const double* xp,
                         const double* yp, double* zp, int m, int mode);
cudaError_t interp2dWithGrad_gpu(const double* x, const double* y, const double* coef, int nx, int ny,
                                 const double* xp, const double* yp, double* zp, double* zdx, double* zdy, int m,
                                 int mode);
cudaError_t interp2dWithGradAnHes_gpu(const double* x, const double* y, const double* coef, int nx, int ny,
                                      const double* xp, const double* yp, double* zp, double* zdx, double* zdy,
                                      double* zdxx, double* zdxy, double* zdyy, int m, int mode);
/* splin2d: bicubic spline coefficients of z (nx x ny, column-major) on the
 * strictly increasing grid X (nx >= 2), Y (ny >= 2). P, Q, R: nx x ny arrays
 * that receive dz/dx, dz/dy, d2z/dxdy; coef: 16*(nx-1)*(ny-1) doubles, cell
 * (i, j) from element 16*(i + j*(nx-1)), coefficient a + 4b of dx^a dy^b.
 * cudaBicubicSplin: type 1 not_a_knot, 2 natural, 4 periodic; Ad, Asd, Qdu are
 * nx x ny solver work arrays. cudaBicubicSubSplin: type 5 monotone, 6 fast,
 * 7 fast_periodic. Another type answers cudaErrorInvalidValue. */
cudaError_t cudaBicubicSplin(const double* X, const double* Y, const double* Z, int nx, int ny, double* P, double* Q,
                             double* R, double* Ad, double* Asd, double* Qdu, int type, double* coef);
cudaError_t cudaBicubicSubSplin(const double* X, const double* Y, const double* Z, int nx, int ny, double* P,
                                double* Q, double* R, int type, double* coef);

#ifdef __cplusplus
}
#endif

#endif
