// Host values that gateways return.
#ifndef ZELVAN_GATEWAY_RESULTS_HXX
#define ZELVAN_GATEWAY_RESULTS_HXX

#include <complex>

#include "double.hxx"

// A 1 x 1 complex host matrix.
types::Double* complexScalar(std::complex<double> value);

#endif
