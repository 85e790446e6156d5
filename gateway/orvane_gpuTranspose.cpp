// c = gpuTranspose(a): transpose on the GPU, conjugated for complex a.
#include "arguments.hxx"
#include "checks.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"

types::Function::ReturnValue orvane_gpuTranspose(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuTranspose";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 1, 1, nOut, 1, 1, name);
        checkGpuInit(name);
        const GpuArgument a(in[0], name, 1);
        // A transpose swaps rows and columns only, so the shape is checked before the runtime is
        // called. A complex 1 x 2 row [1+2i, 3-i] becomes the 2 x 1 column 1-2i, 3+i.
        checkTwoDimensional(a.get(), name, 1);
        out.push_back(gpuTranspose(a.get()));
        return types::Function::OK;
    });
}
