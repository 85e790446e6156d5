// Device helpers shared by the interpolation kernels: NaN tests and the
// bisection search of the interval that holds a point.
#ifndef ZELVAN_KERNELS_INTERP_SEARCH_H
#define ZELVAN_KERNELS_INTERP_SEARCH_H

#include "kernel_support.h"

namespace interp_device {

__device__ inline bool isNaN_gpu(double v)
{
    return v != v;
}

__device__ inline double nan_gpu()
{
    const double zero = 0.0;
    return zero / zero;
}

// Interval i with x[i] <= t <= x[i+1] (a knot x[k], k > 0, falls in k - 1);
// -1 outside [x[0], x[n-1]] or for NaN.
__device__ inline int isearch_gpu(double t, const double* x, int n)
{
    if (!(x[0] <= t && t <= x[n - 1]))
        return -1;
    int i1 = 0;
    int i2 = n - 1;
    while (i2 - i1 > 1) {
        const int k = (i1 + i2) / 2;
        if (t <= x[k])
            i2 = k;
        else
            i1 = k;
    }
    return i1;
}

}  // namespace interp_device

#endif
