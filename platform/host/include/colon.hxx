// The index value `:` (every position).
#ifndef ZELVAN_HOST_COLON_HXX
#define ZELVAN_HOST_COLON_HXX

#include "internal.hxx"

namespace types {

// Carries no positions or bounds of its own, so code that recognises it through isColon must take
// the extent from elsewhere.
class Colon : public InternalType {
public:
    Colon() = default;
    OrvaneType getType() override { return OrvaneColon; }
    std::wstring getTypeStr() override { return L"implicitlist"; }
    std::wstring getShortTypeStr() override { return L"ip"; }
    // This class adds no fields, so a fresh object serves as the copy.
    Colon* clone() override { return new Colon(); }
    bool isColon() override { return true; }
    bool toString(std::wostringstream& ostr) override;
};

}  // namespace types

#endif
