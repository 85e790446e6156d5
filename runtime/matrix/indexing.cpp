// Indexed reading and writing of a GPU matrix. Every index expression becomes
// one real GPU matrix of 1-based linear positions, computed on the device, and
// one gather or scatter launch of the kernel library uses it.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "../operations/operations_cuda.hxx"
#include "GpuPointer.hxx"
#include "checkGpuStatus.hxx"
#include "current_context.hxx"
#include "device_api.h"
#include "double.hxx"
#include "gpu_kernels.h"
#include "gpu_matrix.hxx"
#include "internal_error.hxx"
#include "localization.h"
#include "polynom.hxx"

namespace {

using Gpu = std::unique_ptr<GpuPointer>;

// A refusal of the indices, reported to the interpreter with its text.
class IndexError : public std::runtime_error {
public:
    explicit IndexError(const char* message) : std::runtime_error(message) {}
};

[[noreturn]] void invalidIndex()
{
    throw IndexError(gettext("Invalid index.\n"));
}

// Runs the release of the call's temporaries on every way out.
template <class Release>
class Cleanup {
public:
    explicit Cleanup(Release release) : release(release) {}
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    ~Cleanup() { release(); }

private:
    Release release;
};

template <class Release>
Cleanup<Release> makeCleanup(Release release)
{
    return Cleanup<Release>(release);
}

// The host positions 1 .. count: a read-only table made once for the lists
// of ordinary extents, a list of the call's own beyond it.
class PositionList {
public:
    explicit PositionList(int count)
    {
        static const std::vector<double> table = ascending(kTable);
        if (count <= kTable) {
            data = table.data();
        } else {
            own = ascending(count);
            data = own.data();
        }
    }
    // Non-const for the constructors of PointerCuda, which only read it.
    double* get() const { return const_cast<double*>(data); }

private:
    static constexpr int kTable = 1 << 16;

    static std::vector<double> ascending(int count)
    {
        std::vector<double> all(static_cast<std::size_t>(count > 0 ? count : 0));
        for (std::size_t k = 0; k < all.size(); ++k) {
            all[k] = static_cast<double>(k + 1);
        }
        return all;
    }

