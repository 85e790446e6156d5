// Element-wise minimum; complex values compare by |re| + |im|, ties keep A.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "launch.h"

__global__ void elementWiseMin(double* odata, const double* idataA, const double* idataB, int width, int height)
{
    const unsigned int xIndex = blockIdx.x * blockDim.x + threadIdx.x;
    const unsigned int yIndex = blockIdx.y * blockDim.y + threadIdx.y;
    if (xIndex < static_cast<unsigned int>(width) && yIndex < static_cast<unsigned int>(height)) {
        const int index = yIndex + height * xIndex;
        odata[index] = idataA[index] > idataB[index] ? idataB[index] : idataA[index];
    }
}
ZELVAN_REGISTER_KERNEL(elemWiseMin, elementWiseMin);

__global__ void elementWiseZMin(double2* odata, const double2* idataA, const double2* idataB, int width, int height)
{
    const unsigned int xIndex = blockIdx.x * blockDim.x + threadIdx.x;
    const unsigned int yIndex = blockIdx.y * blockDim.y + threadIdx.y;
    if (xIndex < static_cast<unsigned int>(width) && yIndex < static_cast<unsigned int>(height)) {
        const int index = yIndex + height * xIndex;
        const double valA = fabs(idataA[index].x) + fabs(idataA[index].y);
        const double valB = fabs(idataB[index].x) + fabs(idataB[index].y);
        odata[index] = valA > valB ? idataB[index] : idataA[index];
    }
}
ZELVAN_REGISTER_KERNEL(elemWiseMin, elementWiseZMin);

__global__ void elementWiseZDMin(double2* odata, const double2* idataA, const double* idataB, int width, int height)
{
    const unsigned int xIndex = blockIdx.x * blockDim.x + threadIdx.x;
    const unsigned int yIndex = blockIdx.y * blockDim.y + threadIdx.y;
    if (xIndex < static_cast<unsigned int>(width) && yIndex < static_cast<unsigned int>(height)) {
        const int index = yIndex + height * xIndex;
        const double valA = fabs(idataA[index].x) + fabs(idataA[index].y);
        if (valA > fabs(idataB[index])) {
            odata[index].x = idataB[index];
            odata[index].y = 0.0;
        } else {
            odata[index] = idataA[index];
        }
    }
}
ZELVAN_REGISTER_KERNEL(elemWiseMin, elementWiseZDMin);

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
