// G = gpuOnes(A) or gpuOnes(d1, d2, ...): a real GPU matrix of ones, shaped
// like A or with the given dimensions.
#include <memory>
#include <vector>

#include "arguments.hxx"
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "localization.h"

// Builds a list of dimensions, creates a real GPU matrix from it and fills it with ones. A single
// argument is a model whose shape is copied, whether it lives on the device or on the host; its
// values and complexity play no part. Two or more arguments are the dimensions themselves, one
// scalar each.
types::Function::ReturnValue orvane_gpuOnes(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuOnes";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 1, 1000, nOut, 1, 1, name);
        checkGpuInit(name);
        std::vector<int> shape;
        // A lone number is a model too: gpuOnes(5) copies the shape of a one-element matrix and
        // gives a single one, not five.
        if (in.size() == 1) {
            types::InternalType* model = in[0];
            if (model->isUserType()) {
                GpuPointer* gpu = isDeviceMatrix(model) ? asGpuPointer(model) : nullptr;
                if (gpu == nullptr) {
                    throw formatMessage(
                        gettext("%s: Wrong type for input argument #%d: Device Datatype expected.\n"), name, 1);
                }
                // The back end and liveness checks come before the dimensions of the device matrix
                // are read.
                checkGpuPointerBackend(gpu, name, 1);
                checkGpuPointerAlive(gpu, name, 1);
                // Every dimension is copied, so a 2 x 3 x 4 model gives the shape {2, 3, 4} with
                // its pages kept.
                shape.assign(gpu->getDimsArray(), gpu->getDimsArray() + gpu->getDims());
            } else {
                if (!model->isDouble()) {
                    throw formatMessage(
                        gettext("%s: Wrong type for input argument #%d: Matrix or Device Datatype matrix expected.\n"),
                        name, 1);
                }
                types::Double* host = static_cast<types::Double*>(model);
                if (host->isEmpty()) {
                    throw formatMessage(
                        gettext("%s: Wrong size for input argument #%d: Non empty matrix expected.\n"), name, 1);
                }
                shape.assign(host->getDimsArray(), host->getDimsArray() + host->getDims());
            }
        } else {
            // Each argument adds one dimension in order: gpuOnes(2, 3, 4) builds {2, 3, 4}. The
            // first argument that is not a one-element double ends the call with an error naming
            // its position.
            for (std::size_t k = 0; k < in.size(); ++k) {
                const int position = static_cast<int>(k) + 1;
                if (!in[k]->isDouble()) {
                    return reportArgumentError("%s: Wrong type for input argument #%d: Scalar expected.\n", name,
                                               position);
                }
                if (static_cast<types::Double*>(in[k])->getSize() != 1) {
                    return reportArgumentError("%s: Wrong size for input argument #%d: Scalar expected.\n", name,
                                               position);
                }
                shape.push_back(truncateToInt(hostScalarValue(in[k])));
            }
        }
        // The final false asks for a real matrix, even when the model is complex.
        std::unique_ptr<GpuPointer> result(createGpuPointer(static_cast<int>(shape.size()), shape.data(), false));
        if (result) {
            // The fill happens while the unique_ptr still owns the matrix, so an exception frees
            // it; a null result is neither filled nor returned.
            result->initMatrix(1.0);
            out.push_back(result.release());
        }
        return types::Function::OK;
    });
}
