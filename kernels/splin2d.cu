// Bicubic spline coefficients of values on a rectangular grid: derivative
// estimates along the grid lines (one thread per line), the cross derivative,
// then 16 coefficients per cell.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "interp_codes.h"
#include "launch.h"

// Spline types of the two exported functions (interp_codes.h). End slopes
// given (clamped) is used internally only, for the inner part of the
// cross-derivative pass.
enum SplineLineType {
    splineNotAKnot = SPLINE_NOT_A_KNOT,
    splineNatural = SPLINE_NATURAL,
    splineClamped = 3,
    splinePeriodic = SPLINE_PERIODIC,
    splineMonotone = SPLINE_MONOTONE,
    splineFast = SPLINE_FAST,
    splineFastPeriodic = SPLINE_FAST_PERIODIC
};

// ---- device helpers ----------------------------------------------------------

__device__ __forceinline__ double dminimum(double a, double b)
{
    return a < b ? a : b;
}

__device__ __forceinline__ double dmaximum(double a, double b)
{
    return a > b ? a : b;
}

__device__ __forceinline__ double dabsolute(double a)
{
    return a < 0.0 ? -a : a;
}

// Sign agreement: 0 when either is 0, -1 for opposite signs, 1 otherwise.
__device__ __forceinline__ int dpchst(double a, double b)
{
    if (a == 0.0 || b == 0.0)
        return 0;
    return a * b < 0.0 ? -1 : 1;
}

// Element of coefficient a + 4b of the cell (x, y).
__device__ __forceinline__ int computeCPos(int x, int y, int X, int Y, int sizeOfX)
{
    return x + 4 * y + 16 * X + 16 * (sizeOfX - 1) * Y;
}

// The line of the calling thread: its first element, or -1 when the thread
// has no line.
__device__ __forceinline__ int linePosition(int sizeOfIn, int iSize)
{
    const int iPosX = blockIdx.x * blockDim.x + threadIdx.x;
    const int iPosY = blockIdx.y * blockDim.y + threadIdx.y;
    if (iPosX >= iSize || iPosY >= iSize)
        return -1;
    return iPosY * sizeOfIn + iPosX;
}

// Both derivatives of a two-point line: the slope of its chord.
__device__ __forceinline__ void chordSlope(const double* x, const double* z, double* d, int incr)
{
    const double s = (z[incr] - z[0]) / (x[1] - x[0]);
    d[0] = s;
    d[incr] = s;
}

// Derivative at each point of the parabola through it and its neighbours
// (the first and last three points for the ends). n >= 3.
__device__ void fastEstimate(const double* x, const double* z, double* d, int n, int incr)
{
    double hl = x[1] - x[0];
    double sl = (z[incr] - z[0]) / hl;
    double hr = x[2] - x[1];
    double sr = (z[2 * incr] - z[incr]) / hr;
    double w = hr / (hl + hr);
    d[0] = (2.0 - w) * sl - (1.0 - w) * sr;
    d[incr] = w * sl + (1.0 - w) * sr;
    for (int k = 2; k <= n - 2; ++k) {
        hl = hr;
        sl = sr;
        hr = x[k + 1] - x[k];
        sr = (z[(k + 1) * incr] - z[k * incr]) / hr;
        w = hr / (hl + hr);
        d[k * incr] = w * sl + (1.0 - w) * sr;
    }
    d[(n - 1) * incr] = (1.0 + w) * sr - w * sl;
}

// In place LDL^T solution of the symmetric tridiagonal system with diagonal
// ad and off-diagonal asd; out holds the right-hand side, then the solution.
__device__ void triDiagLDLSolve(double* Ad, double* Asd, double* out, int sizeOfIn, int incr)
{
    for (int k = 1; k < sizeOfIn; ++k) {
        const int p = (k - 1) * incr;
        const int c = k * incr;
        const double t = Asd[p];
        Asd[p] = Asd[p] / Ad[p];
        Ad[c] = Ad[c] - t * Asd[p];
        out[c] = out[c] - Asd[p] * out[p];
    }
    const int last = (sizeOfIn - 1) * incr;
    out[last] = out[last] / Ad[last];
    for (int k = sizeOfIn - 2; k >= 0; --k) {
        const int c = k * incr;
        out[c] = out[c] / Ad[c] - Asd[c] * out[c + incr];
    }
}

