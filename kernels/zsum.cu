// Component-wise sum of a complex vector.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "reduction.h"

// As dsum_kernel, on both parts of each element.
__global__ void zsum_kernel(const double2* d, int elems, double2* result)
{
    ZELVAN_DYNAMIC_SHARED(double2, accumResult);
    ZELVAN_BLOCK_THREADS_BEGIN
        const int posInGrid = blockIdx.x * blockDim.x + threadIdx.x;
        const int gridStride = blockDim.x * gridDim.x;
        accumResult[threadIdx.x].x = 0;
        accumResult[threadIdx.x].y = 0;
        for (int i = posInGrid; i < elems; i += gridStride) {
            accumResult[threadIdx.x].x += d[i].x;
            accumResult[threadIdx.x].y += d[i].y;
        }
    ZELVAN_BLOCK_THREADS_END
    __syncthreads();
    for (unsigned int active = blockDim.x; active > 1;) {
        const unsigned int stride = (active + 1) / 2;
        ZELVAN_BLOCK_THREADS_BELOW(active - stride)
            accumResult[threadIdx.x].x += accumResult[threadIdx.x + stride].x;
            accumResult[threadIdx.x].y += accumResult[threadIdx.x + stride].y;
        ZELVAN_BLOCK_THREADS_END
        __syncthreads();
        active = stride;
    }
    ZELVAN_BLOCK_THREADS_BELOW(1)
        result[blockIdx.x] = accumResult[0];
    ZELVAN_BLOCK_THREADS_END
}
ZELVAN_REGISTER_BLOCK_KERNEL(zsum, zsum_kernel);

extern "C" cudaError_t cudaZsum(int elems, const cuDoubleComplex* d, cuDoubleComplex* result)
{
    return kernel_launch::reduceToHost(zsum_kernel, elems, d, result);
}
