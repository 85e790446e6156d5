// Sum of a real vector.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "reduction.h"

// Each thread accumulates a grid-stride slice, then the block halves its
// partial sums in shared memory; the halving also handles block sizes that
// are not powers of two.
__global__ void dsum_kernel(const double* d, int elems, double* result)
{
    ZELVAN_DYNAMIC_SHARED(double, accumResult);
    ZELVAN_BLOCK_THREADS_BEGIN
        const int posInGrid = blockIdx.x * blockDim.x + threadIdx.x;
        const int gridStride = blockDim.x * gridDim.x;
        accumResult[threadIdx.x] = 0;
        for (int i = posInGrid; i < elems; i += gridStride)
            accumResult[threadIdx.x] += d[i];
    ZELVAN_BLOCK_THREADS_END
    __syncthreads();
    for (unsigned int active = blockDim.x; active > 1;) {
        const unsigned int stride = (active + 1) / 2;
        ZELVAN_BLOCK_THREADS_BELOW(active - stride)
            accumResult[threadIdx.x] += accumResult[threadIdx.x + stride];
        ZELVAN_BLOCK_THREADS_END
        __syncthreads();
        active = stride;
    }
    ZELVAN_BLOCK_THREADS_BELOW(1)
        result[blockIdx.x] = accumResult[0];
    ZELVAN_BLOCK_THREADS_END
}
ZELVAN_REGISTER_BLOCK_KERNEL(dsum, dsum_kernel);

extern "C" cudaError_t cudaDsum(int elems, const double* d, double* result)
{
    return kernel_launch::reduceToHost(dsum_kernel, elems, d, result);
}
