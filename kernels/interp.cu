// One-dimensional piecewise cubic Hermite interpolation: value and first three
// derivatives at each point, one thread per point.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "interp_codes.h"
#include "interp_search.h"
#include "launch.h"

namespace {

using namespace interp_device;

// The cubic Hermite polynomial of interval i at t. The order of the operations
// is part of the result: it fixes the rounding.
__device__ inline void evalHermite(double t, int i, const double* X, const double* Y, const double* D, double& value,
                                   double& d1x, double& d2x, double& d3x)
{
    const double x1 = X[i];
    const double x2 = X[i + 1];
    const double y1 = Y[i];
    const double y2 = Y[i + 1];
    const double d1 = D[i];
    const double d2 = D[i + 1];
    const double dx = 1.0 / (x2 - x1);
    const double p = (y2 - y1) * dx;
    const double c2 = (p - d1) * dx;
    const double c3 = ((d2 - p) + (d1 - p)) * dx * dx;
    const double u = t - x1;
    const double v = t - x2;
    const double h1 = c2 + c3 * v;
    const double h2 = h1 + c3 * u;
    value = y1 + u * (d1 + u * h1);
    d1x = (d1 + u * h1) + u * h2;
    d2x = 2.0 * (h2 + c3 * u);
    d3x = 6.0 * c3;
}

}  // namespace

__global__ void interp_kernel(const double* Xp, double* Yp, double* Yp1, double* Yp2, double* Yp3, int sizeOfXp,
                              const double* X, const double* Y, const double* D, int sizeOfX, int iType)
{
    const int iPos = blockIdx.x * blockDim.x + threadIdx.x;
    if (iPos >= sizeOfXp)
        return;
    const int n = sizeOfX;
    double t = Xp[iPos];
    int i = isearch_gpu(t, X, n);
    if (i < 0) {
        // A NaN end knot leaves every point outside the grid; no mode can
        // place it, so such a grid gives NaN like a NaN point.
        if (isNaN_gpu(t) || iType == INTERP_BY_NAN || isNaN_gpu(X[0]) || isNaN_gpu(X[n - 1])) {
            i = -1;
        } else if (iType == INTERP_BY_ZERO) {
            Yp[iPos] = 0.0;
            Yp1[iPos] = 0.0;
            Yp2[iPos] = 0.0;
            Yp3[iPos] = 0.0;
            return;
        } else if (iType == INTERP_C0) {
            Yp[iPos] = t < X[0] ? Y[0] : Y[n - 1];
            Yp1[iPos] = 0.0;
            Yp2[iPos] = 0.0;
            Yp3[iPos] = 0.0;
            return;
        } else if (iType == INTERP_LINEAR) {
            const int end = t < X[0] ? 0 : n - 1;
            Yp[iPos] = Y[end] + (t - X[end]) * D[end];
            Yp1[iPos] = D[end];
            Yp2[iPos] = 0.0;
            Yp3[iPos] = 0.0;
            return;
        } else if (iType == INTERP_NATURAL) {
            i = t < X[0] ? 0 : n - 2;
        } else if (iType == INTERP_PERIODIC) {
            const double period = X[n - 1] - X[0];
            const double r = (t - X[0]) / period;
            if (r >= 0) {
                t = X[0] + (r - trunc(r)) * period;
            } else {
                const double a = fabs(r);
                t = X[n - 1] - (a - trunc(a)) * period;
            }
            if (t < X[0]) {
                t = X[0];
                i = 0;
            } else if (t > X[n - 1]) {
                t = X[n - 1];
                i = n - 2;
            } else {
                // An infinite point has no image (NaN): no interval.
                i = isearch_gpu(t, X, n);
            }
        }
    }
    if (i < 0) {
        const double nan = nan_gpu();
        Yp[iPos] = nan;
        Yp1[iPos] = nan;
        Yp2[iPos] = nan;
        Yp3[iPos] = nan;
        return;
    }
    evalHermite(t, i, X, Y, D, Yp[iPos], Yp1[iPos], Yp2[iPos], Yp3[iPos]);
}
ZELVAN_REGISTER_INDEPENDENT_KERNEL(interp, interp_kernel);

using namespace kernel_launch;

namespace {

bool knownOneDimensionalMode(int mode)
{
    switch (mode) {
    case INTERP_NATURAL:
    case INTERP_PERIODIC:
    case INTERP_BY_ZERO:
    case INTERP_C0:
    case INTERP_LINEAR:
    case INTERP_BY_NAN:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" cudaError_t interp_gpu(const double* xp, double* yp, double* yp1, double* yp2, double* yp3, int m,
                                  const double* x, const double* y, const double* d, int n, int mode)
{
    return guarded([&] {
        const cudaDeviceProp prop = deviceLimits();
        // The kernel reads an interval of two knots and knows only these modes.
        if (n < 2 || !knownOneDimensionalMode(mode))
            raiseIfFailed(cudaErrorInvalidValue);
        launchAndWait(interp_kernel, cappedLinearLaunch(m, prop.maxThreadsDim[0]), 0, xp, yp, yp1, yp2, yp3, m, x, y,
                      d, n, mode);
    });
}
