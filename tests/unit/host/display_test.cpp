/*
 * Compares the exact text that toString writes with a table of expected strings, for scalars,
 * matrices, empty values and other types. A table row holds a function that builds the value, the
 * text, and, where needed, long digits or a line width. The single test body applies the two
 * settings, builds the value and compares; the fixture then restores the settings, which would
 * otherwise carry over into later tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "orvane_host.hxx"

namespace {

// A false result is recorded but does not end the test, so the text is still compared.
std::wstring shown(types::InternalType& value)
{
    std::wostringstream ostr;
    EXPECT_TRUE(value.toString(ostr));
    return ostr.str();
}

// Numbers are given column by column: {1, 3, 2, 40} as 2x2 shows the rows 1 2 and 3 40. set
// receives only a pointer, so each list must hold rows * cols numbers. A non-empty im makes the
// matrix complex.
std::unique_ptr<types::Double> matrix(int rows, int cols, std::vector<double> re, std::vector<double> im = {})
{
    auto d = std::make_unique<types::Double>(rows, cols, !im.empty());
    d->set(re.data());
    if (!im.empty()) {
        d->setImg(im.data());
    }
    return d;
}

std::unique_ptr<types::Double> row(std::vector<double> re)
{
    // Read before the move below, after which the size of re can no longer be relied on.
    const int cols = static_cast<int>(re.size());
    return matrix(1, cols, std::move(re));
}

enum class Digits { Short, Long };

// make is a function and not a finished value, so the object is built inside its own test and not
// while the table is initialized before main.
struct DisplayCase {
    const char* what;
    std::function<std::unique_ptr<types::InternalType>()> make;
    const wchar_t* text;
    Digits digits = Digits::Short;
    // Decides how many columns go into a block. At width 40, ten columns of 5 characters split
    // into 8 and 2; at width 20, three columns of 9 characters split into 2 and 1. Sixteen columns
    // of 5 still fit the default.
    int lineWidth = orvane::display::kDefaultLineWidth;
};

// Lets GoogleTest name the failing case by its description; the struct would otherwise print as
// raw bytes.
void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << c.what;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class Display : public ::testing::TestWithParam<DisplayCase> {
protected:
    void TearDown() override
    {
        orvane::display::setLongFormat(false);
        orvane::display::setLineWidth(orvane::display::kDefaultLineWidth);
    }
};

TEST_P(Display, Text)
{
    // Both settings are applied in every case, so a row that leaves them out really runs with
    // short digits and the default width.
    orvane::display::setLongFormat(GetParam().digits == Digits::Long);
    orvane::display::setLineWidth(GetParam().lineWidth);
    std::unique_ptr<types::InternalType> value = GetParam().make();
    EXPECT_EQ(shown(*value), GetParam().text) << GetParam().what;
}

// The double parameter matters: scalar(5) is the value 5. Elsewhere in the table the argument
// types choose the constructor of Double: (1.0, 2.0) is the complex number 1 + 2i, while (0, 3)
// with ints is an empty 0x3 matrix.
std::unique_ptr<types::InternalType> scalar(double value)
{
    return std::make_unique<types::Double>(value);
}

// The numbers sit on both sides of each change of notation. 1234.5 stays fixed and 12345.678 takes
// an exponent; 9999.97 does too, because five digits round it to 10000. Integers are written whole
// at 123456789 but not at 1e10. In a matrix a common factor may be taken out, so 1e-10 and 2e-10
// show as 1.0000 and 2.0000 under 1.0e-10, while 1 beside 1e-5 gets exponents so that both stay
// visible.
const DisplayCase kCases[] = {
    // scalars
    {"integer", [] { return scalar(5); }, L"5\n"},
    {"large integer", [] { return scalar(123456789); }, L"123456789\n"},
    {"integer beyond 1e10", [] { return scalar(1e10); }, L"1.0000e+10\n"},
    {"fraction keeps its decimals", [] { return scalar(2.5); }, L"2.5000\n"},
    {"almost one is not one", [] { return scalar(1.00001); }, L"1.0000\n"},
    {"negative fraction", [] { return scalar(-3.5); }, L"-3.5000\n"},
    {"third", [] { return scalar(1.0 / 3); }, L"0.3333\n"},
    {"four leading digits", [] { return scalar(1234.5); }, L"1234.5\n"},
    {"five leading digits", [] { return scalar(12345.678); }, L"1.2346e+04\n"},
    {"rounds up into the next decade", [] { return scalar(9999.97); }, L"1.0000e+04\n"},
    {"hundredths", [] { return scalar(0.05); }, L"0.050000\n"},
    {"thousandths", [] { return scalar(0.001); }, L"1.0000e-03\n"},
    {"tiny", [] { return scalar(1e-10); }, L"1.0000e-10\n"},
    {"negative zero", [] { return scalar(-0.0); }, L"0\n"},
    {"not a number", [] { return scalar(kNaN); }, L"NaN\n"},
    {"minus infinity", [] { return scalar(-kInf); }, L"-Inf\n"},
    {"complex integers", [] { return std::make_unique<types::Double>(1.0, 2.0); }, L"1 + 2i\n"},
    {"complex fractions", [] { return std::make_unique<types::Double>(0.5, -1.5); }, L"0.5000 - 1.5000i\n"},
    {"complex NaN part", [] { return std::make_unique<types::Double>(1.0, kNaN); }, L"1 + NaNi\n"},
    {"complex negative zero part", [] { return std::make_unique<types::Double>(2.0, -0.0); }, L"2 + 0i\n"},
    // empty values show their size
    {"empty", [] { return std::make_unique<types::Double>(0, 0); }, L"[](0x0)\n"},
    {"empty with columns", [] { return std::make_unique<types::Double>(0, 3); }, L"[](0x3)\n"},
    {"empty bool", [] { return std::make_unique<types::Bool>(1, 0); }, L"[](1x0)\n"},
    {"empty string", [] { return std::make_unique<types::String>(2, 0); }, L"[](2x0)\n"},
    {"empty int", [] { return std::make_unique<types::Int32>(0, 1); }, L"[](0x1)\n"},
    // matrices
    {"integer matrix", [] { return matrix(2, 2, {1, 3, 2, 40}); }, L"    1    2\n    3   40\n"},
    {"fixed matrix", [] { return row({1.5, -2}); }, L"    1.5000   -2.0000\n"},
    {"exact zero among fractions", [] { return row({0, 1.5, -0.0}); }, L"        0   1.5000        0\n"},
    {"fixed with wider integer part", [] { return row({1, 1000.5}); }, L"      1.0000   1000.5000\n"},
    {"small scale factor", [] { return row({1e-10, 2e-10}); }, L"   1.0e-10 *\n\n   1.0000   2.0000\n"},
    {"large scale factor", [] { return row({100000.5, 200000}); }, L"   1.0e+05 *\n\n   1.0000   2.0000\n"},
    {"no scale factor of one", [] { return matrix(2, 2, {0.25, 1e-3, -1.5, 2}); },
     L"    0.2500   -1.5000\n    0.0010    2.0000\n"},
    {"one and 1e-5 both visible", [] { return row({1, 1e-5}); }, L"   1.0000e+00   1.0000e-05\n"},
    {"one beside a million", [] { return row({1, 1e6 + 0.5}); }, L"   1.0000e+00   1.0000e+06\n"},
    {"non-finite among integers", [] { return matrix(2, 2, {kNaN, kInf, 1, -kInf}); }, L"    NaN      1\n    Inf   -Inf\n"},
    {"non-finite among fractions", [] { return row({kNaN, 0.5}); }, L"      NaN   0.5000\n"},
    {"complex matrix", [] { return matrix(1, 2, {1, 3}, {2, -4}); }, L"   1 + 2i   3 - 4i\n"},
    {"complex parts aligned", [] { return matrix(1, 2, {0.5, 1.5}, {0, 2.5}); },
     L"   0.5000 +      0i   1.5000 + 2.5000i\n"},
    {"n-d slices",
     [] {
         // One row, two columns, two pages. The data fill the first page before the second, so 1
         // and 2 appear under (:,:,1) and 3 and 4 under (:,:,2).
         const int dims[3] = {1, 2, 2};
         auto d = std::make_unique<types::Double>(3, dims);
         const double data[4] = {1, 2, 3, 4};
         d->set(data);
         return d;
     },
     L"(:,:,1)\n   1   2\n\n(:,:,2)\n   3   4\n"},
    // wide matrices split to the line width
    {"column blocks", [] { return row({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); },
     L" Columns 1 through 8:\n\n    1    2    3    4    5    6    7    8\n\n Columns 9 and 10:\n\n    9   10\n",
     Digits::Short, 40},
    {"last block of one column", [] { return matrix(2, 3, {1.5, 2, 3, 4, 5, 6}); },
     L" Columns 1 and 2:\n\n   1.5000   3.0000\n   2.0000   4.0000\n\n Column 3:\n\n   5.0000\n   6.0000\n",
     Digits::Short, 20},
    {"fits in 80 columns", [] { return row({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}); },
     L"    1    2    3    4    5    6    7    8    9   10   11   12   13   14   15   16\n"},
    // format long
    {"long pi", [] { return scalar(M_PI); }, L"3.141592653589793\n", Digits::Long},
    {"long third", [] { return scalar(1.0 / 3); }, L"0.333333333333333\n", Digits::Long},
    {"long integer stays an integer", [] { return scalar(42); }, L"42\n", Digits::Long},
    {"long matrix", [] { return row({M_PI, -1}); }, L"    3.141592653589793   -1.000000000000000\n", Digits::Long},
    {"long tiny", [] { return scalar(1e-10); }, L"1.000000000000000e-10\n", Digits::Long},
    // other types
    {"bool scalar", [] { return std::make_unique<types::Bool>(0); }, L"F\n"},
    {"bool row",
     [] {
         // Element 1 is left as constructed and expected to show F. The 7 must show T like the 1,
         // not as a number.
         auto b = std::make_unique<types::Bool>(1, 3);
         b->set(0, 1);
         b->set(2, 7);
         return b;
     },
     L"  T  F  T\n"},
    {"string scalar quotes doubled", [] { return std::make_unique<types::String>("a\"b"); }, L"\"a\"\"b\"\n"},
    {"string matrix",
     [] {
         // Elements 0 and 1 form the first column, so "a" and "bbb" share a row. Shorter strings
         // are padded after the closing quote to line up the next column.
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
         // 200 does not fit a signed 8-bit number; read as one it would show as -56.
         auto i = std::make_unique<types::UInt8>(1, 2);
         i->set(0, uint8_t(200));
         i->set(1, uint8_t(7));
         return i;
     },
     L"   200     7\n"},
    {"int64 extremes",
     [] {
         // Both ends need exact integer output: the maximum would round up to 9223372036854775808
         // as a double, and the minimum cannot be negated within int64_t.
         auto i = std::make_unique<types::Int64>(1, 2);
         i->set(0, std::numeric_limits<int64_t>::min());
         i->set(1, std::numeric_limits<int64_t>::max());
         return i;
     },
     L"   -9223372036854775808    9223372036854775807\n"},
    {"dollar minus one", [] { return std::make_unique<types::Polynom>(L"$", std::vector<double>{-1, 1}); }, L"-1+$\n"},
};

INSTANTIATE_TEST_SUITE_P(Values, Display, ::testing::ValuesIn(kCases));

}  // namespace
