// C = gpuClone(G): a deep copy of G in new device memory.
#include "arguments.hxx"
#include "checks.hxx"
#include "gateways.hxx"

types::Function::ReturnValue orvane_gpuClone(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuClone";
    return runGateway(name, [&] {
        checkGpuInit(name);
        checkArgumentCounts(static_cast<int>(in.size()), 1, 1, nOut, 1, 1, name);
        // asGpuPointer requires isDeviceMatrix to hold, hence the order; a failure of either gives
        // null and the same error.
        GpuPointer* gpu = isDeviceMatrix(in[0]) ? asGpuPointer(in[0]) : nullptr;
        if (gpu == nullptr) {
            Orvaneerror(999, gettext("%s: Wrong type for input argument #1: Device Datatype expected.\n"), name);
            return types::Function::Error;
        }
        // Back end and device memory are checked before clone, which has to read the source
        // matrix. The new matrix goes to out, and the argument is left as it is.
        checkGpuPointerBackend(gpu, name, 1);
        checkGpuPointerAlive(gpu, name, 1);
        out.push_back(gpu->clone());
        return types::Function::OK;
    });
}
