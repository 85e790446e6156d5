// Reductions of a GPU matrix to one host value: sums and real extrema by the
// kernel library, the norm and the complex extrema by cuBLAS.
#include <complex>

#include "checkGpuStatus.hxx"
#include "gpu_backend.h"
#include "gpu_kernels.h"
#include "gpu_runtime.hxx"
#include "operation_support.hxx"
#include "operations_cuda.hxx"

using namespace operations;

namespace {

using Reduction = cudaError_t (*)(int, const double*, double*);

// Real matrices only; a complex one gives 0.0 without device work.
double reduceReal(GpuPointer* a, Reduction reduction)
{
    double result = 0.0;
    if (!a->isGpuComplex()) {
        checkKernel(reduction(a->getSize(), realArray(a), &result));
    }
    synchronize();
    return result;
}

using Position = int (*)(int, const cuDoubleComplex*, int);

// The element chosen by cuBLAS (largest or smallest |re| + |im|), fetched alone.
std::complex<double> complexExtremum(GpuPointer* a, Position position)
{
    const int k = position(a->getSize(), complexArray(a), 1);
    checkCublas();
    cuDoubleComplex element;
    element.x = 0.0;
    element.y = 0.0;
    // Position 0 means no element (an empty matrix): nothing to read.
    if (k > 0) {
        checkGpuStatus(cudaMemcpy(&element, complexArray(a) + (k - 1), sizeof(cuDoubleComplex),
                                  cudaMemcpyDeviceToHost),
                       GPU_STATUS_CUDA);
    }
    synchronize();
    return {element.x, element.y};
}

}  // namespace

double gpuSumCuda(GpuPointer* a)
{
    return reduceReal(a, cudaDsum);
}

double gpuMaxCuda(GpuPointer* a)
{
    return reduceReal(a, cudaIdmax);
}

double gpuMinCuda(GpuPointer* a)
{
    return reduceReal(a, cudaIdmin);
}

double gpuNormCuda(GpuPointer* a)
{
    const int n = a->getSize();
    const double norm = a->isGpuComplex() ? cublasDznrm2(n, complexArray(a), 1) : cublasDnrm2(n, realArray(a), 1);
    checkCublas();
    synchronize();
    return norm;
}

std::complex<double> gpuComplexSumCuda(GpuPointer* a)
{
    if (!a->isGpuComplex()) return {gpuSumCuda(a), 0.0};
    cuDoubleComplex sum;
    sum.x = 0.0;
    sum.y = 0.0;
    checkKernel(cudaZsum(a->getSize(), complexArray(a), &sum));
    synchronize();
    return {sum.x, sum.y};
}

std::complex<double> gpuComplexMaxCuda(GpuPointer* a)
{
    if (!a->isGpuComplex()) return {gpuMaxCuda(a), 0.0};
    return complexExtremum(a, cublasIzamax);
}

std::complex<double> gpuComplexMinCuda(GpuPointer* a)
{
    if (!a->isGpuComplex()) return {gpuMinCuda(a), 0.0};
    return complexExtremum(a, cublasIzamin);
}

// Without the CUDA back end there is nothing to reduce: every value is 0.
double gpuSum(GpuPointer* a)
{
    return useCuda() != 0 ? gpuSumCuda(a) : 0.0;
}

double gpuMax(GpuPointer* a)
{
    return useCuda() != 0 ? gpuMaxCuda(a) : 0.0;
}

double gpuMin(GpuPointer* a)
{
    return useCuda() != 0 ? gpuMinCuda(a) : 0.0;
}

double gpuNorm(GpuPointer* a)
{
    return useCuda() != 0 ? gpuNormCuda(a) : 0.0;
}

std::complex<double> gpuComplexSum(GpuPointer* a)
{
    return useCuda() != 0 ? gpuComplexSumCuda(a) : std::complex<double>();
}

std::complex<double> gpuComplexMax(GpuPointer* a)
{
    return useCuda() != 0 ? gpuComplexMaxCuda(a) : std::complex<double>();
}

std::complex<double> gpuComplexMin(GpuPointer* a)
{
    return useCuda() != 0 ? gpuComplexMinCuda(a) : std::complex<double>();
}
