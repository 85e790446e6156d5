// b = isGpuPointer(x): true when x is a GPU matrix.
#include "arguments.hxx"
#include "bool.hxx"
#include "checks.hxx"
#include "gateways.hxx"

types::Function::ReturnValue orvane_isGpuPointer(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "isGpuPointer";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 1, 1, nOut, 1, 1, name);
        checkGpuInit(name);
        // The raw input is tested without building a GpuArgument, so a host value answers false.
        // The GPU must be initialised even for that answer.
        out.push_back(new types::Bool(isDeviceMatrix(in[0]) ? 1 : 0));
        return types::Function::OK;
    });
}
