// Gather of the elements at a list of 1-based positions.
#include "element_threads.h"
#include "index_positions.h"

#include "gpu_kernels.h"
#include "launch.h"

// -1 once an invalid position was met since the last reset.
__device__ int d_iErrExtract;
ZELVAN_REGISTER_VARIABLE(extract, d_iErrExtract);

__global__ void initErrExtract()
{
    d_iErrExtract = 0;
}
ZELVAN_REGISTER_KERNEL(extract, initErrExtract);

// The gather of the block's positions, of one element type; a refused
// position flags d_iErrExtract. On the simulated device a block whose
// positions run on by one is copied at once.
template <class T>
static __device__ inline void gatherBlock(const T* d_inputA, int inputSize, T* d_output, const double* pdblPos,
                                          int outputSize)
{
#ifndef __CUDACC__
    if (gatherRun(d_inputA, inputSize, d_output, pdblPos, outputSize))
        return;
#endif
    ZELVAN_ELEMENT_THREADS(posInGrid, outputSize)
        const double position = pdblPos[posInGrid];
        if (validPosition(position, inputSize)) {
            d_output[posInGrid] = d_inputA[elementAt(position)];
        } else {
            d_iErrExtract = -1;
        }
    ZELVAN_ELEMENT_END
}

__global__ void extract_kernel(const double* d_inputA, int inputSize, double* d_output, const double* pdblPos,
                               int outputSize)
{
    gatherBlock(d_inputA, inputSize, d_output, pdblPos, outputSize);
}
ZELVAN_REGISTER_ELEMENT_KERNEL(extract, extract_kernel);

__global__ void extractZ_kernel(const double2* d_inputA, int inputSize, double2* d_output, const double* pdblPos,
                                int outputSize)
{
    gatherBlock(d_inputA, inputSize, d_output, pdblPos, outputSize);
}
ZELVAN_REGISTER_ELEMENT_KERNEL(extract, extractZ_kernel);

using namespace kernel_launch;

namespace {

template <class Kernel, class T>
cudaError_t gather(Kernel kernel, const T* input, int inputSize, T* output, const double* positions, int outputSize,
                   int* error)
{
    return guarded([&] {
        cudaGetLastError();
        *error = 0;
        const cudaDeviceProp prop = deviceLimits(false);
        const Geometry work = linearLaunch(outputSize, prop.maxThreadsDim[0]);
        const cudaError_t reset = launchKernel(initErrExtract, dim3(1), dim3(1), 0);
        const cudaError_t launched = launchKernel(kernel, work.grid, work.block, 0, input, inputSize, output,
                                                  positions, outputSize);
        checkStep(reset != cudaSuccess ? reset : launched);
        // The flag reaches the caller only when the whole call succeeds.
        int flag = 0;
        checkStep(cudaMemcpyFromSymbol(&flag, d_iErrExtract, sizeof(int), 0, cudaMemcpyDeviceToHost));
        raiseIfFailed(cudaThreadSynchronize());
        *error = flag;
    });
}

}  // namespace

extern "C" cudaError_t cudaExtract(const double* input, int inputSize, double* output, const double* positions,
                                   int outputSize, int* error)
{
    return gather(extract_kernel, input, inputSize, output, positions, outputSize, error);
}

extern "C" cudaError_t cudaZExtract(const cuDoubleComplex* input, int inputSize, cuDoubleComplex* output,
                                    const double* positions, int outputSize, int* error)
{
    return gather(extractZ_kernel, input, inputSize, output, positions, outputSize, error);
}