// In place LDL^T solution of a symmetric m x m system: diagonal ad,
// off-diagonal asd[0 .. m-3] between consecutive rows, and the last row in
// q[0 .. m-2] (q[0] the corner, q[m-2] the entry left of the last diagonal).
__device__ void cyclicTriDiagLDLtSolve(double* Ad, double* Asd, double* Qdu, double* out, int sizeOfIn, int incr)
{
    const int m = sizeOfIn;
    const int last = (m - 1) * incr;
    for (int k = 0; k <= m - 3; ++k) {
        const int c = k * incr;
        const double t1 = Asd[c];
        const double t2 = Qdu[c];
        Asd[c] = Asd[c] / Ad[c];
        Qdu[c] = Qdu[c] / Ad[c];
        Ad[c + incr] = Ad[c + incr] - Asd[c] * t1;
        Qdu[c + incr] = Qdu[c + incr] - Qdu[c] * t1;
        Ad[last] = Ad[last] - Qdu[c] * t2;
    }
    const int beforeLast = (m - 2) * incr;
    const double t1 = Qdu[beforeLast];
    Qdu[beforeLast] = Qdu[beforeLast] / Ad[beforeLast];
    Ad[last] = Ad[last] - Qdu[beforeLast] * t1;

    for (int k = 1; k <= m - 2; ++k)
        out[k * incr] = out[k * incr] - Asd[(k - 1) * incr] * out[(k - 1) * incr];
    for (int k = 0; k <= m - 2; ++k)
        out[last] = out[last] - Qdu[k * incr] * out[k * incr];

    for (int k = 0; k <= m - 1; ++k)
        out[k * incr] = out[k * incr] / Ad[k * incr];

    out[beforeLast] = out[beforeLast] - Qdu[beforeLast] * out[last];
    for (int k = m - 3; k >= 0; --k) {
        const int c = k * incr;
        out[c] = out[c] - Asd[c] * out[c + incr] - Qdu[c] * out[last];
    }
}

// ---- one-dimensional passes ------------------------------------------------------

__global__ void derivd_F_kernel(int sizeOfIn, int iSize, const double* In, const double* Z, double* Out, int incr)
{
    const int iPos = linePosition(sizeOfIn, iSize);
    if (iPos < 0)
        return;
    if (sizeOfIn == 2) {
        chordSlope(In, Z + iPos, Out + iPos, incr);
        return;
    }
    fastEstimate(In, Z + iPos, Out + iPos, sizeOfIn, incr);
}
ZELVAN_REGISTER_INDEPENDENT_KERNEL(splin2d, derivd_F_kernel);

// The interval before the first point is the last one of the line, with the
// line's last value taken to equal its first.
__global__ void derivd_FP_kernel(int sizeOfIn, int iSize, const double* In, const double* Z, double* Out, int incr)
{
    const int iPos = linePosition(sizeOfIn, iSize);
    if (iPos < 0)
        return;
    const double* x = In;
    const double* z = Z + iPos;
    double* d = Out + iPos;
    if (sizeOfIn == 2) {
        chordSlope(x, z, d, incr);
        return;
    }
    const int n = sizeOfIn;
    double hr = x[n - 1] - x[n - 2];
    double sr = (z[0] - z[(n - 2) * incr]) / hr;
    for (int k = 0; k <= n - 2; ++k) {
        const double hl = hr;
        const double sl = sr;
        hr = x[k + 1] - x[k];
        sr = (z[(k + 1) * incr] - z[k * incr]) / hr;
        const double w = hr / (hl + hr);
        d[k * incr] = w * sl + (1.0 - w) * sr;
    }
    d[(n - 1) * incr] = d[0];
}
ZELVAN_REGISTER_INDEPENDENT_KERNEL(splin2d, derivd_FP_kernel);

