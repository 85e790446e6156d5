// Component-wise sum of a complex vector.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "reduction.h"

// As dsum_kernel, on both parts of each element.
__global__ void zsum_kernel(const double2* d, int elems, double2* result)
{
    ZELVAN_DYNAMIC_SHARED(double2, accumResult);
    ZELVAN_REDUCE_THREADS(t, blockDim.x)
        accumResult[t].x = 0;
        accumResult[t].y = 0;
    ZELVAN_REDUCE_END
    const long long gridStride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long start = static_cast<long long>(blockIdx.x) * blockDim.x; start < elems; start += gridStride) {
        const double2* round = d + start;
        ZELVAN_REDUCE_THREADS(t, threadsHolding(start, elems, blockDim.x))
            accumResult[t].x += round[t].x;
            accumResult[t].y += round[t].y;
        ZELVAN_REDUCE_END
    }
    __syncthreads();
    for (unsigned int active = blockDim.x; active > 1;) {
        const unsigned int stride = (active + 1) / 2;
        ZELVAN_REDUCE_THREADS(t, active - stride)
            accumResult[t].x += accumResult[t + stride].x;
            accumResult[t].y += accumResult[t + stride].y;
        ZELVAN_REDUCE_END
        __syncthreads();
        active = stride;
    }
    ZELVAN_REDUCE_THREADS(t, 1)
        result[blockIdx.x] = accumResult[0];
    ZELVAN_REDUCE_END
}
ZELVAN_REGISTER_BLOCK_KERNEL(zsum, zsum_kernel);

extern "C" cudaError_t cudaZsum(int elems, const cuDoubleComplex* d, cuDoubleComplex* result)
{
    return kernel_launch::reduceToHost(zsum_kernel, elems, d, result);
}
