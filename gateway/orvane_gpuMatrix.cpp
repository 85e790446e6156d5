// Q = gpuMatrix(A, [rows, cols]) or gpuMatrix(A, rows, cols): a copy of A
// with a new shape of the same element count; -1 stands for the size that
// fits.
#include <cstdint>
#include <memory>

#include "arguments.hxx"
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "localization.h"

namespace {

// Refuses anything but a host double matrix before the static_cast, which does no check of its
// own.
types::Double* matrixArgument(types::InternalType* value, const char* name, int position)
{
    if (!value->isDouble()) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: A matrix expected.\n"), name, position);
    }
    return static_cast<types::Double*>(value);
}

// Takes exactly one element, so an empty matrix is refused before get(0) could read it.
int scalarArgument(types::InternalType* value, const char* name, int position)
{
    types::Double* host = matrixArgument(value, name, position);
    if (host->getSize() != 1) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: Scalar expected.\n"), name, position);
    }
    return truncateToInt(host->get(0));
}

// Allows -1, the size to be fitted, and positive sizes; zero and other negatives are refused,
// which also keeps the divisions by rows or cols away from zero.
void checkExtent(int extent, const char* name, int position)
{
    if (extent != -1 && extent <= 0) {
        throw formatMessage(gettext("%s: Wrong value for input argument #%d: A positive value or %d expected.\n"),
                            name, position, -1);
    }
}

}  // namespace

// Reads the requested shape from either call form, resolves a -1, and requires the element count
// to stay the same. The new shape is then set on a clone, so the source keeps its own.
types::Function::ReturnValue orvane_gpuMatrix(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuMatrix";
    return runGateway(name, [&] {
        const int nIn = static_cast<int>(in.size());
        checkArgumentCounts(nIn, 2, 3, nOut, 1, 1, name);
        checkGpuInit(name);
        GpuArgument source(in[0], name, 1);

        // A cols of 0 means that both sizes are to be read from argument 2, as in gpuMatrix(A, [3,
        // 4]).
        int cols = nIn == 3 ? scalarArgument(in[2], name, 3) : 0;
        int rows = 0;
        if (cols != 0) {
            rows = scalarArgument(in[1], name, 2);
        } else {
            types::Double* shape = matrixArgument(in[1], name, 2);
            if (shape->getSize() != 2) {
                throw formatMessage(gettext("%s: Wrong type for input argument #%d: Vector of size %d expected.\n"),
                                    name, 2, 2);
            }
            rows = truncateToInt(shape->get(0));
            cols = truncateToInt(shape->get(1));
        }
        // nIn doubles as the position that supplied cols: 2 for the vector form, 3 when the sizes
        // are separate arguments.
        checkExtent(cols, name, nIn);
        checkExtent(rows, name, 2);

        const int size = source->getSize();
        if (rows == -1 && cols == -1) {
            // Only one size can be left to fit; a single element fits 1 x 1.
            if (size != 1) {
                throw formatMessage(
                    gettext("%s: Wrong value for input argument #%d: A positive value or %d expected.\n"), name, 2,
                    -1);
            }
            rows = 1;
            cols = 1;
        } else if (rows == -1) {
            // Integer division may round down, which the product test below catches. With 12
            // elements, cols = 4 gives rows = 3 and passes; cols = 5 gives rows = 2, and 2 x 5 =
            // 10 is refused.
            rows = size / cols;
        } else if (cols == -1) {
            cols = size / rows;
        }
        // The product is taken in 64 bits because two valid ints can overflow 32: 65536 x 65536 is
        // 2^32.
        if (static_cast<std::int64_t>(rows) * cols != size) {
            throw formatMessage(gettext("%s: Wrong size for argument: Incompatible dimensions.\n"), name);
        }

        std::unique_ptr<GpuPointer> result(source->clone());
        // Only a source with more than two dimensions needs the whole shape replaced; otherwise
        // cuda is null and setting rows and columns is enough.
        PointerCuda* cuda = source->getDims() > 2 ? dynamic_cast<PointerCuda*>(result.get()) : nullptr;
        if (cuda != nullptr) {
            // setRows/setCols keep the trailing dimensions: record the new
            // two-dimensional shape as a whole.
            const int shape[2] = {rows, cols};
            cuda->setShape(2, shape);
        } else {
            result->setRows(rows);
            result->setCols(cols);
        }
        // Ownership passes to the output list only after reshaping; until then an exception frees
        // the clone.
        out.push_back(result.release());
        return types::Function::OK;
    });
}
