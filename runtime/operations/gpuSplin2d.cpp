// Bicubic spline coefficients of grid values: 16 per grid cell, in one column.
#include <climits>

#include "GpuError.hxx"
#include "checkGpuStatus.hxx"
#include "device_api.h"
#include "gpu_backend.h"
#include "gpu_kernels.h"
#include "gpu_runtime.hxx"
#include "interp_codes.h"
#include "operation_support.hxx"
#include "operations_cuda.hxx"

using namespace operations;

namespace {

// Spline types computed from neighbouring values only (no solver work).
bool isLocalType(int type)
{
    return type == SPLINE_MONOTONE || type == SPLINE_FAST || type == SPLINE_FAST_PERIODIC;
}

// A failed call leaves its code pending as the last error as well. The grid
// test reports a pending error instead of clearing it, so drop it here: the
// next gpuSplin2d must not fail with the error already reported now.
void checkSplineStep(cudaError_t code)
{
    if (code != cudaSuccess) {
        cudaGetLastError();
        checkKernel(code);
    }
}

// For the same reason an error an earlier, unrelated call left pending is
// dropped before the test.
bool strictlyIncreasing(GpuPointer* v)
{
    cudaGetLastError();
    int flag = 0;
    checkSplineStep(cudaStrictIncreasing(realArray(v), v->getSize(), &flag));
    return flag != 0;
}

}  // namespace

GpuPointer* gpuSplin2dCuda(GpuPointer* x, GpuPointer* y, GpuPointer* z, int type)
{
    const int nx = x->getSize();
    const int ny = y->getSize();
    // The kernels read nx * ny values; anything else would read past z.
    if (static_cast<long long>(nx) * ny != z->getSize()) {
        throw GpuError("Wrong size for input arguments: the grid values do not match the grid.\n", 999);
    }
    if (!strictlyIncreasing(x) || !strictlyIncreasing(y)) {
        return nullptr;
    }
    const long long coefficients = 16LL * (nx - 1) * (ny - 1);
    if (coefficients > INT_MAX) {
        checkGpuStatus(CUDA_ERROR_INVALID_VALUE, GPU_STATUS_CUDA);
    }

    Result coef = resultOfShape(static_cast<int>(coefficients), 1, false);
    Result t1 = resultOfShape(nx, ny, false);
    Result t2 = resultOfShape(nx, ny, false);
    Result t3 = resultOfShape(nx, ny, false);
    cudaError_t code = cudaSuccess;
    if (isLocalType(type)) {
        code = cudaBicubicSubSplin(realArray(x), realArray(y), realArray(z), nx, ny, realArray(t1.get()),
                                   realArray(t2.get()), realArray(t3.get()), type, realArray(coef.get()));
    } else {
        Result w1 = resultOfShape(nx, ny, false);
        Result w2 = resultOfShape(nx, ny, false);
        Result w3 = resultOfShape(nx, ny, false);
        code = cudaBicubicSplin(realArray(x), realArray(y), realArray(z), nx, ny, realArray(t1.get()),
                                realArray(t2.get()), realArray(t3.get()), realArray(w1.get()), realArray(w2.get()),
                                realArray(w3.get()), type, realArray(coef.get()));
    }
    t1.reset();
    t2.reset();
    t3.reset();
    checkSplineStep(code);
    synchronize();
    return coef.release();
}

GpuPointer* gpuSplin2d(GpuPointer* x, GpuPointer* y, GpuPointer* z, int type)
{
    if (useCuda() == 0) return nullptr;
    return gpuSplin2dCuda(x, y, z, type);
}