    const double* data = nullptr;
    std::vector<double> own;
};

// True when every value is a whole number from 1 to INT_MAX: the kernels'
// truncation leaves such a position as it is. NaN is not.
bool wholePositions(const double* values, int count)
{
    bool refused = false;
    for (int k = 0; k < count; ++k) {
        const double v = values[k];
        const bool inRange = v >= 1.0 && v <= 2147483647.0;
        refused |= !inRange | (static_cast<double>(static_cast<int>(inRange ? v : 1.0)) != v);
    }
    return !refused;
}

bool isGpuMatrix(types::InternalType* value)
{
    return value->isUserType() && value->getTypeStr() == L"DeviceDataType";
}

// A GPU matrix given by the user (as an index or as data); null when it is
// not one of this back end's.
PointerCuda* userGpuMatrix(types::InternalType* value)
{
    auto* gpu = dynamic_cast<PointerCuda*>(value);
    if (gpu != nullptr && gpu->isStale()) {
        throw GpuError(gettext("GPU matrix of a released GPU context.\n"), 999);
    }
    return gpu;
}

// The position a last-index marker stands for: its polynomial in '$' at the
// extent (e + c for $ + c, e for $ itself).
bool lastIndexPosition(types::InternalType* marker, int extent, double* position)
{
    types::SinglePoly* poly = static_cast<types::Polynom*>(marker)->get(0);
    if (poly == nullptr) {
        return false;
    }
    *position = 0.0;
    for (int k = poly->getSize() - 1; k >= 0; --k) {
        *position = *position * extent + poly->get(k);
    }
    return true;
}

// The device matrix of one index value, extent being what ':' and '$' stand
// for; *temporary tells whether it was made for the call. When whole is given,
// *whole tells whether the values are known to be whole positions (1, 2, ...;
// a GPU matrix of the user is not looked at on the host). Null when the value
// is not an accepted index.
PointerCuda* classify(types::InternalType* value, int extent, bool* temporary, bool* whole)
{
    *temporary = false;
    bool known = false;
    if (isGpuMatrix(value)) {
        PointerCuda* gpu = userGpuMatrix(value);
        if (gpu == nullptr || gpu->getSize() == 0) {
            return nullptr;
        }
        if (gpu->isGpuComplex()) {
            throw IndexError(gettext("Invalid index: a complex GPU matrix cannot hold positions.\n"));
        }
        return gpu;
    }
    PointerCuda* made = nullptr;
    if (value->isDouble()) {
        auto* host = static_cast<types::Double*>(value);
        if (host->isEmpty() || host->isComplex()) {
            return nullptr;
        }
        made = new PointerCuda(host->get(), host->getDims(), host->getDimsArray());
        known = whole != nullptr && wholePositions(host->get(), host->getSize());
    } else if (value->isColon()) {
        PositionList all(extent);
        made = new PointerCuda(all.get(), 1, extent);
        known = true;
    } else if (value->isDollar()) {
        double position = 0.0;
        if (!lastIndexPosition(value, extent, &position)) {
            return nullptr;
        }
        made = new PointerCuda(&position, 1, 1);
        known = wholePositions(&position, 1);
    } else {
        return nullptr;
    }
    *temporary = true;
    if (whole != nullptr) {
        *whole = known;
    }
    return made;
}

// Appends the device matrix of every index to args, flagging the temporaries
// and, of two indices, those known to hold whole positions; false at the
// first value that is not an accepted index.
bool classifyAll(const types::typed_list& in, int size, int rows, int cols, std::vector<PointerCuda*>& args,
                 bool* temporaries, bool* whole)
{
    const std::size_t count = in.size();
    for (std::size_t p = 0; p < count; ++p) {
        const int extent = count == 1 ? size : (p == 0 ? rows : cols);
        bool temporary = false;
        whole[p] = false;
        PointerCuda* index = classify(in[p], extent, &temporary, count == 2 ? &whole[p] : nullptr);
        if (index == nullptr) {
            return false;
        }
        args.push_back(index);
        temporaries[p] = temporary;
    }
    return true;
}

// A new rows x cols real matrix holding the given index truncated toward
// zero, by gathering from the positions 1 .. trunc(largest), largest being the
// index's largest element (at least 1); null when one of them truncates to a
// position outside that range (0.5, or a NaN that the extremes skipped).
Gpu truncated(PointerCuda* index, double largest, int rows, int cols)
{
    const int count = static_cast<int>(largest);
    PositionList all(count);
    PointerCuda positions(all.get(), 1, count);
    Gpu result(new PointerCuda(rows, cols, false));
    int flag = 0;
    checkGpuStatus(cudaExtract(positions.getGpuPtr(), count, result->getGpuPtr(), index->getGpuPtr(),
                               index->getSize(), &flag),
                   GPU_STATUS_CUDA);
    return flag == 0 ? std::move(result) : nullptr;
}

// True when a position of the list would be refused by the scatter: below 1
// after truncation, or not a number. The extremes skip NaN, the sum does not.
bool holdsRefusedPosition(GpuPointer* positions)
{
    return !(gpuMinCuda(positions) >= 1.0) || std::isnan(gpuSumCuda(positions));
}

Gpu filled(int rows, int cols, double value)
{
    Gpu m(new PointerCuda(rows, cols, false));
    m->initMatrix(value);
    return m;
}

// Gives a matrix another two-dimensional shape of the same element count for
// the lifetime of the view, then its own shape back.
class ShapeView {
public:
    ShapeView(PointerCuda* matrix, int rows, int cols)
        : matrix(matrix), dims(matrix->getDims()), shape(matrix->getDimsArray(), matrix->getDimsArray() + dims)
    {
        const int viewed[2] = {rows, cols};
        matrix->setShape(2, viewed);
    }
    ShapeView(const ShapeView&) = delete;
    ShapeView& operator=(const ShapeView&) = delete;
    ~ShapeView() { matrix->setShape(dims, shape.data()); }

private:
    PointerCuda* matrix;
    int dims;
    std::vector<int> shape;
};

// Frees a block of the legacy cuBLAS allocator unless it has been handed on.
struct CublasBlock {
    void operator()(void* block) const { cublasFree(block); }
};

}  // namespace

