// CUDA C++ names for kernels compiled by the host compiler for the simulated
// device. Kernel sources include "kernel_support.h" (kernels/), which pulls in
// this header under g++ and the real toolkit under nvcc.
//
// Contract used by kernel sources (the implementation fills in the bodies):
//   __global__ __device__ __host__ __forceinline__   qualifiers (no effect here)
//   __shared__                 static per-block memory (one block runs at a time
//                              on a worker thread, so thread_local storage)
//   threadIdx blockIdx blockDim gridDim   builtins, set per simulated thread
//   __syncthreads()            block barrier
//   ZELVAN_DYNAMIC_SHARED(T, name)        declares T* name: the launch's dynamic
//                              shared memory (extern __shared__ under nvcc)
//   ZELVAN_BLOCK_THREADS_BEGIN / ZELVAN_BLOCK_THREADS_END
//                              in a block-structured kernel: the code between
//                              runs once per thread of the block, threadIdx set
//                              (a plain block under nvcc)
//   ZELVAN_REGISTER_KERNEL(module, kernel)        kernel run thread by thread
//   ZELVAN_REGISTER_BLOCK_KERNEL(module, kernel)  block-structured kernel, run
//                              once per block
//   ZELVAN_REGISTER_VARIABLE(module, variable)    a __device__ variable readable
//                              with cudaMemcpyFromSymbol
//   atomicAdd atomicExch atomicMin atomicMax atomicCAS, __double2int_rz, math
#ifndef ZELVAN_SIMDEVICE_DEVICE_KERNEL_H
#define ZELVAN_SIMDEVICE_DEVICE_KERNEL_H

#include "simdevice/cuda_runtime.h"
#include "simdevice/vector_types.h"

#endif
