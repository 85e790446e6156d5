// Multi-pass driver of the block reductions (sum, extrema): each pass leaves
// one partial result per block, which the next pass reduces, until one block
// remains.
#ifndef ZELVAN_KERNELS_REDUCTION_H
#define ZELVAN_KERNELS_REDUCTION_H

#include "launch.h"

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
