// c = gpuDotMult(a, b): element-wise product on the GPU; a one-element
// operand scales the other through the matrix product.
#include "arguments.hxx"
#include "checks.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "localization.h"

types::Function::ReturnValue orvane_gpuDotMult(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuDotMult";
    return runGateway(name, [&] {
        checkGpuInit(name);
        checkArgumentCounts(static_cast<int>(in.size()), 2, 2, nOut, 1, 1, name);
        const GpuArgument a(in[0], name, 1);
        const GpuArgument b(in[1], name, 2);
        const int sa = a->getSize();
        const int sb = b->getSize();
        auto sameSize = [] { return gettext("%s: Wrong size for inputs arguments: Same size expected.\n"); };
        if ((sa == 0) != (sb == 0)) {
            throw formatMessage(sameSize(), name);
        }
        if (sa == 1 || sb == 1) {
            out.push_back(gpuMult(a.get(), b.get()));
            return types::Function::OK;
        }
        // Rows, columns and the element count (pages of N-D arrays).
        if (a->getRows() != b->getRows() || a->getCols() != b->getCols() || sa != sb) {
            throw formatMessage(sameSize(), name);
        }
        out.push_back(gpuDotMult(a.get(), b.get()));
        return types::Function::OK;
    });
}
