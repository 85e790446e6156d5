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
        if (!elementwiseOperands(a.get(), b.get())) {
            throw formatMessage(gettext("%s: Wrong size for inputs arguments: Incoherent substraction.\n"), name);
        }
        out.push_back(gpuSubtract(a.get(), b.get()));
        return types::Function::OK;
    });
}
