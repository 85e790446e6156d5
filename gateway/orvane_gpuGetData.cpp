// A = gpuGetData(G): the host matrix with G's dimensions and values.
#include <memory>

#include "arguments.hxx"
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"

// Accepts only a device matrix, checks its back end and that it is alive, and only then reads its
// dimensions to allocate a host matrix of the same shape and complexity. The device data is copied
// straight into that matrix, which becomes the output.
types::Function::ReturnValue orvane_gpuGetData(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuGetData";
    return runGateway(name, [&] {
        checkGpuInit(name);
        checkArgumentCounts(static_cast<int>(in.size()), 1, 1, nOut, 1, 1, name);
        GpuPointer* gpu = isDeviceMatrix(in[0]) ? asGpuPointer(in[0]) : nullptr;
        if (gpu == nullptr) {
            Orvaneerror(999, gettext("%s: Wrong type for input argument #1: Device Datatype expected.\n"), name);
            return types::Function::Error;
        }
        checkGpuPointerBackend(gpu, name, 1);
        checkGpuPointerAlive(gpu, name, 1);
        // getData writes every element: no zero fill before the copy.
        auto host = std::make_unique<types::Double>(gpu->getDims(), gpu->getDimsArray(), gpu->isGpuComplex(),
                                                    types::Uninitialised{});
        // An imaginary buffer exists only for a complex result, so its presence picks the overload
        // that fills both parts.
        if (host->getImg() != nullptr) {
            gpu->getData(host->get(), host->getImg());
        } else {
            gpu->getData(host->get());
        }
        // The unique_ptr keeps ownership until here, so an exception during the copy frees the
        // host matrix.
        out.push_back(host.release());
        return types::Function::OK;
    });
}
