// m = gpuDeviceMemInfo(): free memory of the device in use, in bytes.
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"

types::Function::ReturnValue orvane_gpuDeviceMemInfo(types::typed_list& in, int nOut, types::typed_list& out)
{
    return runGateway("gpuDeviceMemInfo", [&] {
        checkGpuInit("gpuDeviceMemInfo");
        checkArgumentCounts(static_cast<int>(in.size()), 0, 0, nOut, 0, 1, "gpuDeviceMemInfo");
        out.push_back(new types::Double(static_cast<double>(gpuDeviceMemInfo())));
        return types::Function::OK;
    });
}