// Shape-preserving derivatives: Fritsch-Carlson with the Brodlie weighted
// harmonic mean at interior points, three-point ends limited to keep the
// data's monotony.
__global__ void dpchim_kernel(int sizeOfIn, int iSize, const double* In, const double* Z, double* Out, int incr)
{
    const int iPos = linePosition(sizeOfIn, iSize);
    if (iPos < 0)
        return;
    const double* x = In;
    const double* z = Z + iPos;
    double* d = Out + iPos;
    if (sizeOfIn == 2) {
        chordSlope(x, z, d, incr);
        return;
    }
    const int n = sizeOfIn;
    double h1 = x[1] - x[0];
    double del1 = (z[incr] - z[0]) / h1;
    double h2 = x[2] - x[1];
    double del2 = (z[2 * incr] - z[incr]) / h2;
    double hsum = h1 + h2;

    double w1 = (h1 + hsum) / hsum;
    double w2 = -h1 / hsum;
    double first = w1 * del1 + w2 * del2;
    if (dpchst(first, del1) <= 0) {
        first = 0.0;
    } else if (dpchst(del1, del2) < 0 && dabsolute(first) > dabsolute(3.0 * del1)) {
        first = 3.0 * del1;
    }
    d[0] = first;

    for (int k = 1; k <= n - 2; ++k) {
        if (k > 1) {
            h1 = h2;
            h2 = x[k + 1] - x[k];
            hsum = h1 + h2;
            del1 = del2;
            del2 = (z[(k + 1) * incr] - z[k * incr]) / h2;
        }
        double dk = 0.0;
        if (dpchst(del1, del2) > 0) {
            w1 = (hsum + h1) / (3.0 * hsum);
            w2 = (hsum + h2) / (3.0 * hsum);
            const double dmax = dmaximum(dabsolute(del1), dabsolute(del2));
            const double dmin = dminimum(dabsolute(del1), dabsolute(del2));
            dk = dmin / (w1 * (del1 / dmax) + w2 * (del2 / dmax));
        }
        d[k * incr] = dk;
    }

    w1 = -h2 / hsum;
    w2 = (h2 + hsum) / hsum;
    double lastD = w1 * del1 + w2 * del2;
    if (dpchst(lastD, del2) <= 0) {
        lastD = 0.0;
    } else if (dpchst(del1, del2) < 0 && dabsolute(lastD) > dabsolute(3.0 * del2)) {
        lastD = 3.0 * del2;
    }
    d[(n - 1) * incr] = lastD;
}
ZELVAN_REGISTER_INDEPENDENT_KERNEL(splin2d, dpchim_kernel);

// Derivatives of the cubic spline of the line: a symmetric tridiagonal system
// scaled by the reciprocal interval lengths, built and solved in the thread's
// own elements of Ad, Asd and Qdu, with Out as right-hand side.
__global__ void splinCub_kernel(int sizeOfIn, int iSize, const double* In, const double* Z, double* Out, double* Ad,
                                double* Asd, double* Qdu, int incr, int spType)
{
    const int iPos = linePosition(sizeOfIn, iSize);
    if (iPos < 0)
        return;
    const double* x = In;
    const double* z = Z + iPos;
    double* d = Out + iPos;
    double* ad = Ad + iPos;
    double* asd = Asd + iPos;
    double* qdu = Qdu + iPos;
    const int n = sizeOfIn;
    if (n == 2) {
        if (spType != splineClamped)
            chordSlope(x, z, d, incr);
        return;
    }
    // Three points leave the not-a-knot system singular: its spline is the
    // parabola through them.
    if (n == 3 && spType == splineNotAKnot) {
        fastEstimate(x, z, d, n, incr);
        return;
    }

    for (int k = 0; k <= n - 2; ++k) {
        const int c = k * incr;
        asd[c] = 1.0 / (x[k + 1] - x[k]);
        qdu[c] = (z[c + incr] - z[c]) * asd[c] * asd[c];
    }
    for (int k = 1; k <= n - 2; ++k) {
        const int c = k * incr;
        ad[c] = 2.0 * (asd[c - incr] + asd[c]);
        d[c] = 3.0 * (qdu[c - incr] + qdu[c]);
    }

    const int last = (n - 1) * incr;
    const int beforeLast = (n - 2) * incr;
    switch (spType) {
    case splineNatural:
        ad[0] = 2.0 * asd[0];
        d[0] = 3.0 * qdu[0];
        ad[last] = 2.0 * asd[beforeLast];
        d[last] = 3.0 * qdu[beforeLast];
        triDiagLDLSolve(ad, asd, d, n, incr);
        break;
    case splineNotAKnot: {
        double r = asd[incr] / asd[0];
        ad[0] = asd[0] / (1.0 + r);
        d[0] = ((3.0 * r + 2.0) * qdu[0] + r * qdu[incr]) / ((1.0 + r) * (1.0 + r));
        r = asd[(n - 3) * incr] / asd[beforeLast];
        ad[last] = asd[beforeLast] / (1.0 + r);
        d[last] = ((3.0 * r + 2.0) * qdu[beforeLast] + r * qdu[(n - 3) * incr]) / ((1.0 + r) * (1.0 + r));
        triDiagLDLSolve(ad, asd, d, n, incr);
        break;
    }
    case splineClamped:
        d[incr] = d[incr] - d[0] * asd[0];
        d[beforeLast] = d[beforeLast] - d[last] * asd[beforeLast];
        triDiagLDLSolve(ad + incr, asd + incr, d + incr, n - 2, incr);
        break;
    case splinePeriodic:
        ad[0] = 2.0 * (asd[0] + asd[beforeLast]);
        d[0] = 3.0 * (qdu[0] + qdu[beforeLast]);
        if (n == 3) {
            // Two unknowns: the corner and the ordinary off-diagonal are the
            // same entry, coupling the points through both intervals.
            qdu[0] = asd[0] + asd[incr];
        } else {
            qdu[0] = asd[beforeLast];
            for (int k = 1; k <= n - 4; ++k)
                qdu[k * incr] = 0.0;
            qdu[(n - 3) * incr] = asd[(n - 3) * incr];
        }
        cyclicTriDiagLDLtSolve(ad, asd, qdu, d, n - 1, incr);
        d[last] = d[0];
        break;
    default:
        break;
    }
}
ZELVAN_REGISTER_INDEPENDENT_KERNEL(splin2d, splinCub_kernel);

