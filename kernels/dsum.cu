// Sum of a real vector.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "reduction.h"

// Each thread accumulates a grid-stride slice, then the block halves its
// partial sums in shared memory; the halving also handles block sizes that
// are not powers of two. The slice loop runs round by round (a round is one
// element per thread), which keeps each thread's order of additions.
__global__ void dsum_kernel(const double* d, int elems, double* result)
{
    ZELVAN_DYNAMIC_SHARED(double, accumResult);
    ZELVAN_REDUCE_THREADS(t, blockDim.x)
        accumResult[t] = 0;
    ZELVAN_REDUCE_END
    const long long gridStride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long start = static_cast<long long>(blockIdx.x) * blockDim.x; start < elems; start += gridStride) {
        const double* round = d + start;
        ZELVAN_REDUCE_THREADS(t, threadsHolding(start, elems, blockDim.x))
            accumResult[t] += round[t];
        ZELVAN_REDUCE_END
    }
    __syncthreads();
    for (unsigned int active = blockDim.x; active > 1;) {
        const unsigned int stride = (active + 1) / 2;
        ZELVAN_REDUCE_THREADS(t, active - stride)
            accumResult[t] += accumResult[t + stride];
        ZELVAN_REDUCE_END
        __syncthreads();
        active = stride;
    }
    ZELVAN_REDUCE_THREADS(t, 1)
        result[blockIdx.x] = accumResult[0];
    ZELVAN_REDUCE_END
}
ZELVAN_REGISTER_BLOCK_KERNEL(dsum, dsum_kernel);

extern "C" cudaError_t cudaDsum(int elems, const double* d, double* result)
{
    return kernel_launch::reduceToHost(dsum_kernel, elems, d, result);
}
