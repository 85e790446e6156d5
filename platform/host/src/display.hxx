// Text layout shared by the displays of the matrix types.
#ifndef ZELVAN_HOST_DISPLAY_HXX
#define ZELVAN_HOST_DISPLAY_HXX

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace orvane {
namespace display {

// One number shown alone ("5", "2.5", "1.0000e-10", "Inf").
std::string scalar(double value);
// "1 + 2i", "0.5 - 1.5i".
std::string complexScalar(double re, double im);

// The number format shared by every element of a matrix.
class MatrixFormat {
public:
    // From the real parts and, when im is not null, the imaginary parts.
    static MatrixFormat choose(const double* re, const double* im, size_t count);
    std::string number(double value) const;
    std::string complexNumber(double re, double im) const;
    bool scaled() const { return m_style == Scaled; }
    // "1.0e+05 *"
    std::string scaleText() const;

private:
    enum Style { Integer, Fixed, Scaled };
    Style m_style = Integer;
    int m_exponent = 0;
};

enum class Align { RightCommonWidth, LeftPerColumn };

// Writes cells (column-major, shape dims) as rows; each cell preceded by
// lead; arrays of more than two dimensions slice by slice, each slice under
// its "(:,:,k)" line and separated by an empty line.
void writeCells(std::wostringstream& ostr, const std::vector<int>& dims, const std::vector<std::wstring>& cells,
                const std::wstring& lead, Align align);

std::wstring widen(const std::string& ascii);

}  // namespace display
}  // namespace orvane

#endif
