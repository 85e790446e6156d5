// Largest element of a real vector (the value, not its position).
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "reduction.h"

// Only a strictly greater value replaces the running maximum, so a NaN never
// replaces a number. Slots of threads past the end hold nothing and are never
// read: a partner is taken only when it holds a value. Selects rather than
// conditional stores: no branch on the data.
__global__ void idmax_kernel(const double* d, int elems, double* result)
{
    ZELVAN_DYNAMIC_SHARED(double, accumResult);
    const long long first = static_cast<long long>(blockIdx.x) * blockDim.x;
    const long long gridStride = static_cast<long long>(blockDim.x) * gridDim.x;
    ZELVAN_REDUCE_THREADS(t, threadsHolding(first, elems, blockDim.x))
        accumResult[t] = d[first + t];
    ZELVAN_REDUCE_END
    for (long long start = first + gridStride; start < elems; start += gridStride) {
        const double* round = d + start;
        ZELVAN_REDUCE_THREADS(t, threadsHolding(start, elems, blockDim.x))
            const double candidate = round[t];
            const double mine = accumResult[t];
            accumResult[t] = candidate > mine ? candidate : mine;
        ZELVAN_REDUCE_END
    }
    __syncthreads();
    for (unsigned int active = blockDim.x; active > 1;) {
        const unsigned int stride = (active + 1) / 2;
        // Threads whose partner's slot holds a value: first + t + stride < elems.
        ZELVAN_REDUCE_THREADS(t, min(active - stride, threadsHolding(first + stride, elems, blockDim.x)))
            const double partner = accumResult[t + stride];
            const double mine = accumResult[t];
            accumResult[t] = partner > mine ? partner : mine;
        ZELVAN_REDUCE_END
        __syncthreads();
        active = stride;
    }
    ZELVAN_REDUCE_THREADS(t, 1)
        result[blockIdx.x] = accumResult[0];
    ZELVAN_REDUCE_END
}
ZELVAN_REGISTER_BLOCK_KERNEL(idmax, idmax_kernel);

extern "C" cudaError_t cudaIdmax(int elems, const double* d, double* result)
{
    return kernel_launch::reduceToHost(idmax_kernel, elems, d, result);
}
