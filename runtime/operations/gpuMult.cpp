// Matrix product. A one-element factor is read back to the host and applied
// with one scal call on a copy of the other operand; otherwise one gemm.
#include <memory>

#include "checkGpuStatus.hxx"
#include "gpu_backend.h"
#include "gpu_runtime.hxx"
#include "operation_support.hxx"
#include "operations_cuda.hxx"

using namespace operations;

namespace {

double realValue(GpuPointer* scalar)
{
    double value = 0.0;
    scalar->getData(&value);
    return value;
}

cuDoubleComplex complexValue(GpuPointer* scalar)
{
    double re = 0.0;
    double im = 0.0;
    scalar->getData(&re, &im);
    cuDoubleComplex z;
    z.x = re;
    z.y = im;
    return z;
}

// c = a b with no transposition, m = rows of a, n = columns of b, k = columns of a.
void zgemm(GpuPointer* a, const cuDoubleComplex* za, GpuPointer* b, const cuDoubleComplex* zb, GpuPointer* c)
{
    const int rowsA = a->getRows();
    cublasZgemm('n', 'n', rowsA, b->getCols(), a->getCols(), complexFactor(1.0), za, rowsA, zb, b->getRows(),
                complexFactor(0.0), complexArray(c), rowsA);
}

// c = complex copy of the matrix operand m, then scaled by the complex scalar
// s. With a scalar b (checkWidenedCopy false) the copy from the widened
// operand is left to the final check.
void scaleByComplex(GpuPointer* m, GpuPointer* s, GpuPointer* c, bool checkWidenedCopy)
{
    const int n = m->getSize();
    if (m->isGpuComplex()) {
        cublasZcopy(n, complexArray(m), 1, complexArray(c), 1);
        checkCublas();
    } else {
        ComplexCopy widened(m);
        cublasZcopy(n, widened.get(), 1, complexArray(c), 1);
        if (checkWidenedCopy) checkCublas();
        checkGpuStatus(widened.release(), GPU_STATUS_CUBLAS);
    }
    cublasZscal(n, complexValue(s), complexArray(c), 1);
}

// c = complex matrix m scaled by the real scalar s.
void scaleByReal(GpuPointer* m, GpuPointer* s, GpuPointer* c)
{
    const int n = m->getSize();
    const double value = realValue(s);
    cublasZcopy(n, complexArray(m), 1, complexArray(c), 1);
    checkCublas();
    cublasZdscal(n, value, complexArray(c), 1);
}

}  // namespace

GpuPointer* gpuMultCuda(GpuPointer* a, GpuPointer* b)
{
    refuseEmptyOperand(a, b);
    const bool complexA = a->isGpuComplex();
    const bool complexB = b->isGpuComplex();
    const int sa = a->getSize();
    const int sb = b->getSize();
    Result c = sa == 1 ? resultShapedLike(b, complexA || complexB)
               : sb == 1 ? resultShapedLike(a, complexA || complexB)
                         : resultOfShape(a->getRows(), b->getCols(), complexA || complexB);

    if (!complexA && !complexB) {
        double* out = realArray(c.get());
        if (sb == 1 && sa > 1) {
            const double value = realValue(b);
            cublasDcopy(sa, realArray(a), 1, out, 1);
            checkCublas();
            cublasDscal(sa, value, out, 1);
        } else if (sa == 1 && sb > 1) {
            const double value = realValue(a);
            cublasDcopy(sb, realArray(b), 1, out, 1);
            checkCublas();
            cublasDscal(sb, value, out, 1);
        } else {
            const int rowsA = a->getRows();
            cublasDgemm('n', 'n', rowsA, b->getCols(), a->getCols(), 1.0, realArray(a), rowsA, realArray(b),
                        b->getRows(), 0.0, out, rowsA);
        }
    } else if (sa == 1 && sb == 1) {
        if (complexA && complexB) {
            zgemm(a, complexArray(a), b, complexArray(b), c.get());
        } else if (complexA) {
            scaleByReal(a, b, c.get());
        } else {
            scaleByReal(b, a, c.get());
        }
    } else if (sb == 1) {
        if (complexB) {
            scaleByComplex(a, b, c.get(), false);
        } else {
            scaleByReal(a, b, c.get());
        }
    } else if (sa == 1) {
        if (complexA) {
            scaleByComplex(b, a, c.get(), true);
        } else {
            scaleByReal(b, a, c.get());
        }
    } else if (!complexA) {
        ComplexCopy widened(a);
        zgemm(a, widened.get(), b, complexArray(b), c.get());
        checkGpuStatus(widened.release(), GPU_STATUS_CUBLAS);
    } else if (!complexB) {
        ComplexCopy widened(b);
        zgemm(a, complexArray(a), b, widened.get(), c.get());
        checkGpuStatus(widened.release(), GPU_STATUS_CUBLAS);
    } else {
        zgemm(a, complexArray(a), b, complexArray(b), c.get());
    }
    checkCublas();
    synchronize();
    return c.release();
}

GpuPointer* gpuMult(GpuPointer* a, GpuPointer* b)
{
    if (useCuda() == 0) return nullptr;
    return gpuMultCuda(a, b);
}
