// Display of a Double (toString writes this text, without a name line;
// every line ends with "\n"):
//
// - Empty (any extent 0): "[]".
// - 1 x 1 real: integers below 1e10 without decimals ("5", "-3"); else, for
//   1e-4 <= |x| < 1e5, 5 significant digits with trailing zeros dropped
//   ("2.5", "0.33333", "3.1416"); else exponent form with 4 decimals
//   ("1.0000e-10", "1.2346e+05"). "Inf", "-Inf", "NaN". Never "-0".
// - 1 x 1 complex: "re + imi" or "re - |im|i", both parts as above
//   ("1 + 2i", "0.5 - 1.5i", "0 + 1i").
// - Matrix: one line per row; every element right-aligned to the widest
//   element of the whole array and preceded by three blanks. One format for
//   all elements, from the largest finite magnitude M of all real and
//   imaginary parts:
//     all finite parts integral and M < 1e10 (or M = 0): integers;
//     1e-3 <= M < 1e5: fixed with 4 decimals ("2.5000");
//     otherwise: common scale factor 10^e, e = floor(log10 M): a first line
//     "   1.0e+05 *", an empty line, then elements / 10^e with 4 decimals.
//   Complex elements "re + imi" in that format ("1.5000 - 0.2500i").
// - More than two dimensions: each 2-D slice under a line "(:,:,k)"
//   ("(:,:,k,l)" for four...), slices separated by an empty line; one format
//   and one width for all slices, the scale line once at the top.
#include "double.hxx"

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

Double::Double(int rows, int cols, bool complex) : ArrayOf<double>(2, std::vector<int>{rows, cols}.data(), complex)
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
        ostr << L"[]\n";
        return true;
    }
    if (getSize() == 1) {
        ostr << display::widen(m_complex ? display::complexScalar(m_real[0], m_img[0]) : display::scalar(m_real[0]))
             << L"\n";
        return true;
    }
    const size_t count = m_real.size();
    const display::MatrixFormat format = display::MatrixFormat::choose(m_real.data(), getImg(), count);
    std::vector<std::wstring> cells(count);
    for (size_t i = 0; i < count; ++i) {
        cells[i] = display::widen(m_complex ? format.complexNumber(m_real[i], m_img[i]) : format.number(m_real[i]));
    }
    if (format.scaled()) {
        ostr << L"   " << display::widen(format.scaleText()) << L"\n\n";
    }
    display::writeCells(ostr, m_dims, cells, L"   ", display::Align::RightCommonWidth);
    return true;
}

}  // namespace types
