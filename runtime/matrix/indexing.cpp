// Indexed reading and writing of a GPU matrix. Every index expression becomes
// one real GPU matrix of 1-based linear positions, computed on the device, and
// one gather or scatter launch of the kernel library uses it.
#include <memory>
#include <numeric>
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
// for; *temporary tells whether it was made for the call. Null when the value
// is not an accepted index.
PointerCuda* classify(types::InternalType* value, int extent, bool* temporary)
{
    *temporary = false;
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
    } else if (value->isColon()) {
        std::vector<double> all(static_cast<std::size_t>(extent));
        std::iota(all.begin(), all.end(), 1.0);
        made = new PointerCuda(all.data(), 1, extent);
    } else if (value->isDollar()) {
        double position = 0.0;
        if (!lastIndexPosition(value, extent, &position)) {
            return nullptr;
        }
        made = new PointerCuda(&position, 1, 1);
    } else {
        return nullptr;
    }
    *temporary = true;
    return made;
}

// Appends the device matrix of every index to args, flagging the temporaries;
// false at the first value that is not an accepted index.
bool classifyAll(const types::typed_list& in, int size, int rows, int cols, std::vector<PointerCuda*>& args,
                 bool* temporaries)
{
    const std::size_t count = in.size();
    for (std::size_t p = 0; p < count; ++p) {
        const int extent = count == 1 ? size : (p == 0 ? rows : cols);
        bool temporary = false;
        PointerCuda* index = classify(in[p], extent, &temporary);
        if (index == nullptr) {
            return false;
        }
        args.push_back(index);
        temporaries[p] = temporary;
    }
    return true;
}

// Writes the given index truncated toward zero into out (getSize() doubles
// of device memory), by gathering from the positions 1 .. extent; false when
// one of them truncates to a position outside 1 .. extent.
bool truncateInto(PointerCuda* index, int extent, double* out)
{
    std::vector<double> all(static_cast<std::size_t>(extent));
    std::iota(all.begin(), all.end(), 1.0);
    PointerCuda positions(all.data(), 1, extent);
    int flag = 0;
    checkGpuStatus(cudaExtract(positions.getGpuPtr(), extent, out, index->getGpuPtr(), index->getSize(), &flag),
                   GPU_STATUS_CUDA);
    return flag == 0;
}

void checkCublas()
{
    checkGpuStatus(cublasGetError(), GPU_STATUS_CUBLAS);
}

// Index values known on the host that give an arithmetic progression of
// positions: real scalars, '$' and ':' (a(2, 3), a(:, k), a(i, :), a($)).
// They are checked on the host by the same rules as on the device, without
// reductions or products; extraction reads them with one strided copy and
// insertion scatters over their list, made on the host like a colon's.
struct HostIndex {
    bool colon = false;
    double value = 0.0;
};

bool hostIndex(types::InternalType* value, int extent, HostIndex* index)
{
    if (value->isColon()) {
        index->colon = true;
        return true;
    }
    if (value->isDouble()) {
        auto* host = static_cast<types::Double*>(value);
        if (host->getSize() != 1 || host->isComplex()) {
            return false;
        }
        index->value = host->get(0);
        return true;
    }
    return value->isDollar() && lastIndexPosition(value, extent, &index->value);
}

enum class HostPositions { NotApplicable, Made, Refused };

// Positions start + step * t for t = 0 .. count - 1, shaped rows x cols.
struct Progression {
    long long start = 1;
    long long step = 1;
    int count = 1;
    int rows = 1;
    int cols = 1;
};

// The positions of one or two host indices (see HostIndex); Refused when a
// position is below 1 after truncation. Throws IndexError for a position
// beyond its extent or below 0.
HostPositions hostPositions(const types::typed_list& in, int size, int rows, int cols, Progression* positions)
{
    const int count = static_cast<int>(in.size());
    HostIndex index[2];
    for (int p = 0; p < count; ++p) {
        const int extent = count == 1 ? size : (p == 0 ? rows : cols);
        if (!hostIndex(in[static_cast<std::size_t>(p)], extent, &index[p])) {
            return HostPositions::NotApplicable;
        }
    }
    for (int p = 0; p < count; ++p) {
        const int extent = count == 1 ? size : (p == 0 ? rows : cols);
        if (!index[p].colon && (index[p].value > extent || index[p].value < 0)) {
            invalidIndex();
        }
    }
    long long first[2] = {1, 1};
    for (int p = 0; p < count; ++p) {
        if (!index[p].colon) {
            // Below 1 after truncation, or not a number: the kernels' refusal.
            if (!(index[p].value >= 1.0)) {
                return HostPositions::Refused;
            }
            first[p] = static_cast<long long>(index[p].value);
        }
    }
    // first + step * t for t = 0 .. n - 1, shaped outRows x outCols.
    long long start = first[0];
    long long step = 1;
    int n = 1;
    int outRows = 1;
    int outCols = 1;
    if (count == 1) {
        n = index[0].colon ? size : 1;
        outRows = n;
    } else {
        start = first[0] + static_cast<long long>(rows) * (first[1] - 1);
        if (index[0].colon && index[1].colon) {
            n = size;
            outRows = rows;
            outCols = cols;
        } else if (index[0].colon) {
            n = outRows = rows;
        } else if (index[1].colon) {
            n = outCols = cols;
            step = rows;
        }
    }
    positions->start = start;
    positions->step = step;
    positions->count = n;
    positions->rows = outRows;
    positions->cols = outCols;
    return HostPositions::Made;
}

