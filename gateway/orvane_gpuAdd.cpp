// c = gpuAdd(a, b): a + b on the GPU; a one-element operand is added to
// every element of the other.
#include "arguments.hxx"
#include "checks.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "localization.h"

types::Function::ReturnValue orvane_gpuAdd(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuAdd";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 2, 2, nOut, 1, 1, name);
        checkGpuInit(name);
        const GpuArgument a(in[0], name, 1);
        const GpuArgument b(in[1], name, 2);
        if (!elementwiseOperands(a.get(), b.get())) {
            throw formatMessage(gettext("%s: Wrong size for inputs arguments: Incoherent addition.\n"), name);
        }
        out.push_back(gpuAdd(a.get(), b.get()));
        return types::Function::OK;
    });
}
