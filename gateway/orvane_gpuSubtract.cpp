// c = gpuSubtract(a, b): a - b on the GPU; a one-element operand is spread
// over the other (2 - g is 2 minus every element of g).
#include "arguments.hxx"
#include "checks.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "localization.h"

types::Function::ReturnValue orvane_gpuSubtract(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuSubtract";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 2, 2, nOut, 1, 1, name);
        checkGpuInit(name);
        const GpuArgument a(in[0], name, 1);
        const GpuArgument b(in[1], name, 2);
        const int sa = a->getSize();
        const int sb = b->getSize();
        // Besides rows and columns, the element counts (pages of N-D arrays);
        // an operand without elements pairs with nothing.
        const bool incoherent = (sa == 0) != (sb == 0) ||
                                (sa > 1 && sb > 1 &&
                                 (a->getCols() != b->getCols() || a->getRows() != b->getRows() || sa != sb));
        if (incoherent) {
            throw formatMessage(gettext("%s: Wrong size for inputs arguments: Incoherent substraction.\n"), name);
        }
        out.push_back(gpuSubtract(a.get(), b.get()));
        return types::Function::OK;
    });
}
