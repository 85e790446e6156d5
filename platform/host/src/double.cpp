// Display of a Double (toString writes this text, without a name line;
// every line ends with "\n"). p is the number of significant digits: 5
// (format short, the default) or 16 (format long).
//
// - Empty (any extent 0): its size, "[](0x0)", "[](0x3)", "[](2x0x3)".
// - 1 x 1 real: integers below 1e10 without decimals ("5", "-3"); else, when
//   the value rounded to p significant digits has d digits before the point
//   with -1 <= d <= p - 1 (0.01 <= |x| < 10^(p-1)), fixed with p significant
//   digits ("2.5000", "0.3333", "-3.5000", "1234.5", "0.010000"); else
//   exponent form with p - 1 decimals ("1.0000e-10", "1.2346e+04"). "Inf",
//   "-Inf", "NaN". Never "-0".
// - 1 x 1 complex: "re + imi" or "re - |im|i", both parts in one format
//   chosen as for a matrix without scale factor ("1 + 2i",
//   "0.5000 - 1.5000i").
// - Matrix: one format for all elements (display.cpp, NumberFormat::choose):
//   integers; fixed; a common scale factor 10^e (a first line
//   "   1.0e+05 *", an empty line, then elements / 10^e); or, when the
//   magnitudes span more than p - 1 decades, every element in exponent form.
//   An exact zero shows as "0". Every element right-aligned to the widest
//   element of the whole array and preceded by three blanks; complex
//   elements "re + imi" with real and imaginary parts each aligned.
//   Rows wider than the line width are split into blocks of columns, each
//   under " Columns a through b:" (" Columns a and b:", " Column a:") and an
//   empty line, blocks separated by an empty line.
// - More than two dimensions: each 2-D slice under a line "(:,:,k)"
//   ("(:,:,k,l)" for four...), slices separated by an empty line; one format
//   and one width for all slices, the scale line once at the top.
#include "double.hxx"

#include <array>

#include "display.hxx"

namespace types {
namespace {
const int kScalarDims[2] = {1, 1};
}

Double::Double(double value) : ArrayOf<double>(2, kScalarDims, false)
{
    m_real[0] = value;
}

Double::Double(double re, double im) : ArrayOf<double>(2, kScalarDims, true)
{
    m_real[0] = re;
    m_img[0] = im;
}

Double::Double(int rows, int cols, bool complex) : ArrayOf<double>(2, std::array<int, 2>{rows, cols}.data(), complex)
{
}

Double::Double(int dims, const int* dimsArray, bool complex) : ArrayOf<double>(dims, dimsArray, complex) {}

Double::Double(int dims, const int* dimsArray, bool complex, Uninitialised tag)
    : ArrayOf<double>(dims, dimsArray, complex, tag)
{
}

bool Double::toString(std::wostringstream& ostr)
{
    namespace display = orvane::display;
    if (isEmpty()) {
        ostr << display::emptyText(m_dims) << L"\n";
        return true;
    }
    if (getSize() == 1) {
        ostr << display::widen(m_complex ? display::complexScalar(m_real[0], m_img[0]) : display::scalar(m_real[0]))
             << L"\n";
        return true;
    }
    const size_t count = m_real.size();
    const display::NumberFormat format = display::NumberFormat::choose(m_real.data(), getImg(), count, true);
    const display::NumberCells cells(format, m_real.data(), getImg(), count);
    if (format.scaled()) {
        ostr << L"   " << display::widen(format.scaleText()) << L"\n\n";
    }
    display::writeCells(ostr, m_dims, cells, L"   ", display::Align::RightCommonWidth);
    return true;
}

}  // namespace types
