// Scatter of data into a list of 1-based positions.
#include "element_threads.h"
#include "index_positions.h"

#include "gpu_kernels.h"
#include "launch.h"

// -1 once an invalid position was met since the last reset.
__device__ int d_iErrInsert;
ZELVAN_REGISTER_VARIABLE(insert, d_iErrInsert);

__global__ void initErrInsert()
{
    d_iErrInsert = 0;
}
ZELVAN_REGISTER_KERNEL(insert, initErrInsert);

// The scatter of data of the target's own element type into the block's
// positions; a refused position flags d_iErrInsert. On the simulated device a
// block whose positions run on by one is filled or copied at once.
template <class T>
static __device__ inline void scatterBlock(T* d_inputA, int inputSize, const T* d_data, const double* pdblPos,
                                           int dataSize, int isScalar)
{
#ifndef __CUDACC__
    if (scatterRun(d_inputA, inputSize, d_data, pdblPos, dataSize, isScalar))
        return;
#endif
    ZELVAN_ELEMENT_THREADS(posInGrid, dataSize)
        const double position = pdblPos[posInGrid];
        if (validPosition(position, inputSize)) {
            d_inputA[elementAt(position)] = isScalar != 0 ? d_data[0] : d_data[posInGrid];
        } else {
            d_iErrInsert = -1;
        }
    ZELVAN_ELEMENT_END
}

__global__ void insert_kernel(double* d_inputA, int inputSize, const double* d_data, const double* pdblPos,
                              int dataSize, int isScalar)
{
    scatterBlock(d_inputA, inputSize, d_data, pdblPos, dataSize, isScalar);
}
ZELVAN_REGISTER_ELEMENT_KERNEL(insert, insert_kernel);

__global__ void insertZ_kernel(double2* d_inputA, int inputSize, const double2* d_data, const double* pdblPos,
                               int dataSize, int isScalar)
{
    scatterBlock(d_inputA, inputSize, d_data, pdblPos, dataSize, isScalar);
}
ZELVAN_REGISTER_ELEMENT_KERNEL(insert, insertZ_kernel);

__global__ void insertZD_kernel(double2* d_inputA, int inputSize, const double* d_data, const double* pdblPos,
                                int dataSize, int isScalar)
{
#ifndef __CUDACC__
    std::ptrdiff_t begin = 0;
    std::ptrdiff_t end = 0;
    if (double2* run = runOf(d_inputA, inputSize, pdblPos, dataSize, &begin, &end)) {
        for (std::ptrdiff_t i = begin; i < end; ++i) {
            run[i - begin].x = isScalar != 0 ? d_data[0] : d_data[i];
            run[i - begin].y = 0.0;
        }
        return;
    }
#endif
    ZELVAN_ELEMENT_THREADS(posInGrid, dataSize)
        const double position = pdblPos[posInGrid];
        if (validPosition(position, inputSize)) {
            const int element = elementAt(position);
            d_inputA[element].x = isScalar != 0 ? d_data[0] : d_data[posInGrid];
            d_inputA[element].y = 0.0;
        } else {
            d_iErrInsert = -1;
        }
    ZELVAN_ELEMENT_END
}
ZELVAN_REGISTER_ELEMENT_KERNEL(insert, insertZD_kernel);

using namespace kernel_launch;

namespace {

template <class Kernel, class TTarget, class TData>
cudaError_t scatter(Kernel kernel, TTarget* target, int targetSize, const TData* data, const double* positions,
                    int count, int isScalar, int* error)
{
    return guarded([&] {
        cudaGetLastError();
        *error = 0;
        const cudaDeviceProp prop = deviceLimits(false);
        const Geometry work = linearLaunch(count, prop.maxThreadsDim[0]);
        const cudaError_t reset = launchKernel(initErrInsert, dim3(1), dim3(1), 0);
        const cudaError_t launched =
            launchKernel(kernel, work.grid, work.block, 0, target, targetSize, data, positions, count, isScalar);
        checkStep(reset != cudaSuccess ? reset : launched);
        // The flag reaches the caller only when the whole call succeeds.
        int flag = 0;
        checkStep(cudaMemcpyFromSymbol(&flag, d_iErrInsert, sizeof(int), 0, cudaMemcpyDeviceToHost));
        raiseIfFailed(cudaThreadSynchronize());
        *error = flag;
    });
}

}  // namespace

extern "C" cudaError_t cudaInsert(double* target, int targetSize, const double* data, const double* positions,
                                  int count, int isScalar, int* error)
{
    return scatter(insert_kernel, target, targetSize, data, positions, count, isScalar, error);
}

extern "C" cudaError_t cudaZInsert(cuDoubleComplex* target, int targetSize, const cuDoubleComplex* data,
                                   const double* positions, int count, int isScalar, int* error)
{
    return scatter(insertZ_kernel, target, targetSize, data, positions, count, isScalar, error);
}

extern "C" cudaError_t cudaZDInsert(cuDoubleComplex* target, int targetSize, const double* data,
                                    const double* positions, int count, int isScalar, int* error)
{
    return scatter(insertZD_kernel, target, targetSize, data, positions, count, isScalar, error);
}