// ---- coefficients -----------------------------------------------------------------

// The bicubic patch of cell (i, j) from the values and the three derivatives
// at its corners; coefficient a + 4b multiplies dx^a dy^b.
__device__ __forceinline__ void bicubicCell(const double* X, const double* Y, const double* Z, int sizeOfX,
                                            const double* P, const double* Q, const double* R, double* C, int i,
                                            int j)
{
    const int iPos = i + j * sizeOfX;
    const int iPosRp1 = iPos + 1;
    const int iPosCp1 = iPos + sizeOfX;
    const int iPosRCp1 = iPosCp1 + 1;

    const double z00 = Z[iPos], z10 = Z[iPosRp1], z01 = Z[iPosCp1], z11 = Z[iPosRCp1];
    const double p00 = P[iPos], p10 = P[iPosRp1], p01 = P[iPosCp1], p11 = P[iPosRCp1];
    const double q00 = Q[iPos], q10 = Q[iPosRp1], q01 = Q[iPosCp1], q11 = Q[iPosRCp1];
    const double r00 = R[iPos], r10 = R[iPosRp1], r01 = R[iPosCp1], r11 = R[iPosRCp1];
    const double u = 1.0 / (X[i + 1] - X[i]);
    const double v = 1.0 / (Y[j + 1] - Y[j]);

    // Stored in element order: one run of consecutive stores per cell.
    double* c = C + computeCPos(0, 0, i, j, sizeOfX);
    c[0] = z00;
    c[1] = p00;

    const double sx = (z10 - z00) * u;
    c[2] = (3.0 * sx - 2.0 * p00 - p10) * u;
    c[3] = (p10 + p00 - 2.0 * sx) * u * u;

    c[4] = q00;
    c[5] = r00;

    const double tx = (q10 - q00) * u;
    c[6] = (3.0 * tx - 2.0 * r00 - r10) * u;
    c[7] = (r10 + r00 - 2.0 * tx) * u * u;

    const double sy = (z01 - z00) * v;
    c[8] = (3.0 * sy - 2.0 * q00 - q01) * v;

    const double ty = (p01 - p00) * v;
    c[9] = (3.0 * ty - 2.0 * r00 - r01) * v;

    const double e1 = (z11 + z00 - z10 - z01) * u * u * v * v - (p01 - p00) * u * v * v - (q10 - q00) * u * u * v +
                      r00 * u * v;
    const double e2 = (p11 + p00 - p10 - p01) * u * v * v - (r10 - r00) * u * v;
    const double e3 = (q11 + q00 - q10 - q01) * u * u * v - (r01 - r00) * u * v;
    const double e4 = (r11 + r00 - r10 - r01) * u * v;

    c[10] = 9.0 * e1 - 3.0 * e2 - 3.0 * e3 + e4;
    c[11] = (-6.0 * e1 + 3.0 * e2 + 2.0 * e3 - e4) * u;
    c[12] = (q01 + q00 - 2.0 * sy) * v * v;
    c[13] = (r01 + r00 - 2.0 * ty) * v * v;
    c[14] = (-6.0 * e1 + 2.0 * e2 + 3.0 * e3 - e4) * v;
    c[15] = (4.0 * e1 - 2.0 * e2 - 2.0 * e3 + e4) * u * v;
}

