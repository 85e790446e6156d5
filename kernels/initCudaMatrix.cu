// Fill of a device array with one value.
#include "element_threads.h"

#include "gpu_kernels.h"
#include "launch.h"

__global__ void initMatrix_kernel(double d, int elems, double* data)
{
    ZELVAN_ELEMENT_THREADS(posInGrid, elems)
        data[posInGrid] = d;
    ZELVAN_ELEMENT_END
}
ZELVAN_REGISTER_ELEMENT_KERNEL(initCudaMatrix, initMatrix_kernel);

using namespace kernel_launch;

extern "C" cudaError_t initCudaMatrix(double value, int elems, double* data)
{
    return guarded([&] {
        const cudaDeviceProp prop = deviceLimits();
        const int maxBlock = prop.maxThreadsDim[0];
        // One block per chunk of at most B elements; a refused chunk is not
        // retried, its error is reported after the last one.
        cudaError_t firstFailure = cudaSuccess;
        int remaining = elems;
        double* start = data;
        do {
            const int threads = std::min(remaining, maxBlock);
            const cudaError_t status =
                launchKernel(initMatrix_kernel, dim3(1), dim3(extent(threads)), 0, value, remaining, start);
            if (firstFailure == cudaSuccess)
                firstFailure = status;
            if (threads <= 0)
                break;
            start += threads;
            remaining -= threads;
        } while (remaining > 0);
        checkStep(firstFailure);
        raiseIfFailed(cudaThreadSynchronize());
    });
}
