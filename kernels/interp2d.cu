// Evaluation of a bicubic interpolant (16 coefficients per grid cell) at
// points, alone, with its gradient, or with gradient and second derivatives;
// one thread per point.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "interp_codes.h"
#include "interp_search.h"
#include "launch.h"

namespace {

using namespace interp_device;

// Brings t back into [x[0], x[n-1]] by the period x[n-1] - x[0] and returns
// its interval; -1 when t has no image (an infinite coordinate).
__device__ inline int coord_by_periodicity(double& t, const double* x, int n)
{
    const double period = x[n - 1] - x[0];
    const double r = (t - x[0]) / period;
    if (r >= 0) {
        t = x[0] + (r - trunc(r)) * period;
    } else {
        const double a = fabs(r);
        t = x[n - 1] - (a - trunc(a)) * period;
    }
    if (t < x[0]) {
        t = x[0];
        return 0;
    }
    if (t > x[n - 1]) {
        t = x[n - 1];
        return n - 2;
    }
    return isearch_gpu(t, x, n);
}

// The end interval on t's side of the grid.
__device__ inline int iEdge_gpu(double t, const double* x, int n)
{
    return t < x[0] ? 0 : n - 2;
}

// Horner's scheme of the value: in dy for each power of dx, then in dx.
__device__ inline double bicubicInterp(double dx, double dy, const double* c)
{
    double q[4];
    for (int a = 3; a >= 0; --a)
        q[a] = c[a] + dy * (c[a + 4] + dy * (c[a + 8] + dy * c[a + 12]));
    return q[0] + dx * (q[1] + dx * (q[2] + dx * q[3]));
}

// First derivatives of the patch; a cleared flag gives 0 for that direction.
__device__ inline void bicubicInterpWithGrad(double dx, double dy, const double* c, bool withX, bool withY,
                                             double& zdx, double& zdy)
{
    zdx = 0.0;
    zdy = 0.0;
    if (withX) {
        double g[4];
        for (int b = 3; b >= 0; --b)
            g[b] = c[1 + 4 * b] + dx * (2.0 * c[2 + 4 * b] + 3.0 * dx * c[3 + 4 * b]);
        zdx = g[0] + dy * (g[1] + dy * (g[2] + dy * g[3]));
    }
    if (withY) {
        double g[4];
        for (int a = 3; a >= 0; --a)
            g[a] = c[a + 4] + dy * (2.0 * c[a + 8] + 3.0 * dy * c[a + 12]);
        zdy = g[0] + dx * (g[1] + dx * (g[2] + dx * g[3]));
    }
}

// Second derivatives of the patch; the mixed one needs both flags.
__device__ inline void bicubicInterpWithGradAndHes(double dx, double dy, const double* c, bool withX, bool withY,
                                                   double& zdxx, double& zdxy, double& zdyy)
{
    zdxx = 0.0;
    zdxy = 0.0;
    zdyy = 0.0;
    if (withX) {
        double g[4];
        for (int b = 3; b >= 0; --b)
            g[b] = 2.0 * c[2 + 4 * b] + 6.0 * dx * c[3 + 4 * b];
        zdxx = g[0] + dy * (g[1] + dy * (g[2] + dy * g[3]));
    }
    if (withY) {
        double g[4];
        for (int a = 3; a >= 0; --a)
            g[a] = 2.0 * c[a + 8] + 6.0 * dy * c[a + 12];
        zdyy = g[0] + dx * (g[1] + dx * (g[2] + dx * g[3]));
    }
    if (withX && withY) {
        double g[4];
        for (int b = 3; b >= 1; --b)
            g[b] = c[1 + 4 * b] + dx * (2.0 * c[2 + 4 * b] + 3.0 * dx * c[3 + 4 * b]);
        zdxy = g[1] + dy * (2.0 * g[2] + 3.0 * dy * g[3]);
    }
}

}  // namespace

