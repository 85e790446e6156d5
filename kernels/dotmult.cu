// Element-wise products of real and complex arrays.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "launch.h"

__global__ void dotmult_kernel(const double* dA, const double* dB, int elems, double* result)
{
    const int posInGrid = blockIdx.x * blockDim.x + threadIdx.x;
    if (posInGrid < elems)
        result[posInGrid] = dA[posInGrid] * dB[posInGrid];
}
ZELVAN_REGISTER_KERNEL(dotmult, dotmult_kernel);

__global__ void dotmultZ_kernel(const double2* dA, const double2* dB, int elems, double2* result)
{
    const int posInGrid = blockIdx.x * blockDim.x + threadIdx.x;
    if (posInGrid < elems) {
        result[posInGrid].x = dA[posInGrid].x * dB[posInGrid].x - dA[posInGrid].y * dB[posInGrid].y;
        result[posInGrid].y = dA[posInGrid].x * dB[posInGrid].y + dA[posInGrid].y * dB[posInGrid].x;
    }
}
ZELVAN_REGISTER_KERNEL(dotmult, dotmultZ_kernel);

__global__ void dotmultZD_kernel(const double2* dA, const double* dB, int elems, double2* result)
{
    const int posInGrid = blockIdx.x * blockDim.x + threadIdx.x;
    if (posInGrid < elems) {
        result[posInGrid].x = dA[posInGrid].x * dB[posInGrid];
        result[posInGrid].y = dA[posInGrid].y * dB[posInGrid];
    }
}
ZELVAN_REGISTER_KERNEL(dotmult, dotmultZD_kernel);

using namespace kernel_launch;

namespace {

template <class Kernel, class TA, class TB, class TOut>
cudaError_t dotMult(Kernel kernel, int elems, const TA* A, const TB* B, TOut* out)
{
    return guarded([&] {
        const cudaDeviceProp prop = deviceLimits();
        launchAndWait(kernel, linearLaunch(elems, prop.maxThreadsDim[0]), 0, A, B, elems, out);
    });
}

}  // namespace

extern "C" cudaError_t cudaDotMult(int elems, const double* A, const double* B, double* out)
{
    return dotMult(dotmult_kernel, elems, A, B, out);
}

extern "C" cudaError_t cudaZDotMult(int elems, const cuDoubleComplex* A, const cuDoubleComplex* B,
                                    cuDoubleComplex* out)
{
    return dotMult(dotmultZ_kernel, elems, A, B, out);
}

extern "C" cudaError_t cudaZDDotMult(int elems, const cuDoubleComplex* A, const double* B, cuDoubleComplex* out)
{
    return dotMult(dotmultZD_kernel, elems, A, B, out);
}
