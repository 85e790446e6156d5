// Multi-pass driver of the block reductions (sum, extrema): each pass leaves
// one partial result per block, which the next pass reduces, until one block
// remains.
#ifndef ZELVAN_KERNELS_REDUCTION_H
#define ZELVAN_KERNELS_REDUCTION_H

#include "launch.h"

// The threads t below count of a one-dimensional block, in a block-structured
// reduction kernel. On a GPU each thread tests its own index; on the
// simulated device the block's threads are a plain loop over a local index
// (no builtin written per thread), which the compiler turns into vector code.
// The operations of each thread, and their order, are the same both ways.
#ifdef __CUDACC__
#define ZELVAN_REDUCE_THREADS(t, count) \
    {                                   \
        const unsigned int t = threadIdx.x; \
        if (t < (count)) {
#define ZELVAN_REDUCE_END \
    }                     \
    }
#else
#define ZELVAN_REDUCE_THREADS(t, count)                                                   \
    for (unsigned int t = 0, zelvan_reduce_end_ = min(static_cast<unsigned int>(count), blockDim.x); \
         t < zelvan_reduce_end_; ++t) {
#define ZELVAN_REDUCE_END }
#endif

// Threads of block `block` (of `threads` threads) whose round `round` of a
// grid-stride loop over elems elements holds an element: the threads t with
// block * threads + round * gridThreads + t < elems. 64-bit: the position
// after the last round may pass INT_MAX.
__host__ __device__ inline unsigned int threadsHolding(long long start, int elems, unsigned int threads)
{
    const long long left = static_cast<long long>(elems) - start;
    if (left <= 0)
        return 0;
    return left < static_cast<long long>(threads) ? static_cast<unsigned int>(left) : threads;
}

namespace kernel_launch {

// kernel(input, n, partial) reduces n elements of input to one per block.
// The partial buffer of a pass becomes the input of the next one; the
// caller's array is only read.
template <class T>
cudaError_t reduceToHost(void (*kernel)(const T*, int, T*), int elems, const T* d, T* result)
{
    return guarded([&] {
        const cudaDeviceProp prop = deviceLimits();
        const int maxBlock = prop.maxThreadsDim[0];
        const std::size_t sharedBytes = static_cast<std::size_t>(extent(maxBlock)) * sizeof(T);
        const T* input = d;
        int n = elems;
        int blocks = std::min(ceilQuotient(n, maxBlock), prop.maxGridSize[0]);
        DeviceBuffer ownInput;
        for (;;) {
            DeviceBuffer partial(static_cast<std::size_t>(extent(blocks)) * sizeof(T));
            launchAndWait(kernel, Geometry{dim3(extent(blocks)), dim3(extent(maxBlock))}, sharedBytes, input, n,
                          partial.as<T>());
            if (blocks <= 1) {
                T value;
                copy(&value, partial.as<const T>(), sizeof(T), cudaMemcpyDeviceToHost);
                *result = value;
                return;
            }
            ownInput = std::move(partial);
            input = ownInput.as<const T>();
            n = blocks;
            blocks = ceilQuotient(blocks, maxBlock);
        }
    });
}

}  // namespace kernel_launch

#endif
