// m = gpuMin(a): the smallest element, a host scalar (for complex a the
// element of smallest |re| + |im|); c = gpuMin(a, b): element-wise minima of
// two matrices of the same size, a GPU matrix.
#include <complex>
#include <memory>

#include "arguments.hxx"
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "localization.h"

types::Function::ReturnValue orvane_gpuMin(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuMin";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 1, 2, nOut, 1, 1, name);
        checkGpuInit(name);
        const GpuArgument a(in[0], name, 1);
        if (in.size() == 2) {
            const GpuArgument b(in[1], name, 2);
            // No broadcasting; the element counts tell N-D arrays apart.
            if (a->getRows() != b->getRows() || a->getCols() != b->getCols() || a->getSize() != b->getSize()) {
                throw formatMessage(gettext("%s: Wrong size for input argument #%d and #%d: Same size expected.\n"),
                                    name, 1, 2);
            }
            std::unique_ptr<GpuPointer> result(
                createGpuPointer(a->getDims(), a->getDimsArray(), a->isGpuComplex() || b->isGpuComplex()));
            gpuElemMin(a.get(), b.get(), result.get());
            out.push_back(result.release());
        } else if (a->isGpuComplex()) {
            const std::complex<double> element = gpuComplexMin(a.get());
            auto* value = new types::Double(1, 1, true);
            value->set(0, element.real());
            value->setImg(0, element.imag());
            out.push_back(value);
        } else {
            out.push_back(new types::Double(gpuMin(a.get())));
        }
        return types::Function::OK;
    });
}
