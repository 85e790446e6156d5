// c = gpuDoubleCapability(): 1 when the device in use computes in double precision.
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"

types::Function::ReturnValue orvane_gpuDoubleCapability(types::typed_list& in, int nOut, types::typed_list& out)
{
    return runGateway("gpuDoubleCapability", [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 0, 0, nOut, 1, 1, "gpuDoubleCapability");
        checkGpuInit("gpuDoubleCapability");
        out.push_back(new types::Double(gpuDoubleCapability()));
        return types::Function::OK;
    });
}
