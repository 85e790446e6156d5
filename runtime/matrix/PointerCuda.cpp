// The GPU matrix of the CUDA back end: shape, kind and one device buffer.
#include <climits>
#include <memory>

#include "GpuPointer.hxx"
#include "checkGpuStatus.hxx"
#include "current_context.hxx"
#include "device_api.h"
#include "double.hxx"
#include "gpu_kernels.h"
#include "gpu_matrix.hxx"
#include "gpu_runtime.hxx"
#include "localization.h"

namespace {

// Shared refusal for operations that need the device buffer: each caller tests isStale() first, so
// the error appears before the dead buffer is used.
[[noreturn]] void throwReleased()
{
    throw GpuError(gettext("GPU matrix of a released GPU context.\n"), 999);
}

}  // namespace

PointerCuda::PointerCuda() = default;

PointerCuda::PointerCuda(int rows, int cols, bool complex)
{
    // The flag has to be set before allocate(), which reads it for the element limit and to
    // reserve two doubles per element.
    this->complex = complex;
    const int shape[2] = {rows, cols};
    setShape(2, shape);
    allocate(nullptr);
}

PointerCuda::PointerCuda(int dims, int* dimsArray, bool complex)
{
    this->complex = complex;
    setShape(dims, dimsArray);
    allocate(nullptr);
}

PointerCuda::PointerCuda(double* re, int rows, int cols)
{
    const int shape[2] = {rows, cols};
    setShape(2, shape);
    allocate(re);
}

PointerCuda::PointerCuda(double* re, int dims, int* dimsArray)
{
    setShape(dims, dimsArray);
    allocate(re);
}

PointerCuda::PointerCuda(double* re, double* im, int rows, int cols)
{
    complex = true;
    const int shape[2] = {rows, cols};
    setShape(2, shape);
    // Nothing is uploaded here: the real and imaginary parts arrive as two arrays, and
    // writecucomplex() below packs them into the pairs that cuDoubleComplex needs.
    allocate(nullptr);
    status = writecucomplex(re, im, rows, cols, reinterpret_cast<cuDoubleComplex*>(getGpuPtr()));
    checkGpuStatus(status, GPU_STATUS_CUDA);
}

PointerCuda::PointerCuda(double* re, double* im, int dims, int* dimsArray)
{
    complex = true;
    setShape(dims, dimsArray);
    allocate(nullptr);
    // The packing is element-wise: all elements as one row.
    status = writecucomplex(re, im, 1, size, reinterpret_cast<cuDoubleComplex*>(getGpuPtr()));
    checkGpuStatus(status, GPU_STATUS_CUDA);
}

PointerCuda::~PointerCuda() = default;

namespace {

// Product of the extents in 64 bits, saturated to the int range: a shape
// beyond it is refused by allocate(), and its product must not wrap first.
int elementProduct(int count, const int* extents)
{
    // An int-range product times one int extent always fits in 64 bits, so checking after each
    // step is enough. For 65536 x 65536 the product 4294967296 exceeds INT_MAX and INT_MAX is
    // returned. With no extents the result is 1.
    long long product = 1;
    for (int d = 0; d < count; ++d) {
        product *= extents[d];
        if (product > INT_MAX) return INT_MAX;
        if (product < INT_MIN) return INT_MIN;
    }
    return static_cast<int>(product);
}

}  // namespace

// Replaces the shape and everything derived from it, but never the buffer, so reshaping a filled
// matrix must keep its element count. rows and cols are the first two extents only: 2 x 3 x 4
// gives rows 2, cols 3 and size 24. newDimsArray must not point into this matrix's own dimsArray,
// because assign() may not read from the container it overwrites.
void PointerCuda::setShape(int newDims, const int* newDimsArray)
{
    dimsArray.assign(newDimsArray, newDimsArray + (newDims > 0 ? newDims : 0));
    dims = newDims;
    size = elementProduct(newDims, dimsArray.data());
    rows = newDims > 0 ? dimsArray[0] : 1;
    cols = newDims > 1 ? dimsArray[1] : 1;
}

void PointerCuda::allocate(const double* hostData)
{
    // The buffer's count and every index of the kernels are 32-bit: a shape
    // with a negative extent or more elements than they can address is refused
    // as the driver refuses a bad size, before its product wraps around.
    long long elements = 1;
    bool valid = true;
    for (int d = 0; d < dims; ++d) {
        valid = valid && dimsArray[d] >= 0;
        // Once valid is false the factor is 0, so the running product cannot overflow on the
        // remaining extents.
        elements *= valid ? dimsArray[d] : 0;
        // A complex matrix needs 2 * size doubles, and that count must fit in an int too. For
        // 40000 x 40000, 1600000000 elements pass as real but are refused as complex, where the
        // limit is 1073741823. A zero extent is accepted.
        valid = valid && elements <= (complex ? INT_MAX / 2 : INT_MAX);
    }
    if (!valid) {
        checkGpuStatus(CUDA_ERROR_INVALID_VALUE, GPU_STATUS_CUDA);
    }
    // Without a context the driver refuses the allocation with its own status.
    matrix.emplace(complex ? 2 * size : size, hostData);
}

