/*
 * Packs a complex number into a new host scalar for gateways to return.
 */
#include "results.hxx"

types::Double* complexScalar(std::complex<double> value)
{
    auto* scalar = new types::Double(1, 1, true);
    scalar->set(0, value.real());
    scalar->setImg(0, value.imag());
    return scalar;
}
