// c = a + b; a one-element operand is repeated through an increment of 0.
#include <memory>

#include "gpu_backend.h"
#include "gpu_runtime.hxx"
#include "operation_support.hxx"
#include "operations_cuda.hxx"

using namespace operations;

// Copies one operand into a new result and adds the other to it with axpy, which computes y =
// alpha * x + y, here with alpha 1. Neither operand is modified, and the caller owns the result.
GpuPointer* gpuAddCuda(GpuPointer* a, GpuPointer* b)
{
    refuseEmptyOperand(a, b);
    const bool complexA = a->isGpuComplex();
    const bool complexB = b->isGpuComplex();
    const int sa = a->getSize();
    const int sb = b->getSize();
    // Two one-element operands set neither flag and take the ordinary branch with increment 1.
    const bool bScalar = sb == 1 && sa > 1;
    const bool aScalar = sa == 1 && sb > 1;
    // The shape comes from the operand that is not repeated: 1 x 1 plus 3 x 4 gives 3 x 4.
    Result c = resultShapedLike(sa == 1 ? b : a, complexA || complexB);

    if (!complexA && !complexB) {
        double* out = realArray(c.get());
        if (bScalar) {
            cublasDcopy(sa, realArray(a), 1, out, 1);
            checkCublas();
            // Increment 0 reads the same element at every step: [1, 2, 3] plus [10] gives [11, 12,
            // 13].
            cublasDaxpy(sa, 1.0, realArray(b), 0, out, 1);
        } else if (aScalar) {
            cublasDcopy(sb, realArray(b), 1, out, 1);
            checkCublas();
            cublasDaxpy(sb, 1.0, realArray(a), 0, out, 1);
        } else {
            // This branch relies on both operands having the same element count.
            cublasDcopy(sb, realArray(b), 1, out, 1);
            checkCublas();
            cublasDaxpy(sb, 1.0, realArray(a), 1, out, 1);
        }
    } else {
        // A real operand takes part through its complex copy, freed at the
        // end of this block.
        std::unique_ptr<ComplexCopy> widened;
        // At most one of these two lines acts, since two real operands took the other branch, so a
        // single holder is enough.
        if (!complexA) widened.reset(new ComplexCopy(a));
        if (!complexB) widened.reset(new ComplexCopy(b));
        const cuDoubleComplex* za = complexA ? complexArray(a) : widened->get();
        const cuDoubleComplex* zb = complexB ? complexArray(b) : widened->get();
        cuDoubleComplex* out = complexArray(c.get());
        const cuDoubleComplex one = complexFactor(1.0);
        if (bScalar) {
            cublasZcopy(sa, za, 1, out, 1);
            checkCublas();
            cublasZaxpy(sa, one, zb, 0, out, 1);
        } else if (aScalar) {
            cublasZcopy(sb, zb, 1, out, 1);
            checkCublas();
            cublasZaxpy(sb, one, za, 0, out, 1);
        } else {
            cublasZcopy(sb, zb, 1, out, 1);
            checkCublas();
            cublasZaxpy(sa, one, za, 1, out, 1);
        }
        // Runs while the complex copy still exists; leaving the block frees it.
        if (widened) checkCublas();
    }
    checkCublas();
    // Waits for the device, so the sum is complete when the caller receives it.
    synchronize();
    return c.release();
}

GpuPointer* gpuAdd(GpuPointer* a, GpuPointer* b)
{
    if (useCuda() == 0) return nullptr;
    return gpuAddCuda(a, b);
}