// One thread per cell: j along y from x, i along x from y. On the simulated
// device a worker runs a whole block, cell by cell in the order of the
// coefficient vector (i running, then j): thread by thread in x order, each
// cell would be stored a row of cells (16 (nx - 1) doubles) after the one
// before. Each cell is the one its thread computes on a GPU.
__global__ void coef_bicubic_kernel(const double* X, const double* Y, const double* Z, int sizeOfX, int sizeOfY,
                                    const double* P, const double* Q, const double* R, double* C)
{
#ifdef __CUDACC__
    const int j = blockIdx.x * blockDim.x + threadIdx.x;
    const int i = blockIdx.y * blockDim.y + threadIdx.y;
    if (i > sizeOfX - 2 || j > sizeOfY - 2)
        return;
    bicubicCell(X, Y, Z, sizeOfX, P, Q, R, C, i, j);
#else
    const int firstJ = static_cast<int>(blockIdx.x * blockDim.x);
    const int firstI = static_cast<int>(blockIdx.y * blockDim.y);
    const int endJ = std::min(firstJ + static_cast<int>(blockDim.x), sizeOfY - 1);
    const int endI = std::min(firstI + static_cast<int>(blockDim.y), sizeOfX - 1);
    for (int j = firstJ; j < endJ; ++j)
        for (int i = firstI; i < endI; ++i)
            bicubicCell(X, Y, Z, sizeOfX, P, Q, R, C, i, j);
#endif
}
ZELVAN_REGISTER_BLOCK_KERNEL(splin2d, coef_bicubic_kernel);

// ---- launch functions ----------------------------------------------------------------

using namespace kernel_launch;

namespace {

// One thread per x-line (ny of them), along the block's y extent.
Geometry xLinePass(int ny, int maxBlock)
{
    const int by = std::min(maxBlock, ny);
    return {dim3(1, extent(ceilQuotient(ny, by)), 1), dim3(1, extent(by), 1)};
}

// One thread per y-line (nx of them).
Geometry yLinePass(int nx, int maxBlock)
{
    const int bx = std::min(maxBlock, nx);
    return {dim3(extent(ceilQuotient(nx, bx)), 1, 1), dim3(extent(bx), 1, 1)};
}

const Geometry singleThread{dim3(1, 1, 1), dim3(1, 1, 1)};

// One thread per cell, at most 16 x 16 per block: x over the y intervals.
Geometry cellPass(int nx, int ny)
{
    const int bx = std::min(ny - 1, 16);
    const int by = std::min(nx - 1, 16);
    return {dim3(extent(ceilQuotient(ny - 1, bx)), extent(ceilQuotient(nx - 1, by)), 1),
            dim3(extent(bx), extent(by), 1)};
}

// Launches of one group, then the error check and the synchronisation that
// end it. A refused launch leaves its code as the last error; its own result
// is kept as well, so the group fails even if the error was read elsewhere.
class PassGroup {
public:
    template <class... Params, class... Args>
    void launch(void (*entry)(Params...), const Geometry& g, const Args&... args)
    {
        const cudaError_t status = launchKernel(entry, g.grid, g.block, 0, args...);
        if (first_ == cudaSuccess)
            first_ = status;
    }

    void finish()
    {
        raiseIfFailed(cudaGetLastError());
        raiseIfFailed(std::exchange(first_, cudaSuccess));
        raiseIfFailed(cudaThreadSynchronize());
    }

private:
    cudaError_t first_ = cudaSuccess;
};

using Estimator = void (*)(int, int, const double*, const double*, double*, int);

}  // namespace

