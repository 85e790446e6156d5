// A user module as the shell's build makes it: kernels with their table.
#include "simdevice/device_kernel.h"

// Writes its value arguments back: out[0] = s, out[1] = i, mark[0] = 42.
extern "C" __global__ void echo_args(double* out, double s, int i, double* mark)
{
    if (threadIdx.x == 0 && blockIdx.x == 0) {
        out[0] = s;
        out[1] = i;
        mark[0] = 42.0;
    }
}

extern "C" __global__ void fill(double* out, double value, int n)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n)
        out[i] = value;
}

// Per-block sums of 64-thread blocks through shared memory and barriers.
extern "C" __global__ void block_sum(double* sums, const double* x)
{
    __shared__ double partial[64];
    const unsigned t = threadIdx.x;
    partial[t] = x[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned step = blockDim.x / 2; step > 0; step /= 2) {
        if (t < step)
            partial[t] += partial[t + step];
        __syncthreads();
    }
    if (t == 0)
        sums[blockIdx.x] = partial[0];
}

extern "C" __global__ void count_threads(unsigned int* counter)
{
    atomicAdd(counter, 1u);
}

// More static shared memory (56000 bytes) than a block may have.
extern "C" __global__ void too_much_shared(double* out)
{
    __shared__ double big[7000];
    big[threadIdx.x] = 1;
    __syncthreads();
    out[threadIdx.x] = big[threadIdx.x];
}

#include "simdevice/module_table.h"
ZELVAN_MODULE_BEGIN
ZELVAN_MODULE_KERNEL(echo_args)
ZELVAN_MODULE_KERNEL(fill)
ZELVAN_MODULE_KERNEL(block_sum)
ZELVAN_MODULE_KERNEL(count_threads)
ZELVAN_MODULE_KERNEL(too_much_shared)
ZELVAN_MODULE_END
