// gpuDeviceInfo(): prints the description of every device.
#include "checks.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"

// Checks that the call has no inputs and no outputs, then lets the runtime print; no open GPU
// state is required.
types::Function::ReturnValue orvane_gpuDeviceInfo(types::typed_list& in, int nOut, types::typed_list&)
{
    return runGateway("gpuDeviceInfo", [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 0, 0, nOut, 0, 0, "gpuDeviceInfo");
        gpuDeviceInfo();
        return types::Function::OK;
    });
}
