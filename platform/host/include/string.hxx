// Matrix of wide strings.
#ifndef ZELVAN_HOST_STRING_HXX
#define ZELVAN_HOST_STRING_HXX

#include <string>

#include "arrayof.hxx"

namespace types {

// Matrix whose elements are std::wstring; narrow and wide C strings are accepted at construction
// and by set, and are held as wide text.
class String : public ArrayOf<std::wstring> {
public:
    // Narrow text is UTF-8.
    explicit String(const char* text);
    explicit String(const wchar_t* text);
    String(int rows, int cols);
    String(int dims, const int* dimsArray);

    using ArrayOf<std::wstring>::set;
    // Forwards to the base class's set, which the using declaration keeps visible beside these
    // overloads; text must not be null.
    bool set(int i, const wchar_t* text) { return set(i, std::wstring(text)); }
    bool set(int i, const char* text);

    OrvaneType getType() override { return OrvaneString; }
    std::wstring getTypeStr() override { return L"string"; }
    std::wstring getShortTypeStr() override { return L"c"; }
    String* clone() override { return new String(*this); }
    bool isString() override { return true; }
    bool toString(std::wostringstream& ostr) override;
};

}  // namespace types

#endif
