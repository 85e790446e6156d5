// n = gpuNorm(a): Euclidean norm of all elements (Frobenius for a matrix),
// a real host scalar.
#include "arguments.hxx"
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"

types::Function::ReturnValue orvane_gpuNorm(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuNorm";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 1, 1, nOut, 1, 1, name);
        checkGpuInit(name);
        const GpuArgument a(in[0], name, 1);
        out.push_back(new types::Double(gpuNorm(a.get())));
        return types::Function::OK;
    });
}
