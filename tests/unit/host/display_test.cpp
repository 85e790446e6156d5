#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "orvane_host.hxx"

namespace {

std::wstring shown(types::InternalType& value)
{
    std::wostringstream ostr;
    EXPECT_TRUE(value.toString(ostr));
    return ostr.str();
}

std::unique_ptr<types::Double> matrix(int rows, int cols, std::vector<double> re, std::vector<double> im = {})
{
    auto d = std::make_unique<types::Double>(rows, cols, !im.empty());
    d->set(re.data());
    if (!im.empty()) {
        d->setImg(im.data());
    }
    return d;
}

struct DisplayCase {
    const char* what;
    std::function<std::unique_ptr<types::InternalType>()> make;
    const wchar_t* text;
};

void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << c.what;
}

const double kInf = std::numeric_limits<double>::infinity();

class Display : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(Display, Text)
{
    std::unique_ptr<types::InternalType> value = GetParam().make();
    EXPECT_EQ(shown(*value), GetParam().text) << GetParam().what;
}

const DisplayCase kCases[] = {
    {"integer", [] { return std::make_unique<types::Double>(5.0); }, L"5\n"},
    {"fraction", [] { return std::make_unique<types::Double>(2.5); }, L"2.5\n"},
    {"third", [] { return std::make_unique<types::Double>(1.0 / 3); }, L"0.33333\n"},
    {"tiny", [] { return std::make_unique<types::Double>(1e-10); }, L"1.0000e-10\n"},
    {"large fraction", [] { return std::make_unique<types::Double>(123456.7); }, L"1.2346e+05\n"},
    {"negative zero", [] { return std::make_unique<types::Double>(-0.0); }, L"0\n"},
    {"minus infinity", [] { return std::make_unique<types::Double>(-kInf); }, L"-Inf\n"},
    {"complex", [] { return std::make_unique<types::Double>(1.0, 2.0); }, L"1 + 2i\n"},
    {"complex negative imaginary", [] { return std::make_unique<types::Double>(0.5, -1.5); }, L"0.5 - 1.5i\n"},
    {"empty", [] { return std::make_unique<types::Double>(0, 0); }, L"[]\n"},
    {"integer matrix", [] { return matrix(2, 2, {1, 3, 2, 40}); }, L"    1    2\n    3   40\n"},
    {"fixed matrix", [] { return matrix(1, 2, {1.5, -2}); }, L"    1.5000   -2.0000\n"},
    {"small scale factor", [] { return matrix(1, 2, {1e-10, 2e-10}); }, L"   1.0e-10 *\n\n   1.0000   2.0000\n"},
    {"wide magnitudes", [] { return matrix(1, 2, {1, 1e6 + 0.5}); }, L"   1.0e+06 *\n\n   0.0000   1.0000\n"},
    {"non-finite", [] { return matrix(2, 2, {NAN, kInf, 1, -kInf}); }, L"    NaN      1\n    Inf   -Inf\n"},
    {"complex matrix", [] { return matrix(1, 2, {1, 3}, {2, -4}); }, L"   1 + 2i   3 - 4i\n"},
    {"n-d slices",
     [] {
         const int dims[3] = {1, 2, 2};
         auto d = std::make_unique<types::Double>(3, dims);
         const double data[4] = {1, 2, 3, 4};
         d->set(data);
         return d;
     },
     L"(:,:,1)\n   1   2\n\n(:,:,2)\n   3   4\n"},
    {"bool scalar", [] { return std::make_unique<types::Bool>(0); }, L"F\n"},
    {"bool row",
     [] {
         auto b = std::make_unique<types::Bool>(1, 3);
         b->set(0, 1);
         b->set(2, 7);
         return b;
     },
     L"  T  F  T\n"},
    {"string scalar quotes doubled", [] { return std::make_unique<types::String>("a\"b"); }, L"\"a\"\"b\"\n"},
    {"string matrix",
     [] {
         auto s = std::make_unique<types::String>(2, 2);
         s->set(0, "a");
         s->set(1, "cc");
         s->set(2, "bbb");
         s->set(3, "d");
         return s;
     },
     L"  \"a\"   \"bbb\"\n  \"cc\"  \"d\"\n"},
    {"int8 scalar", [] { return std::make_unique<types::Int8>(int8_t(-3)); }, L"-3\n"},
    {"uint8 row",
     [] {
         auto i = std::make_unique<types::UInt8>(1, 2);
         i->set(0, uint8_t(200));
         i->set(1, uint8_t(7));
         return i;
     },
     L"   200     7\n"},
    {"dollar minus one", [] { return std::make_unique<types::Polynom>(L"$", std::vector<double>{-1, 1}); }, L"-1+$\n"},
};

INSTANTIATE_TEST_SUITE_P(Values, Display, ::testing::ValuesIn(kCases));

}  // namespace
