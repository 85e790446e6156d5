// Polynomial matrices; the last-index marker `$` is a polynomial in "$".
#ifndef ZELVAN_HOST_POLYNOM_HXX
#define ZELVAN_HOST_POLYNOM_HXX

#include <memory>
#include <string>
#include <vector>

#include "arrayof.hxx"
#include "double.hxx"

namespace types {

// One polynomial: coefficients in increasing degree, get(0) is the constant.
class SinglePoly : public ArrayOf<double> {
public:
    explicit SinglePoly(const std::vector<double>& coefficients);

    int getRank() { return getSize() - 1; }
    // New Double (1 x rank+1) holding the coefficients; owned by the caller.
    Double* getCoef();

    OrvaneType getType() override { return OrvaneSinglePoly; }
    std::wstring getTypeStr() override { return L"poly"; }
    std::wstring getShortTypeStr() override { return L"p"; }
    SinglePoly* clone() override { return new SinglePoly(*this); }
    bool isPoly() override { return true; }
    // Text in the variable var, e.g. "-1+$".
    std::wstring toText(const std::wstring& var);
    bool toString(std::wostringstream& ostr) override;
};

class Polynom : public GenericType {
public:
    // 1 x 1 polynomial in var.
    Polynom(const std::wstring& var, const std::vector<double>& coefficients);
    // rows x cols polynomials in var, each the constant 0.
    Polynom(const std::wstring& var, int rows, int cols);
    Polynom(const Polynom& other);
    Polynom& operator=(const Polynom&) = delete;

    const std::wstring& getVariableName() const { return m_var; }
    // Entry i, owned by the polynomial (null outside 0 .. size-1).
    SinglePoly* get(int i);
    // Replaces entry i with a copy of poly.
    bool set(int i, const SinglePoly& poly);

    OrvaneType getType() override { return OrvanePolynom; }
    std::wstring getTypeStr() override { return L"polynomial"; }
    std::wstring getShortTypeStr() override { return L"p"; }
    Polynom* clone() override { return new Polynom(*this); }
    bool isPoly() override { return true; }
    bool isDollar() override { return m_var == L"$"; }
    bool isComplex() override { return false; }
    bool toString(std::wostringstream& ostr) override;

private:
    std::wstring m_var;
    std::vector<std::unique_ptr<SinglePoly>> m_polys;
};

}  // namespace types

#endif
