// Pieces shared by the arithmetic and reduction operations: the result under
// construction, the temporary complex copy of a real operand and the status
// checks of the device calls.
#ifndef ZELVAN_RUNTIME_OPERATION_SUPPORT_HXX
#define ZELVAN_RUNTIME_OPERATION_SUPPORT_HXX

#include <memory>

#include "GpuPointer.hxx"
#include "device_api.h"

namespace operations {

// Owned by the operation until it is handed to the caller with release().
using Result = std::unique_ptr<GpuPointer>;

// A new uninitialised GPU matrix with the full shape of model (every
// dimension), complex or real.
Result resultShapedLike(GpuPointer* model, bool complex);
// A new uninitialised rows x cols GPU matrix.
Result resultOfShape(int rows, int cols, bool complex);

// Reads the sticky cuBLAS status; throws GpuError for a failure.
void checkCublas();
// Throws GpuError for a non-zero code of the kernel library.
void checkKernel(cudaError_t code);
// Waits for the device and throws GpuError when it reports a failure: on a
// GPU that is where a fault of an asynchronous kernel shows.
void synchronize();

// Refuses, before any device work, an operand without elements combined with
// one that has elements: no sequence of the operations can pair them without
// reading outside a buffer. Throws GpuError with id 999.
void refuseEmptyOperand(GpuPointer* a, GpuPointer* b);

inline cuDoubleComplex complexFactor(double re)
{
    cuDoubleComplex z;
    z.x = re;
    z.y = 0.0;
    return z;
}

inline double* realArray(GpuPointer* p)
{
    return p->getGpuPtr();
}

inline cuDoubleComplex* complexArray(GpuPointer* p)
{
    return reinterpret_cast<cuDoubleComplex*>(p->getGpuPtr());
}

// Device copy of a real operand widened to complex (imaginary parts 0), in a
// buffer of the legacy cuBLAS allocator. Freed when the object goes, with the
// status of the release dropped; release() frees it early and answers that
// status for the callers that check it.
class ComplexCopy {
public:
    explicit ComplexCopy(GpuPointer* real);
    ComplexCopy(const ComplexCopy&) = delete;
    ComplexCopy& operator=(const ComplexCopy&) = delete;
    ~ComplexCopy();

    cuDoubleComplex* get() const { return buffer; }
    cublasStatus release();

private:
    cuDoubleComplex* buffer = nullptr;
};

}  // namespace operations

#endif
