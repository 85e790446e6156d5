// Evaluation of a bicubic interpolant into outputs the caller made; the
// length of the output list chooses value, gradient or Hessian.
#include <vector>

#include "GpuPointer.hxx"
#include "gpu_backend.h"
#include "gpu_kernels.h"
#include "gpu_runtime.hxx"
#include "interp_support.hxx"
#include "operation_support.hxx"
#include "operations_cuda.hxx"

using namespace operations;

void gpuInterp2dCuda(std::vector<GpuPointer*> in, int nx, int ny, std::vector<GpuPointer*> out, int np, int mode)
{
    requireListLength(in, 5);
    // One output for the value, three with the gradient, six with the Hessian.
    const std::size_t outputs = out.size();
    requireListLength(out, outputs <= 1 ? 1 : outputs <= 3 ? 3 : 6);
    double* xp = realArray(in[0]);
    double* yp = realArray(in[1]);
    GpuPointer* x = in[2];
    GpuPointer* y = in[3];
    double* c = realArray(in[4]);
    requireStrictIncreasing(x, nx);
    requireStrictIncreasing(y, ny);
    cudaError_t code;
    if (outputs == 1) {
        code = interp2d_gpu(realArray(x), realArray(y), c, nx, ny, xp, yp, realArray(out[0]), np, mode);
    } else if (outputs <= 3) {
        code = interp2dWithGrad_gpu(realArray(x), realArray(y), c, nx, ny, xp, yp, realArray(out[0]),
                                    realArray(out[1]), realArray(out[2]), np, mode);
    } else {
        code = interp2dWithGradAnHes_gpu(realArray(x), realArray(y), c, nx, ny, xp, yp, realArray(out[0]),
                                         realArray(out[1]), realArray(out[2]), realArray(out[3]), realArray(out[4]),
                                         realArray(out[5]), np, mode);
    }
    checkKernel(code);
}

void gpuInterp2d(std::vector<GpuPointer*> in, int nx, int ny, std::vector<GpuPointer*> out, int np, int mode)
{
    if (useCuda() != 0) gpuInterp2dCuda(std::move(in), nx, ny, std::move(out), np, mode);
}
