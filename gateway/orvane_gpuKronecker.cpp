// c = gpuKronecker(a, b): Kronecker product on the GPU, of any two matrices. The
// kernels see rows and columns only, so arrays with pages are refused rather
// than read through their first page.
#include "arguments.hxx"
#include "checks.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"

types::Function::ReturnValue orvane_gpuKronecker(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuKronecker";
    return runGateway(name, [&] {
        checkGpuInit(name);
        checkArgumentCounts(static_cast<int>(in.size()), 2, 2, nOut, 1, 1, name);
        const GpuArgument a(in[0], name, 1);
        const GpuArgument b(in[1], name, 2);
        checkTwoDimensional(a.get(), name, 1);
        checkTwoDimensional(b.get(), name, 2);
        out.push_back(gpuKronecker(a.get(), b.get()));
        return types::Function::OK;
    });
}