types::InternalType* PointerCuda::extract(types::typed_list* in)
{
    const std::size_t count = in->size();
    if (count > 2) {
        return nullptr;
    }
    std::vector<PointerCuda*> args;
    bool temporaries[2] = {false, false};
    bool whole[2] = {false, false};
    try {
        // A failed push is a failure of the operation like any other.
        CurrentGpuContext current;
        requireLive();
        if (count == 0) {
            throw IndexError(gettext("Invalid index: one or two indices expected.\n"));
        }
        if (count == 1 && (*in)[0]->isColon()) {
            // a(:): every element as one column, whatever the dimensions.
            std::unique_ptr<GpuPointer> column(clone());
            const int shape[2] = {getSize(), 1};
            static_cast<PointerCuda*>(column.get())->setShape(2, shape);
            return column.release();
        }
        if (count == 2 && (*in)[0]->isColon() && (*in)[1]->isColon()) {
            return clone();
        }
        auto release = makeCleanup([&] { deleteArgs(args, temporaries); });
        if (!classifyAll(*in, getSize(), getRows(), getCols(), args, temporaries, whole)) {
            return nullptr;
        }
        Gpu positions(computeArgs(args, whole));
        if (!positions) {
            return nullptr;
        }
        return extract(positions.get());
    } catch (const GpuError& e) {
        throw ast::InternalError(e.what());
    } catch (const IndexError& e) {
        throw ast::InternalError(e.what());
    }
}

types::InternalType* PointerCuda::insert(types::typed_list* in, types::InternalType* source)
{
    const std::size_t count = in->size();
    if (count > 2) {
        return nullptr;
    }
    std::vector<PointerCuda*> args;
    bool temporaries[2] = {false, false};
    bool whole[2] = {false, false};
    try {
        // A failed push is a failure of the operation like any other.
        CurrentGpuContext current;
        requireLive();
        if (count == 0) {
            throw IndexError(gettext("Invalid index: one or two indices expected.\n"));
        }
        PointerCuda* data = nullptr;
        std::unique_ptr<PointerCuda> madeData;
        if (isGpuMatrix(source)) {
            data = userGpuMatrix(source);
            if (data == nullptr || data->getSize() == 0) {
                return nullptr;
            }
            if (data->getGpuPtr() == getGpuPtr()) {
                // a(k) = a: the scatter must not read what it is overwriting.
                madeData.reset(static_cast<PointerCuda*>(data->clone()));
                data = madeData.get();
            }
        } else if (source->isDouble()) {
            auto* host = static_cast<types::Double*>(source);
            if (host->isEmpty()) {
                return nullptr;
            }
            madeData.reset(host->isComplex()
                               ? new PointerCuda(host->get(), host->getImg(), host->getDims(), host->getDimsArray())
                               : new PointerCuda(host->get(), host->getDims(), host->getDimsArray()));
            data = madeData.get();
        } else {
            return nullptr;
        }

        auto release = makeCleanup([&] { deleteArgs(args, temporaries); });
        if (!classifyAll(*in, getSize(), getRows(), getCols(), args, temporaries, whole)) {
            return nullptr;
        }
        Gpu positions(computeArgs(args, whole));
        if (!positions) {
            invalidIndex();
        }
        const int elements = data->getSize();
        if (elements > 1 && elements != positions->getSize()) {
            invalidIndex();
        }
        // Every position is checked before anything is written, so that a
        // refused assignment leaves the value as it was. Two indices have been
        // checked one by one while their positions were formed.
        if (count == 1 && holdsRefusedPosition(positions.get())) {
            invalidIndex();
        }
        if (insert(data, positions.get(), elements < 2 ? 1 : 0) != 0) {
            invalidIndex();
        }
        return this;
    } catch (const GpuError& e) {
        throw ast::InternalError(e.what());
    } catch (const IndexError& e) {
        throw ast::InternalError(e.what());
    }
}

