// Largest element of a real vector (the value, not its position).
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "reduction.h"

// Only a strictly greater value replaces the running maximum, so a NaN never
// replaces a number. Slots of threads past the end hold nothing and are never
// read: a partner is taken only when it holds a value.
__global__ void idmax_kernel(const double* d, int elems, double* result)
{
    ZELVAN_DYNAMIC_SHARED(double, accumResult);
    ZELVAN_BLOCK_THREADS_BEGIN
        const int posInGrid = blockIdx.x * blockDim.x + threadIdx.x;
        const int gridStride = blockDim.x * gridDim.x;
        if (posInGrid < elems) {
            accumResult[threadIdx.x] = d[posInGrid];
            for (int i = posInGrid + gridStride; i < elems; i += gridStride)
                if (d[i] > accumResult[threadIdx.x])
                    accumResult[threadIdx.x] = d[i];
        }
    ZELVAN_BLOCK_THREADS_END
    __syncthreads();
    for (unsigned int active = blockDim.x; active > 1;) {
        const unsigned int stride = (active + 1) / 2;
        ZELVAN_BLOCK_THREADS_BELOW(active - stride)
            const int posInGrid = blockIdx.x * blockDim.x + threadIdx.x;
            if (posInGrid + static_cast<int>(stride) < elems) {
                // A select rather than a conditional store: no branch on the data.
                const double partner = accumResult[threadIdx.x + stride];
                const double mine = accumResult[threadIdx.x];
                accumResult[threadIdx.x] = partner > mine ? partner : mine;
            }
        ZELVAN_BLOCK_THREADS_END
        __syncthreads();
        active = stride;
    }
    ZELVAN_BLOCK_THREADS_BELOW(1)
        result[blockIdx.x] = accumResult[0];
    ZELVAN_BLOCK_THREADS_END
}
ZELVAN_REGISTER_BLOCK_KERNEL(idmax, idmax_kernel);

extern "C" cudaError_t cudaIdmax(int elems, const double* d, double* result)
{
    return kernel_launch::reduceToHost(idmax_kernel, elems, d, result);
}
