// [device [, platform [, name]]] = gpuUsed(): the device in use.
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "string.hxx"

types::Function::ReturnValue orvane_gpuUsed(types::typed_list& in, int nOut, types::typed_list& out)
{
    return runGateway("gpuUsed", [&] {
        // The GPU state is checked before the argument counts, so a closed GPU is reported first.
        checkGpuInit("gpuUsed");
        checkArgumentCounts(static_cast<int>(in.size()), 0, 0, nOut, 1, 3, "gpuUsed");
        out.push_back(new types::Double(gpuWhatGpuUsed()));
        // Outputs are positional, so each further one is added after those before it; the count
        // check above caps nOut at 3.
        if (nOut >= 2) {
            out.push_back(new types::Double(gpuWhatPlatformUsed()));
        }
        if (nOut == 3) {
            out.push_back(new types::String(gpuWhatGpuName().c_str()));
        }
        return types::Function::OK;
    });
}
