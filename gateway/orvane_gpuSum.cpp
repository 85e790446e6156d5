// s = gpuSum(a): sum of all elements, a host scalar of a's kind.
#include <complex>

#include "arguments.hxx"
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "results.hxx"

types::Function::ReturnValue orvane_gpuSum(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuSum";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 1, 1, nOut, 1, 1, name);
        checkGpuInit(name);
        const GpuArgument a(in[0], name, 1);
        // The kind of a decides the kind of the result, not the value of the sum: 1+2i and 3-2i
        // add up to 4, which is still returned as a complex scalar with imaginary part 0.
        if (a->isGpuComplex()) {
            out.push_back(complexScalar(gpuComplexSum(a.get())));
        } else {
            out.push_back(new types::Double(gpuSum(a.get())));
        }
        return types::Function::OK;
    });
}
