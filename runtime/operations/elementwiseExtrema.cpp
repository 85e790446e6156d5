// Element-wise maximum and minimum into a matrix the caller made with a's
// shape; the mixed kernels take the complex operand first.
#include <algorithm>

#include "gpu_backend.h"
#include "gpu_kernels.h"
#include "gpu_runtime.hxx"
#include "operation_support.hxx"
#include "operations_cuda.hxx"

using namespace operations;

namespace {

// One kernel per combination of operand kinds, with matching signatures for maximum and minimum,
// so that elementwise() can serve both from a table.
struct ExtremumKernels {
    cudaError_t (*real)(const double*, const double*, double*, int, int);
    cudaError_t (*mixed)(const cuDoubleComplex*, const double*, cuDoubleComplex*, int, int);
    cudaError_t (*complex)(const cuDoubleComplex*, const cuDoubleComplex*, cuDoubleComplex*, int, int);
};

const ExtremumKernels maxKernels = {cudaMaxElementwise, cudaZDMaxElementwise, cudaZMaxElementwise};
const ExtremumKernels minKernels = {cudaMinElementwise, cudaZDMinElementwise, cudaZMinElementwise};

void elementwise(const ExtremumKernels& kernels, GpuPointer* a, GpuPointer* b, GpuPointer* c)
{
    // Comes before any extent or buffer is used.
    refuseEmptyOperand(a, b);
    const bool complexA = a->isGpuComplex();
    const bool complexB = b->isGpuComplex();
    const int rows = a->getRows();
    // Every page of an N-D operand, as far as the result holds.
    const int elements = std::min(a->getSize(), c->getSize());
    // The kernels take a two-dimensional shape, so further dimensions become extra columns: with a
    // of 2 x 3 x 4 and c of 24 elements, cols is 12. If c held only 6, cols would be 3 and the
    // writes would stay inside it.
    const int cols = rows > 0 ? elements / rows : a->getCols();
    cudaError_t code;
    if (!complexA && !complexB) {
        code = kernels.real(realArray(a), realArray(b), realArray(c), rows, cols);
    } else if (complexA && !complexB) {
        // From here on c is addressed as complex, so the caller must have made it complex whenever
        // either operand is.
        code = kernels.mixed(complexArray(a), realArray(b), complexArray(c), rows, cols);
    } else if (!complexA) {
        code = kernels.mixed(complexArray(b), realArray(a), complexArray(c), rows, cols);
    } else {
        code = kernels.complex(complexArray(a), complexArray(b), complexArray(c), rows, cols);
    }
    // A refused launch is reported before waiting for the device.
    checkKernel(code);
    synchronize();
}

}  // namespace

void gpuElemMaxCuda(GpuPointer* a, GpuPointer* b, GpuPointer* c)
{
    elementwise(maxKernels, a, b, c);
}

void gpuElemMinCuda(GpuPointer* a, GpuPointer* b, GpuPointer* c)
{
    elementwise(minKernels, a, b, c);
}

// Without the CUDA back end this returns silently and leaves c untouched.
void gpuElemMax(GpuPointer* a, GpuPointer* b, GpuPointer* c)
{
    if (useCuda() != 0) gpuElemMaxCuda(a, b, c);
}

void gpuElemMin(GpuPointer* a, GpuPointer* b, GpuPointer* c)
{
    if (useCuda() != 0) gpuElemMinCuda(a, b, c);
}
