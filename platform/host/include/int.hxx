// Integer matrices Int8 .. UInt64.
#ifndef ZELVAN_HOST_INT_HXX
#define ZELVAN_HOST_INT_HXX

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "arrayof.hxx"

namespace types {

// Integer matrices as one template over the element type, with a conversion from double beside it.
// IntTraits supplies the type code and the two names that Int reports through its overrides; it
// has no general definition, so an element type without a specialisation does not compile. The
// constructors do not call convertToInt, so a caller starting from doubles applies it first.
template <typename T>
struct IntTraits;

#define ZELVAN_INT_TRAITS(T, KIND, NAME, SHORT)                       \
    template <>                                                       \
    struct IntTraits<T> {                                             \
        static constexpr InternalType::OrvaneType kind = InternalType::KIND; \
        static const wchar_t* name() { return NAME; }                 \
        static const wchar_t* shortName() { return SHORT; }           \
    };
ZELVAN_INT_TRAITS(int8_t, OrvaneInt8, L"int8", L"i8")
ZELVAN_INT_TRAITS(int16_t, OrvaneInt16, L"int16", L"i16")
ZELVAN_INT_TRAITS(int32_t, OrvaneInt32, L"int32", L"i32")
ZELVAN_INT_TRAITS(int64_t, OrvaneInt64, L"int64", L"i64")
ZELVAN_INT_TRAITS(uint8_t, OrvaneUInt8, L"uint8", L"ui8")
ZELVAN_INT_TRAITS(uint16_t, OrvaneUInt16, L"uint16", L"ui16")
ZELVAN_INT_TRAITS(uint32_t, OrvaneUInt32, L"uint32", L"ui32")
ZELVAN_INT_TRAITS(uint64_t, OrvaneUInt64, L"uint64", L"ui64")
#undef ZELVAN_INT_TRAITS

// Round to nearest (halves away from zero), saturating at the type's range;
// NaN gives 0.
template <typename T>
T convertToInt(double value)
{
    // Must come first: NaN fails both range comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    const double r = std::round(value);
    // For unsigned types min() is 0, so negative values and minus infinity end here as 0.
    if (r <= static_cast<double>(std::numeric_limits<T>::min())) {
        return std::numeric_limits<T>::min();
    }
    // max() of 64-bit types is not exact as a double: compare with 2^bits.
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    // For int8_t the limit is 2^7 = 128: 127.5 rounds to 128 and gives 127, while 127.4 rounds to
    // 127 and goes on to the cast.
    if (r >= limit) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(r);
}

template <typename T>
class Int : public ArrayOf<T> {
public:
    explicit Int(T value) : ArrayOf<T>(2, kScalarDims, false) { this->m_real[0] = value; }
    // The temporary array lives until the delegated constructor has returned.
    Int(int rows, int cols) : Int(2, std::array<int, 2>{rows, cols}.data()) {}
    Int(int dims, const int* dimsArray) : ArrayOf<T>(dims, dimsArray, false) {}

    InternalType::OrvaneType getType() override { return IntTraits<T>::kind; }
    std::wstring getTypeStr() override { return IntTraits<T>::name(); }
    std::wstring getShortTypeStr() override { return IntTraits<T>::shortName(); }
    Int* clone() override { return new Int(*this); }
    bool isInt() override { return true; }
    bool toString(std::wostringstream& ostr) override;

private:
    static constexpr int kScalarDims[2] = {1, 1};
};

// Before C++17 a static constexpr array whose address is used, as the scalar constructor does,
// needs this definition outside the class.
template <typename T>
constexpr int Int<T>::kScalarDims[2];

extern template class Int<int8_t>;
extern template class Int<int16_t>;
extern template class Int<int32_t>;
extern template class Int<int64_t>;
extern template class Int<uint8_t>;
extern template class Int<uint16_t>;
extern template class Int<uint32_t>;
extern template class Int<uint64_t>;

typedef Int<int8_t> Int8;
typedef Int<int16_t> Int16;
typedef Int<int32_t> Int32;
typedef Int<int64_t> Int64;
typedef Int<uint8_t> UInt8;
typedef Int<uint16_t> UInt16;
typedef Int<uint32_t> UInt32;
typedef Int<uint64_t> UInt64;

}  // namespace types

#endif
