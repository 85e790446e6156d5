/*
 * Runs the whole call for an extreme-value gateway, with the operations supplied as function
 * pointers in Extremum. Arguments are checked, then converted to GPU matrices, and the argument
 * count selects a GPU matrix or a host scalar as the result.
 */
#include "extremum.hxx"

#include <memory>

#include "arguments.hxx"
#include "checks.hxx"
#include "double.hxx"
#include "localization.h"
#include "results.hxx"

types::Function::ReturnValue extremumGateway(const Extremum& extremum, types::typed_list& in, int nOut,
                                             types::typed_list& out)
{
    const char* name = extremum.name;
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 1, 2, nOut, 1, 1, name);
        checkGpuInit(name);
        // Conversion may copy a host matrix to the device, so it has to follow checkGpuInit.
        const GpuArgument a(in[0], name, 1);
        if (in.size() == 2) {
            const GpuArgument b(in[1], name, 2);
            // No broadcasting; the element counts tell N-D arrays apart.
            if (a->getRows() != b->getRows() || a->getCols() != b->getCols() || a->getSize() != b->getSize()) {
                throw formatMessage(gettext("%s: Wrong size for input argument #%d and #%d: Same size expected.\n"),
                                    name, 1, 2);
            }
            // The result is complex as soon as one operand is. The unique_ptr deletes it if
            // elementwise throws; release hands it over only after success.
            std::unique_ptr<GpuPointer> result(
                createGpuPointer(a->getDims(), a->getDimsArray(), a->isGpuComplex() || b->isGpuComplex()));
            extremum.elementwise(a.get(), b.get(), result.get());
            out.push_back(result.release());
        } else if (a->isGpuComplex()) {
            out.push_back(complexScalar(extremum.complexElement(a.get())));
        } else {
            out.push_back(new types::Double(extremum.realElement(a.get())));
        }
        return types::Function::OK;
    });
}