// The elements at the positions into a new matrix of the progression's
// shape: one strided cuBLAS copy.
GpuPointer* extractStrided(PointerCuda* value, const Progression& positions)
{
    std::unique_ptr<PointerCuda> result(new PointerCuda(positions.rows, positions.cols, value->isGpuComplex()));
    const auto step = static_cast<int>(positions.step);
    if (value->isGpuComplex()) {
        const cuDoubleComplex* from = reinterpret_cast<const cuDoubleComplex*>(value->getGpuPtr()) + (positions.start - 1);
        cublasZcopy(positions.count, from, step, reinterpret_cast<cuDoubleComplex*>(result->getGpuPtr()), 1);
    } else {
        cublasDcopy(positions.count, value->getGpuPtr() + (positions.start - 1), step, result->getGpuPtr(), 1);
    }
    checkCublas();
    cudaThreadSynchronize();
    return result.release();
}

std::unique_ptr<PointerCuda> upload(const Progression& positions)
{
    std::vector<double> list(static_cast<std::size_t>(positions.count));
    for (int t = 0; t < positions.count; ++t) {
        list[static_cast<std::size_t>(t)] = static_cast<double>(positions.start + positions.step * t);
    }
    return std::unique_ptr<PointerCuda>(new PointerCuda(list.data(), positions.rows, positions.cols));
}

Gpu filled(int rows, int cols, double value)
{
    Gpu m(new PointerCuda(rows, cols, false));
    m->initMatrix(value);
    return m;
}

// Frees a block of the legacy cuBLAS allocator unless it has been handed on.
struct CublasBlock {
    void operator()(void* block) const { cublasFree(block); }
};

}  // namespace

types::InternalType* PointerCuda::extract(types::typed_list* in)
{
    CurrentGpuContext current;
    const std::size_t count = in->size();
    if (count > 2) {
        return nullptr;
    }
    std::vector<PointerCuda*> args;
    bool temporaries[2] = {false, false};
    try {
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
        Progression progression;
        switch (hostPositions(*in, getSize(), getRows(), getCols(), &progression)) {
        case HostPositions::Made: return extractStrided(this, progression);
        case HostPositions::Refused: return nullptr;
        case HostPositions::NotApplicable: break;
        }
        auto release = makeCleanup([&] { deleteArgs(args, temporaries); });
        if (!classifyAll(*in, getSize(), getRows(), getCols(), args, temporaries)) {
            return nullptr;
        }
        Gpu positions(computeArgs(args));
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
    CurrentGpuContext current;
    const std::size_t count = in->size();
    if (count > 2) {
        return nullptr;
    }
    std::vector<PointerCuda*> args;
    bool temporaries[2] = {false, false};
    try {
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

        Gpu positions;
        Progression progression;
        switch (hostPositions(*in, getSize(), getRows(), getCols(), &progression)) {
        case HostPositions::Made: positions = upload(progression); break;
        case HostPositions::Refused: invalidIndex();
        case HostPositions::NotApplicable: break;
        }
        auto release = makeCleanup([&] { deleteArgs(args, temporaries); });
        if (!positions) {
            if (!classifyAll(*in, getSize(), getRows(), getCols(), args, temporaries)) {
                return nullptr;
            }
            positions.reset(computeArgs(args));
        }
        if (!positions) {
            invalidIndex();
        }
        const int elements = data->getSize();
        if (elements > 1 && elements != positions->getSize()) {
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

GpuPointer* PointerCuda::computeArgs(std::vector<PointerCuda*> args)
{
    if (args.size() == 1) {
        PointerCuda* index = args[0];
        const double largest = gpuMaxCuda(index);
        const double smallest = gpuMinCuda(index);
        if (largest > getSize() || smallest < 0) {
            invalidIndex();
        }
        if (smallest < 1) {
            // A position in [0, 1) that the kernels would refuse, known before
            // any of them runs: an insertion must not write the valid others.
            return nullptr;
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
    // L(i, j) = I(i) + R * (J(j) - 1) as one product of rank 2:
    // [I, 1] (m x 2) times the transpose of [1, R * (J - 1)] (n x 2), which is
    // the two outer products and their sum. Each index is truncated on its own
    // first, so that the row and column of a position never mix (2.9 in J
    // must not move R * 0.9 rows on) and an index that truncates to 0 is
    // refused, not read in the previous column. The user's indices are only
    // read, never reshaped.
    Gpu left = filled(m, 2, 1.0);
    Gpu right = filled(n, 2, 1.0);
    double* rowsPart = right->getGpuPtr() + n;
    if (!truncateInto(first, getRows(), left->getGpuPtr()) || !truncateInto(second, getCols(), rowsPart)) {
        return nullptr;
    }
    const double r = getRows();
    cublasDscal(n, r, rowsPart, 1);
    checkCublas();
    cublasDaxpy(n, -r, right->getGpuPtr(), 0, rowsPart, 1);
    checkCublas();
    Gpu positions(new PointerCuda(m, n, false));
    cublasDgemm('n', 't', m, n, 2, 1.0, left->getGpuPtr(), m, right->getGpuPtr(), n, 0.0, positions->getGpuPtr(), m);
    checkCublas();
    cudaThreadSynchronize();
    return positions.release();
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
