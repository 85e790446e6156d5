// info = gpuPtrInfo(G): the name of the back end G lives in.
#include "arguments.hxx"
#include "checks.hxx"
#include "gateways.hxx"
#include "string.hxx"

// Checks the argument counts and the GPU state, obtains the device pointer behind the argument,
// and turns its back-end type into a string for the caller. Only the type tag is consulted here;
// no matrix data is read.
types::Function::ReturnValue orvane_gpuPtrInfo(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuPtrInfo";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 1, 1, nOut, 1, 1, name);
        checkGpuInit(name);
        GpuPointer* gpu = describedGpuPointer(in[0], name);
        switch (gpu->getGpuType()) {
        case GpuPointer::Cuda:
            out.push_back(new types::String("Cuda Pointer"));
            break;
        case GpuPointer::OpenCL:
            out.push_back(new types::String("OpenCL Pointer"));
            break;
        }
        return types::Function::OK;
    });
}
