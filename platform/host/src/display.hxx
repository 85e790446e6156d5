// Text layout shared by the displays of the matrix types.
#ifndef ZELVAN_HOST_DISPLAY_HXX
#define ZELVAN_HOST_DISPLAY_HXX

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "display_format.hxx"

namespace orvane {
namespace display {

// One real number shown alone ("5", "2.5000", "1.0000e-10", "Inf").
std::string scalar(double value);
// "1 + 2i", "0.5000 - 1.5000i".
std::string complexScalar(double re, double im);
// A short number inside a formula (polynomial coefficients): up to five
// significant digits, trailing zeros dropped ("2.5", "0.33333").
std::string compactNumber(double value);

// The number format shared by every element of an array, in the current
// number of significant digits.
class NumberFormat {
public:
    // From the real parts and, when im is not null, the imaginary parts.
    // A scale factor is considered only when allowScale (never for a scalar).
    static NumberFormat choose(const double* re, const double* im, size_t count, bool allowScale);
    std::string number(double value) const;
    bool scaled() const { return m_style == Scaled; }
    // "1.0e+05 *"
    std::string scaleText() const;

private:
    enum Style { Integer, Fixed, Scaled, Exponent };
    Style m_style = Integer;
    int m_decimals = 0;
    int m_exponent = 0;
};

// The cells of count elements in one format; complex cells "re + imi" with
// the real parts and the imaginary parts each aligned.
std::vector<std::wstring> numberCells(const NumberFormat& format, const double* re, const double* im, size_t count);

// "[](0x3)"
std::wstring emptyText(const std::vector<int>& dims);

enum class Align { RightCommonWidth, LeftPerColumn };

// Writes cells (column-major, shape dims) as rows; each cell preceded by
// lead; rows longer than the line width are split into blocks of columns,
// each under its " Columns a through b:" line; arrays of more than two
// dimensions slice by slice, each slice under its "(:,:,k)" line and
// separated by an empty line.
void writeCells(std::wostringstream& ostr, const std::vector<int>& dims, const std::vector<std::wstring>& cells,
                const std::wstring& lead, Align align);

std::wstring widen(const std::string& ascii);

}  // namespace display
}  // namespace orvane

#endif
