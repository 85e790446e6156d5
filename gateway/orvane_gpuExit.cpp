// gpuExit(): clears the interpreter's GPU values, then closes the GPU state.
#include "checks.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"

types::Function::ReturnValue orvane_gpuExit(types::typed_list& in, int nOut, types::typed_list&)
{
    return runGateway("gpuExit", [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 0, 0, nOut, 0, 0, "gpuExit");
        if (isGpuInit() == 0) {
            return types::Function::OK;
        }
        clearGpuVariables("gpuExit");
        gpuExit();
        return types::Function::OK;
    });
}
