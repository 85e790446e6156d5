// What a kernel source needs to build both ways: with nvcc for a real GPU,
// and with the host compiler for the simulated device.
#ifndef ZELVAN_KERNEL_SUPPORT_H
#define ZELVAN_KERNEL_SUPPORT_H

#ifdef __CUDACC__

#include <cuda_runtime.h>

// The launch's dynamic shared memory, one element per thread of the block.
#define ZELVAN_DYNAMIC_SHARED(T, name) extern __shared__ T name[]
// A block-structured kernel is ordinary per-thread code on a GPU.
#define ZELVAN_BLOCK_THREADS_BEGIN {
#define ZELVAN_BLOCK_THREADS_END }
#define ZELVAN_BLOCK_THREADS_BELOW(count) if (threadIdx.x < (count)) {
// nvcc registers kernels and device variables itself.
#define ZELVAN_REGISTER_KERNEL(module, kernel)
#define ZELVAN_REGISTER_BLOCK_KERNEL(module, kernel)
#define ZELVAN_REGISTER_INDEPENDENT_KERNEL(module, kernel)
#define ZELVAN_REGISTER_VARIABLE(module, variable)

#else

#include "simdevice/device_kernel.h"

#endif

#endif
