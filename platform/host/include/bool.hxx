// Boolean matrix (elements stored as int, nonzero = true).
#ifndef ZELVAN_HOST_BOOL_HXX
#define ZELVAN_HOST_BOOL_HXX

#include "arrayof.hxx"

namespace types {

// Keeps truth values in the int storage of ArrayOf, which supplies element access and resizing;
// the overrides here identify, copy and print them.
class Bool : public ArrayOf<int> {
public:
    explicit Bool(int value);
    Bool(int rows, int cols);
    Bool(int dims, const int* dimsArray);

    OrvaneType getType() override { return OrvaneBool; }
    std::wstring getTypeStr() override { return L"boolean"; }
    std::wstring getShortTypeStr() override { return L"b"; }
    // The copy duplicates the element vectors, so writes to the clone leave this value unchanged.
    Bool* clone() override { return new Bool(*this); }
    bool isBool() override { return true; }
    bool toString(std::wostringstream& ostr) override;
};

}  // namespace types

#endif
