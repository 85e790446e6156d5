// y = gpuFFT(a [, direction [, extents]]): forward (-1, the default) or
// inverse (1) Fourier transform over a's dimensions or the given extents,
// first dimension first. A fourth argument is accepted with a warning.
#include <memory>

#include "arguments.hxx"
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "localization.h"
#include "orvaneprint.h"

namespace {

// The type test has to come before the static_cast, which checks nothing at run time; position
// only serves the error text.
types::Double* matrixOption(types::InternalType* value, const char* name, int position)
{
    if (!value->isDouble()) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: A matrix expected.\n"), name, position);
    }
    return static_cast<types::Double*>(value);
}

}  // namespace

// Checks the argument counts and the GPU state, wraps the input, then reads the options in order
// into direction, extents and count. A one-element input is answered with a clone; anything else
// goes to the runtime transform. The options are checked in both cases, so a bad direction is
// refused even for a scalar.
types::Function::ReturnValue orvane_gpuFFT(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuFFT";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 1, 4, nOut, 1, 1, name);
        checkGpuInit(name);
        const GpuArgument a(in[0], name, 1);

        int direction = -1;
        std::unique_ptr<int[]> extents;
        int count = 0;
        // k is a zero-based index and position the one-based number shown to the user: k = 1 is
        // argument 2, the direction.
        for (std::size_t k = 1; k < in.size(); ++k) {
            const int position = static_cast<int>(k) + 1;
            types::Double* option = matrixOption(in[k], name, position);
            if (position == 2) {
                if (!option->isScalar()) {
                    throw formatMessage(gettext("%s: Wrong size for input argument #%d: Scalar expected.\n"), name,
                                        position);
                }
                direction = truncateToInt(option->get(0));
                if (direction != 1 && direction != -1) {
                    throw formatMessage(gettext("%s: Wrong value for input argument #%d: %d or %d expected.\n"), name,
                                        position, 1, -1);
                }
            } else if (position == 3) {
                // At most three extents are accepted. Without a third argument, extents stays null
                // and count stays 0.
                count = option->getSize();
                if (count > 3) {
                    throw formatMessage(gettext("%s: Wrong size for input argument #%d: At most %d expected.\n"),
                                        name, position, 3);
                }
                extents.reset(new int[static_cast<std::size_t>(count)]);
                for (int i = 0; i < count; ++i) extents[static_cast<std::size_t>(i)] = truncateToInt(option->get(i));
            } else {
                orvaneprint("WARNING : Argument #%d will not be used to compute the FFT.\n You can remove it.\n",
                            position);
            }
        }

        // The transform of a single element is that element, so a clone is enough and the output
        // is an object separate from the input.
        if (a->getSize() == 1) {
            out.push_back(a->clone());
        } else {
            // release() gives up the extents array with the call, so nothing here frees it
            // afterwards; on the one-element path the unique_ptr still does.
            out.push_back(gpuFFT(a.get(), direction, extents.release(), count, nullptr));
        }
        return types::Function::OK;
    });
}
