// m = gpuMax(a): the largest element, a host scalar (for complex a the
// element of largest |re| + |im|); c = gpuMax(a, b): element-wise maxima of
// two matrices of the same size, a GPU matrix.
#include "extremum.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"

types::Function::ReturnValue orvane_gpuMax(types::typed_list& in, int nOut, types::typed_list& out)
{
    static const Extremum extremum{"gpuMax", gpuElemMax, gpuComplexMax, gpuMax};
    return extremumGateway(extremum, in, nOut, out);
}
