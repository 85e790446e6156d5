// The common body of gpuMax and gpuMin: one argument gives the extreme element
// as a host scalar, two give the element-wise extremes as a GPU matrix.
#ifndef ZELVAN_GATEWAY_EXTREMUM_HXX
#define ZELVAN_GATEWAY_EXTREMUM_HXX

#include <complex>

#include "GpuPointer.hxx"
#include "function.hxx"

struct Extremum {
    const char* name;
    void (*elementwise)(GpuPointer* a, GpuPointer* b, GpuPointer* result);
    std::complex<double> (*complexElement)(GpuPointer* a);
    double (*realElement)(GpuPointer* a);
};

types::Function::ReturnValue extremumGateway(const Extremum& extremum, types::typed_list& in, int nOut,
                                             types::typed_list& out);

#endif