bool PointerCuda::hasToString()
{
    return true;
}

bool PointerCuda::toString(std::wostringstream& ostr)
{
    ostr << L"Cuda Device Datatype of size ";
    for (int d = 0; d < dims; ++d) {
        ostr << (d > 0 ? L" x " : L"") << dimsArray[d];
    }
    ostr << L"\n\n";
    // A stale matrix still prints its shape and reports success; only the values are left out,
    // since reading them would throw.
    if (isStale()) {
        ostr << L"(data released with its GPU context)\n";
        return true;
    }
    // The guard must stay alive until the data has been read, so that the transfer runs in the
    // toolbox's context.
    CurrentGpuContext current;
    types::Double host(dims, dimsArray.data(), complex);
    if (host.getImg() != nullptr) {
        getData(host.get(), host.getImg());
    } else {
        getData(host.get());
    }
    host.toString(ostr);
    return true;
}

// Copies the elements on the device, without a trip through the host. The caller owns the result;
// until every check has passed the unique_ptr holds it, so a failure frees the half-made copy.
GpuPointer* PointerCuda::clone()
{
    if (isStale()) {
        throwReleased();
    }
    CurrentGpuContext current;
    std::unique_ptr<PointerCuda> copy(new PointerCuda(dims, dimsArray.data(), complex));
    if (complex) {
        // size counts elements, not doubles, so the complex copy moves size pairs.
        cublasZcopy(size, reinterpret_cast<cuDoubleComplex*>(getGpuPtr()), 1,
                    reinterpret_cast<cuDoubleComplex*>(copy->getGpuPtr()), 1);
    } else {
        cublasDcopy(size, getGpuPtr(), 1, copy->getGpuPtr(), 1);
    }
    // The legacy cuBLAS copy returns no status, so its error has to be fetched separately. The
    // synchronize that follows waits until the copy is finished before the matrix is handed out.
    checkGpuStatus(cublasGetError(), GPU_STATUS_CUBLAS);
    checkGpuStatus(cudaThreadSynchronize(), GPU_STATUS_CUDA);
    return copy.release();
}

void PointerCuda::initMatrix(double value)
{
    if (isStale()) {
        throwReleased();
    }
    status = initCudaMatrix(value, getSize(), getGpuPtr());
    checkGpuStatus(status, GPU_STATUS_CUDA);
}

void PointerCuda::setRows(int newRows)
{
    GpuPointer::setRows(newRows);
    // size is stored, not computed on demand, so it must follow each change of an extent. The
    // buffer is not reallocated.
    recomputeSize();
}

void PointerCuda::setCols(int newCols)
{
    if (dims < 2) {
        // A one-dimensional value gains its second dimension.
        const int shape[2] = {rows, 1};
        // The added extent is 1, so the element count is unchanged: {5} becomes {5, 1}.
        setShape(2, shape);
    }
    GpuPointer::setCols(newCols);
    recomputeSize();
}

void PointerCuda::recomputeSize()
{
    size = elementProduct(dims, dimsArray.data());
}

// Bytes per element: one double, or a pair of doubles when complex.
int PointerCuda::getSizeOfElem()
{
    return complex ? 16 : 8;
}

void PointerCuda::getData(double* re)
{
    if (isStale()) {
        throwReleased();
    }
    matrix->getData(re);
}

void PointerCuda::getData(double* re, double* im)
{
    if (isStale()) {
        throwReleased();
    }
    // All dimensions after the first are folded into columns, so 2 x 3 x 4 is read as 2 x 12. The
    // test on rows avoids a division by zero for an empty matrix.
    status = readcucomplex(re, im, rows, rows > 0 ? size / rows : 0, reinterpret_cast<const cuDoubleComplex*>(getGpuPtr()));
    checkGpuStatus(status, GPU_STATUS_CUDA);
}

// Null when no buffer was ever allocated. Staleness is not tested here, so code that uses the
// address must check it first, as extract() and insert() do through requireLive().
double* PointerCuda::getGpuPtr()
{
    return matrix ? reinterpret_cast<double*>(matrix->getPtr()) : nullptr;
}

int PointerCuda::getRows()
{
    return rows;
}

int PointerCuda::getCols()
{
    return cols;
}

int PointerCuda::getDims()
{
    return dims;
}

// Points into the matrix's own storage, so a later setShape() can invalidate it.
int* PointerCuda::getDimsArray()
{
    return dimsArray.data();
}

int PointerCuda::getSize()
{
    return size;
}

bool PointerCuda::isGpuComplex()
{
    return complex;
}

GpuPointer::GpuType PointerCuda::getGpuType()
{
    return Cuda;
}

void PointerCuda::requireLive() const
{
    if (isStale()) {
        throwReleased();
    }
}

// A matrix without a buffer does not count as stale.
bool PointerCuda::isStale() const
{
    return matrix && matrix->isStale();
}
