// Real or complex double matrix of any number of dimensions.
#ifndef ZELVAN_HOST_DOUBLE_HXX
#define ZELVAN_HOST_DOUBLE_HXX

#include "arrayof.hxx"

namespace types {

class Double : public ArrayOf<double> {
public:
    explicit Double(double value);
    // Complex scalar re + im*i.
    Double(double re, double im);
    Double(int rows, int cols, bool complex = false);
    Double(int dims, const int* dimsArray, bool complex = false);
    // Elements left unset, for a caller that writes every one of them (a copy
    // from device memory): fresh memory is written once, not zeroed first.
    Double(int dims, const int* dimsArray, bool complex, Uninitialised);

    OrvaneType getType() override { return OrvaneDouble; }
    std::wstring getTypeStr() override { return L"constant"; }
    std::wstring getShortTypeStr() override { return L"s"; }
    Double* clone() override { return new Double(*this); }
    bool isDouble() override { return true; }

    // The display text (no name line); rules in double.cpp.
    bool toString(std::wostringstream& ostr) override;
};

}  // namespace types

#endif