extern "C" cudaError_t cudaBicubicSplin(const double* X, const double* Y, const double* Z, int nx, int ny, double* P,
                                        double* Q, double* R, double* Ad, double* Asd, double* Qdu, int type,
                                        double* coef)
{
    return guarded([&] {
        const cudaDeviceProp prop = deviceLimits();
        // Every line needs two points: one alone would be read and written
        // before its first element.
        if (nx < 2 || ny < 2 || (type != splineNotAKnot && type != splineNatural && type != splinePeriodic))
            raiseIfFailed(cudaErrorInvalidValue);
        const int maxBlock = prop.maxThreadsDim[0];
        const Geometry xLines = xLinePass(ny, maxBlock);
        const Geometry yLines = yLinePass(nx, maxBlock);
        // For three points the not-a-knot spline is the parabola through them.
        const bool shortX = nx == 3 && type == splineNotAKnot;
        const bool shortY = ny == 3 && type == splineNotAKnot;

        PassGroup derivatives;
        if (shortX)
            derivatives.launch(derivd_F_kernel, xLines, nx, ny, X, Z, P, 1);
        else
            derivatives.launch(splinCub_kernel, xLines, nx, ny, X, Z, P, Ad, Asd, Qdu, 1, type);
        if (shortY)
            derivatives.launch(derivd_F_kernel, yLines, ny, nx, Y, Z, Q, nx);
        else
            derivatives.launch(splinCub_kernel, yLines, ny, nx, Y, Z, Q, Ad, Asd, Qdu, nx, type);
        derivatives.finish();

        // The cross derivative: x-derivatives of Q on the first and last
        // x-lines give the end slopes of the y-derivatives of P.
        const int off = (ny - 1) * nx;
        PassGroup cross;
        if (shortX) {
            cross.launch(derivd_F_kernel, singleThread, nx, 1, X, Q, R, 1);
            cross.launch(derivd_F_kernel, singleThread, nx, 1, X, Q + off, R + off, 1);
        } else {
            cross.launch(splinCub_kernel, singleThread, nx, 1, X, Q, R, Ad, Asd, Qdu, 1, type);
            cross.launch(splinCub_kernel, singleThread, nx, 1, X, Q + off, R + off, Ad, Asd, Qdu, 1, type);
        }
        if (shortY)
            cross.launch(derivd_F_kernel, yLines, ny, nx, Y, P, R, nx);
        else
            cross.launch(splinCub_kernel, yLines, ny, nx, Y, P, R, Ad, Asd, Qdu, nx, static_cast<int>(splineClamped));
        cross.finish();

        PassGroup cells;
        cells.launch(coef_bicubic_kernel, cellPass(nx, ny), X, Y, Z, nx, ny, P, Q, R, coef);
        cells.finish();
    });
}

extern "C" cudaError_t cudaBicubicSubSplin(const double* X, const double* Y, const double* Z, int nx, int ny,
                                           double* P, double* Q, double* R, int type, double* coef)
{
    return guarded([&] {
        const cudaDeviceProp prop = deviceLimits();
        Estimator estimator = nullptr;
        switch (type) {
        case splineMonotone: estimator = dpchim_kernel; break;
        case splineFast: estimator = derivd_F_kernel; break;
        case splineFastPeriodic: estimator = derivd_FP_kernel; break;
        default: raiseIfFailed(cudaErrorInvalidValue);
        }
        if (nx < 2 || ny < 2)
            raiseIfFailed(cudaErrorInvalidValue);
        const int maxBlock = prop.maxThreadsDim[0];
        const Geometry xLines = xLinePass(ny, maxBlock);

        PassGroup derivatives;
        derivatives.launch(estimator, xLines, nx, ny, X, Z, P, 1);
        derivatives.launch(estimator, yLinePass(nx, maxBlock), ny, nx, Y, Z, Q, nx);
        derivatives.finish();

        PassGroup cross;
        cross.launch(estimator, xLines, nx, ny, X, Q, R, 1);
        cross.finish();

        PassGroup cells;
        cells.launch(coef_bicubic_kernel, cellPass(nx, ny), X, Y, Z, nx, ny, P, Q, R, coef);
        cells.finish();
    });
}
