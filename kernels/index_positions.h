// The test of a 1-based position of the gather and scatter kernels.
#ifndef ZELVAN_KERNELS_INDEX_POSITIONS_H
#define ZELVAN_KERNELS_INDEX_POSITIONS_H

#include "kernel_support.h"

// The position truncated toward zero lies in 1 .. size exactly when the
// position lies in [1, size + 1); NaN does not. Such a position converts
// without saturation, so a plain conversion then truncates it as
// __double2int_rz does, and the test is two comparisons.
__device__ inline bool validPosition(double position, int size)
{
    return position >= 1.0 && position < static_cast<double>(size) + 1.0;
}

// The element a valid position designates.
__device__ inline int elementAt(double position)
{
    return static_cast<int>(position) - 1;
}

#endif
