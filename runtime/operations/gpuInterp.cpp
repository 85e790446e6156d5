// One-dimensional cubic Hermite interpolation into outputs the caller made.
#include <vector>

#include "GpuPointer.hxx"
#include "gpu_backend.h"
#include "gpu_kernels.h"
#include "gpu_runtime.hxx"
#include "interp_support.hxx"
#include "operation_support.hxx"
#include "operations_cuda.hxx"

using namespace operations;

void gpuInterpCuda(std::vector<GpuPointer*> in, int nx, std::vector<GpuPointer*> out, int np, int mode)
{
    requireListLength(in, 4);
    requireListLength(out, 4);
    GpuPointer* xp = in[0];
    GpuPointer* x = in[1];
    GpuPointer* y = in[2];
    GpuPointer* d = in[3];
    // The kernels read the knots in order; they cannot test it themselves.
    requireStrictIncreasing(x, nx);
    checkKernel(interp_gpu(realArray(xp), realArray(out[0]), realArray(out[1]), realArray(out[2]), realArray(out[3]),
                           np, realArray(x), realArray(y), realArray(d), nx, mode));
}

void gpuInterp(std::vector<GpuPointer*> in, int nx, std::vector<GpuPointer*> out, int np, int mode)
{
    if (useCuda() != 0) gpuInterpCuda(std::move(in), nx, std::move(out), np, mode);
}
