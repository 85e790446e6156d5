// m = gpuMin(a): the smallest element, a host scalar (for complex a the
// element of smallest |re| + |im|); c = gpuMin(a, b): element-wise minima of
// two matrices of the same size, a GPU matrix.
#include "extremum.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"

types::Function::ReturnValue orvane_gpuMin(types::typed_list& in, int nOut, types::typed_list& out)
{
    static const Extremum extremum{"gpuMin", gpuElemMin, gpuComplexMin, gpuMin};
    return extremumGateway(extremum, in, nOut, out);
}
