// G = gpuAlloc(rows, cols): a real GPU matrix, contents undefined.
#include <cmath>

#include "arguments.hxx"
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"

// Validates both extents before creating anything, so a refused call leaves no matrix behind.
// Argument failures are reported at once through reportArgumentError and returned as Error, while
// the two opening checks throw to runGateway.
types::Function::ReturnValue orvane_gpuAlloc(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuAlloc";
    return runGateway(name, [&] {
        checkGpuInit(name);
        checkArgumentCounts(static_cast<int>(in.size()), 2, 2, nOut, 1, 1, name);
        int extents[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const int position = k + 1;
            // The type test must precede the cast to Double below.
            if (!in[k]->isDouble()) {
                return reportArgumentError("%s: Wrong type for input argument #%d: Scalar expected.\n", name,
                                           position);
            }
            if (static_cast<types::Double*>(in[k])->getSize() != 1) {
                return reportArgumentError("%s: Wrong size for input argument #%d: Scalar expected.\n", name,
                                           position);
            }
            // Integral within the int range: fractions, NaN and Inf fail.
            const double value = hostScalarValue(in[k]);
            // 2.5 differs from its truncation 2, and NaN equals nothing, so both fail the first
            // test. 3e9 is integral but truncateToInt limits it to 2147483647, so the second test
            // refuses it.
            if (!(value == std::trunc(value)) || value != static_cast<double>(truncateToInt(value))) {
                return reportArgumentError("%s: Wrong type for input argument #%d: An integer value expected.\n",
                                           name, position);
            }
            extents[k] = truncateToInt(value);
        }
        GpuPointer* result = createGpuPointer(extents[0], extents[1], false);
        if (result != nullptr) {
            out.push_back(result);
        }
        return types::Function::OK;
    });
}
