// Element-wise minimum; complex values compare by |re| + |im|, ties keep A.
#include "element_threads.h"

#include "gpu_kernels.h"
#include "launch.h"

__global__ void elementWiseMin(double* odata, const double* idataA, const double* idataB, int width, int height)
{
    ZELVAN_COLUMN_TILE_THREADS(index, width, height)
        const double a = idataA[index];
        const double b = idataB[index];
        odata[index] = a > b ? b : a;
    ZELVAN_ELEMENT_END
}
ZELVAN_REGISTER_ELEMENT_KERNEL(elemWiseMin, elementWiseMin);

__global__ void elementWiseZMin(double2* odata, const double2* idataA, const double2* idataB, int width, int height)
{
    ZELVAN_COLUMN_TILE_THREADS(index, width, height)
        const double2 a = idataA[index];
        const double2 b = idataB[index];
        const double valA = fabs(a.x) + fabs(a.y);
        const double valB = fabs(b.x) + fabs(b.y);
        // Both parts chosen by the one test: a blend, not a branch, in vector code.
        const bool takeB = valA > valB;
        double2 chosen;
        chosen.x = takeB ? b.x : a.x;
        chosen.y = takeB ? b.y : a.y;
        odata[index] = chosen;
    ZELVAN_ELEMENT_END
}
ZELVAN_REGISTER_ELEMENT_KERNEL(elemWiseMin, elementWiseZMin);

__global__ void elementWiseZDMin(double2* odata, const double2* idataA, const double* idataB, int width, int height)
{
    ZELVAN_COLUMN_TILE_THREADS(index, width, height)
        const double2 a = idataA[index];
        const double b = idataB[index];
        const double valA = fabs(a.x) + fabs(a.y);
        double2 chosen = a;
        if (valA > fabs(b)) {
            chosen.x = b;
            chosen.y = 0.0;
        }
        odata[index] = chosen;
    ZELVAN_ELEMENT_END
}
ZELVAN_REGISTER_ELEMENT_KERNEL(elemWiseMin, elementWiseZDMin);

using namespace kernel_launch;

namespace {

template <class Kernel, class TA, class TB, class TOut>
cudaError_t elementWise(Kernel kernel, const TA* A, const TB* B, TOut* out, int rows, int cols)
{
    return guarded([&] {
        const cudaDeviceProp prop = deviceLimits();
        launchAndWait(kernel, tileLaunch(cols, rows, prop.maxThreadsPerBlock), 0, out, A, B, cols, rows);
    });
}

}  // namespace

extern "C" cudaError_t cudaMinElementwise(const double* A, const double* B, double* out, int rows, int cols)
{
    return elementWise(elementWiseMin, A, B, out, rows, cols);
}

extern "C" cudaError_t cudaZMinElementwise(const cuDoubleComplex* A, const cuDoubleComplex* B, cuDoubleComplex* out,
                                           int rows, int cols)
{
    return elementWise(elementWiseZMin, A, B, out, rows, cols);
}

extern "C" cudaError_t cudaZDMinElementwise(const cuDoubleComplex* A, const double* B, cuDoubleComplex* out, int rows,
                                            int cols)
{
    return elementWise(elementWiseZDMin, A, B, out, rows, cols);
}
