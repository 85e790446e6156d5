// Test whether a real vector is strictly increasing.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "launch.h"

// Every thread only ever clears the flag, so the order of the writes does not
// matter. Comparisons are ordered: a pair with a NaN leaves the flag alone.
__global__ void strictIncreasing_kernel(const double* data, int size, int* result)
{
    const unsigned int xIndex = blockIdx.x * blockDim.x + threadIdx.x;
    if (xIndex >= static_cast<unsigned int>(size - 1))
        return;
    if (data[xIndex] >= data[xIndex + 1])
        *result = 0;
}
ZELVAN_REGISTER_KERNEL(strictIncreasing, strictIncreasing_kernel);

using namespace kernel_launch;

extern "C" cudaError_t cudaStrictIncreasing(const double* data, int size, int* result)
{
    return guarded([&] {
        // An error still pending from an earlier call is reported, not cleared.
        const cudaDeviceProp prop = deviceLimits(false);
        const int maxBlock = prop.maxThreadsDim[0];
        const int pairs = size - 1;
        const Geometry g{dim3(extent(ceilQuotient(pairs, maxBlock))), dim3(extent(std::min(pairs, maxBlock)))};
        DeviceBuffer flag(sizeof(int));
        const int increasing = 1;
        copy(flag.as<int>(), &increasing, sizeof(int), cudaMemcpyHostToDevice);
        launchAndWait(strictIncreasing_kernel, g, 0, data, size, flag.as<int>());
        int value = 0;
        copy(&value, flag.as<const int>(), sizeof(int), cudaMemcpyDeviceToHost);
        *result = value;
    });
}