__global__ void interp2d_kernel(const double* X, const double* Y, const double* C, int sizeOfX, int sizeOfY,
                                const double* Xp, const double* Yp, double* Zp, double* ZdXp, double* ZdYp,
                                double* d2Zd2Xp, double* d2ZdXYp, double* d2Zd2Yp, int sizeOfXp, int iType)
{
    const int iPos = blockIdx.x * blockDim.x + threadIdx.x;
    if (iPos >= sizeOfXp)
        return;
    const bool withGrad = ZdXp != nullptr;
    const bool withHes = d2Zd2Xp != nullptr;
    bool flagX = true;
    bool flagY = true;
    double s = Xp[iPos];
    double t = Yp[iPos];
    int i = isearch_gpu(s, X, sizeOfX);
    int j = isearch_gpu(t, Y, sizeOfY);

    bool fill = false;
    double fillValue = 0.0;
    if (i == -1 || j == -1) {
        // A NaN end knot leaves every point outside its grid: no value either.
        if (iType == INTERP_BY_NAN || isNaN_gpu(s) || isNaN_gpu(t) || isNaN_gpu(X[0]) || isNaN_gpu(X[sizeOfX - 1]) ||
            isNaN_gpu(Y[0]) || isNaN_gpu(Y[sizeOfY - 1])) {
            fill = true;
            fillValue = nan_gpu();
        } else if (iType == INTERP_BY_ZERO) {
            fill = true;
        } else if (iType == INTERP_C0) {
            if (i == -1) {
                const bool below = s < X[0];
                s = below ? X[0] : X[sizeOfX - 1];
                i = below ? 0 : sizeOfX - 2;
                flagX = false;
            }
            if (j == -1) {
                const bool below = t < Y[0];
                t = below ? Y[0] : Y[sizeOfY - 1];
                j = below ? 0 : sizeOfY - 2;
                flagY = false;
            }
        } else if (iType == INTERP_NATURAL) {
            if (i == -1)
                i = iEdge_gpu(s, X, sizeOfX);
            if (j == -1)
                j = iEdge_gpu(t, Y, sizeOfY);
        } else if (iType == INTERP_PERIODIC) {
            if (i == -1)
                i = coord_by_periodicity(s, X, sizeOfX);
            if (j == -1)
                j = coord_by_periodicity(t, Y, sizeOfY);
        }
        // Still without a cell (an infinite periodic coordinate, a mode the
        // kernel does not know): no value.
        if (!fill && (i == -1 || j == -1)) {
            fill = true;
            fillValue = nan_gpu();
        }
    }
    if (fill) {
        Zp[iPos] = fillValue;
        if (withGrad) {
            ZdXp[iPos] = fillValue;
            ZdYp[iPos] = fillValue;
        }
        if (withHes) {
            d2Zd2Xp[iPos] = fillValue;
            d2ZdXYp[iPos] = fillValue;
            d2Zd2Yp[iPos] = fillValue;
        }
        return;
    }

    const double dx = s - X[i];
    const double dy = t - Y[j];
    const double* c = C + 16 * (i + j * (sizeOfX - 1));
    Zp[iPos] = bicubicInterp(dx, dy, c);
    if (withGrad)
        bicubicInterpWithGrad(dx, dy, c, flagX, flagY, ZdXp[iPos], ZdYp[iPos]);
    if (withHes)
        bicubicInterpWithGradAndHes(dx, dy, c, flagX, flagY, d2Zd2Xp[iPos], d2ZdXYp[iPos], d2Zd2Yp[iPos]);
}
ZELVAN_REGISTER_INDEPENDENT_KERNEL(interp2d, interp2d_kernel);

using namespace kernel_launch;

namespace {

bool knownTwoDimensionalMode(int mode)
{
    switch (mode) {
    case INTERP_NATURAL:
    case INTERP_PERIODIC:
    case INTERP_BY_ZERO:
    case INTERP_C0:
    case INTERP_BY_NAN:
        return true;
    default:
        return false;
    }
}

// The second-derivative variant runs with half-size blocks.
cudaError_t interp2d(const double* x, const double* y, const double* coef, int nx, int ny, const double* xp,
                     const double* yp, double* zp, double* zdx, double* zdy, double* zdxx, double* zdxy, double* zdyy,
                     int m, int mode, bool halfBlock)
{
    return guarded([&] {
        const cudaDeviceProp prop = deviceLimits();
        // Every cell has two knots per direction; linear is one-dimensional only.
        if (nx < 2 || ny < 2 || !knownTwoDimensionalMode(mode))
            raiseIfFailed(cudaErrorInvalidValue);
        const int maxBlock = halfBlock ? truncQuotient(prop.maxThreadsDim[0], 2) : prop.maxThreadsDim[0];
        launchAndWait(interp2d_kernel, cappedLinearLaunch(m, maxBlock), 0, x, y, coef, nx, ny, xp, yp, zp, zdx, zdy,
                      zdxx, zdxy, zdyy, m, mode);
    });
}

}  // namespace

extern "C" cudaError_t interp2d_gpu(const double* x, const double* y, const double* coef, int nx, int ny,
                                    const double* xp, const double* yp, double* zp, int m, int mode)
{
    return interp2d(x, y, coef, nx, ny, xp, yp, zp, nullptr, nullptr, nullptr, nullptr, nullptr, m, mode, false);
}

extern "C" cudaError_t interp2dWithGrad_gpu(const double* x, const double* y, const double* coef, int nx, int ny,
                                            const double* xp, const double* yp, double* zp, double* zdx, double* zdy,
                                            int m, int mode)
{
    return interp2d(x, y, coef, nx, ny, xp, yp, zp, zdx, zdy, nullptr, nullptr, nullptr, m, mode, false);
}

extern "C" cudaError_t interp2dWithGradAnHes_gpu(const double* x, const double* y, const double* coef, int nx, int ny,
                                                 const double* xp, const double* yp, double* zp, double* zdx,
                                                 double* zdy, double* zdxx, double* zdxy, double* zdyy, int m,
                                                 int mode)
{
    return interp2d(x, y, coef, nx, ny, xp, yp, zp, zdx, zdy, zdxx, zdxy, zdyy, m, mode, true);
}
