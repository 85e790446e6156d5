// c = gpuMult(a, b): matrix product on the GPU; a one-element operand scales
// the other.
#include "arguments.hxx"
#include "checks.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "localization.h"

types::Function::ReturnValue orvane_gpuMult(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuMult";
    return runGateway(name, [&] {
        checkGpuInit(name);
        checkArgumentCounts(static_cast<int>(in.size()), 2, 2, nOut, 1, 1, name);
        const GpuArgument a(in[0], name, 1);
        const GpuArgument b(in[1], name, 2);
        const int sa = a->getSize();
        const int sb = b->getSize();
        // An operand without elements cannot scale, nor be scaled by, one
        // that has elements.
        const bool incoherent = (sa == 0) != (sb == 0) || (sa > 1 && sb > 1 && a->getCols() != b->getRows());
        if (incoherent) {
            throw formatMessage(gettext("%s: Wrong size for inputs arguments: Incoherent multiplication.\n"), name);
        }
        // A one-element factor scales an array of any dimensions; the
        // product itself is defined on matrices.
        if (sa > 1 && sb > 1) {
            checkTwoDimensional(a.get(), name, 1);
            checkTwoDimensional(b.get(), name, 2);
        }
        out.push_back(gpuMult(a.get(), b.get()));
        return types::Function::OK;
    });
}
