// Element-wise products of real and complex arrays.
#include "element_threads.h"

#include "gpu_kernels.h"
#include "launch.h"

// Each thread reads its operands before it writes, so that the output may be
// one of the inputs.
__global__ void dotmult_kernel(const double* dA, const double* dB, int elems, double* result)
{
    ZELVAN_ELEMENT_THREADS(posInGrid, elems)
        result[posInGrid] = dA[posInGrid] * dB[posInGrid];
    ZELVAN_ELEMENT_END
}
ZELVAN_REGISTER_ELEMENT_KERNEL(dotmult, dotmult_kernel);

__global__ void dotmultZ_kernel(const double2* dA, const double2* dB, int elems, double2* result)
{
    ZELVAN_ELEMENT_THREADS(posInGrid, elems)
        const double2 a = dA[posInGrid];
        const double2 b = dB[posInGrid];
        double2 product;
        product.x = a.x * b.x - a.y * b.y;
        product.y = a.x * b.y + a.y * b.x;
        result[posInGrid] = product;
    ZELVAN_ELEMENT_END
}
ZELVAN_REGISTER_ELEMENT_KERNEL(dotmult, dotmultZ_kernel);

__global__ void dotmultZD_kernel(const double2* dA, const double* dB, int elems, double2* result)
{
    ZELVAN_ELEMENT_THREADS(posInGrid, elems)
        const double2 a = dA[posInGrid];
        const double b = dB[posInGrid];
        double2 product;
        product.x = a.x * b;
        product.y = a.y * b;
        result[posInGrid] = product;
    ZELVAN_ELEMENT_END
}
ZELVAN_REGISTER_ELEMENT_KERNEL(dotmult, dotmultZD_kernel);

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