GpuPointer* PointerCuda::computeArgs(std::vector<PointerCuda*> args, const bool* whole)
{
    if (args.size() == 1) {
        PointerCuda* index = args[0];
        const double largest = gpuMaxCuda(index);
        const double smallest = gpuMinCuda(index);
        if (largest > getSize() || smallest < 0) {
            invalidIndex();
        }
        // The same positions as a column, in the index's column-major order;
        // the user's index keeps its own shape.
        std::unique_ptr<GpuPointer> column(index->clone());
        const int shape[2] = {index->getSize(), 1};
        static_cast<PointerCuda*>(column.get())->setShape(2, shape);
        return column.release();
    }

    PointerCuda* first = args[0];
    PointerCuda* second = args[1];
    const double largestI = gpuMaxCuda(first);
    const double largestJ = gpuMaxCuda(second);
    const double smallestI = gpuMinCuda(first);
    const double smallestJ = gpuMinCuda(second);
    if (largestI > getRows() || largestJ > getCols() || smallestI < 0 || smallestJ < 0) {
        invalidIndex();
    }
    const int m = first->getSize();
    const int n = second->getSize();
    // Each index truncated on its own, as a column I and a row J: the row and
    // column of a position never mix (2.9 in J must not move R*0.9 rows on),
    // and an index that truncates to 0 is refused, not read in the previous
    // column. An index known to hold whole positions is one of the call's
    // own and is used as it is, viewed as a column or a row; any other is
    // truncated into a copy, so that the user's indices are only read, never
    // reshaped. An extreme is NaN only when its index holds one.
    if (!(smallestI >= 1 && smallestJ >= 1 && largestI >= 1 && largestJ >= 1)) {
        return nullptr;
    }
    Gpu truncatedI = whole[0] ? nullptr : truncated(first, largestI, m, 1);
    Gpu truncatedJ = whole[1] ? nullptr : truncated(second, largestJ, 1, n);
    if ((!whole[0] && !truncatedI) || (!whole[1] && !truncatedJ)) {
        return nullptr;
    }
    PointerCuda* column = whole[0] ? first : static_cast<PointerCuda*>(truncatedI.get());
    PointerCuda* row = whole[1] ? second : static_cast<PointerCuda*>(truncatedJ.get());
    // The call's own temporaries take the shapes of the products and give
    // them back afterwards.
    ShapeView columnView(column, m, 1);
    ShapeView rowView(row, 1, n);
    Gpu onesM = filled(m, 1, 1.0);
    Gpu onesN = filled(1, n, 1.0);
    Gpu one = filled(1, 1, 1.0);
    double r = getRows();
    Gpu rowCount(new PointerCuda(&r, 1, 1));
    // L(i, j) = I(i) + R * (J(j) - 1): two outer products and their sum.
    Gpu h(gpuSubtractCuda(row, one.get()));
    Gpu l(gpuMultCuda(rowCount.get(), h.get()));
    Gpu a(gpuMultCuda(onesM.get(), l.get()));
    Gpu b(gpuMultCuda(column, onesN.get()));
    return gpuAddCuda(a.get(), b.get());
}

void PointerCuda::deleteArgs(std::vector<PointerCuda*>& args, bool* temporaries)
{
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (temporaries[k]) {
            delete args[k];
            temporaries[k] = false;
        }
    }
    args.clear();
}

GpuPointer* PointerCuda::extract(GpuPointer* positions)
{
    requireLive();
    std::unique_ptr<PointerCuda> result(new PointerCuda(positions->getDims(), positions->getDimsArray(), complex));
    int flag = 0;
    if (complex) {
        status = cudaZExtract(reinterpret_cast<const cuDoubleComplex*>(getGpuPtr()), getSize(),
                              reinterpret_cast<cuDoubleComplex*>(result->getGpuPtr()), positions->getGpuPtr(),
                              positions->getSize(), &flag);
    } else {
        status = cudaExtract(getGpuPtr(), getSize(), result->getGpuPtr(), positions->getGpuPtr(),
                             positions->getSize(), &flag);
    }
    checkGpuStatus(status, GPU_STATUS_CUDA);
    return flag == 0 ? result.release() : nullptr;
}

int PointerCuda::insert(GpuPointer* data, GpuPointer* positions, int isScalar)
{
    requireLive();
    int flag = 0;
    if (!complex && !data->isGpuComplex()) {
        status = cudaInsert(getGpuPtr(), getSize(), data->getGpuPtr(), positions->getGpuPtr(), positions->getSize(),
                            isScalar, &flag);
    } else {
        if (!complex) {
            // Complex data into a real value: the value becomes complex first,
            // every element with imaginary part 0.
            void* block = nullptr;
            checkGpuStatus(cublasAlloc(getSize(), 16, &block), GPU_STATUS_CUBLAS);
            std::unique_ptr<void, CublasBlock> widened(block);
            status = rewritecucomplex(getGpuPtr(), rows, getSize() / rows, static_cast<cuDoubleComplex*>(block));
            checkGpuStatus(status, GPU_STATUS_CUDA);
            complex = true;
            matrix->setPtr(reinterpret_cast<CUdeviceptr>(widened.release()), 2 * getSize());
        }
        auto* target = reinterpret_cast<cuDoubleComplex*>(getGpuPtr());
        if (data->isGpuComplex()) {
            status = cudaZInsert(target, getSize(), reinterpret_cast<const cuDoubleComplex*>(data->getGpuPtr()),
                                 positions->getGpuPtr(), positions->getSize(), isScalar, &flag);
        } else {
            status = cudaZDInsert(target, getSize(), data->getGpuPtr(), positions->getGpuPtr(), positions->getSize(),
                                  isScalar, &flag);
        }
    }
    checkGpuStatus(status, GPU_STATUS_CUDA);
    return flag;
}
