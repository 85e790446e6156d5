// Text layout shared by the displays of the matrix types.
#ifndef ZELVAN_HOST_DISPLAY_HXX
#define ZELVAN_HOST_DISPLAY_HXX

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "display_format.hxx"
#include "display_output.hxx"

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

// The text of each element of an array, for writeCells.
class Cells {
public:
    virtual ~Cells() = default;
    virtual size_t count() const = 0;
    virtual size_t width(size_t i) const = 0;
    // Appends cell i to line.
    virtual void append(size_t i, std::wstring& line) const = 0;
};

class TextCells : public Cells {
public:
    explicit TextCells(const std::vector<std::wstring>& cells) : m_cells(cells) {}
    size_t count() const override { return m_cells.size(); }
    size_t width(size_t i) const override { return m_cells[i].size(); }
    void append(size_t i, std::wstring& line) const override { line += m_cells[i]; }

private:
    const std::vector<std::wstring>& m_cells;
};

// The cells of count elements in one format; complex cells "re + imi" with
// the real parts and the imaginary parts each aligned. The texts are kept in
// one buffer: a string per element would take several times the value's
// memory for a matrix of millions of elements.
class NumberCells : public Cells {
public:
    NumberCells(const NumberFormat& format, const double* re, const double* im, size_t count);
    size_t count() const override { return m_re.count(); }
    size_t width(size_t i) const override;
    void append(size_t i, std::wstring& line) const override;

private:
    class Texts {
    public:
        void reserve(size_t count) { m_ends.reserve(count); }
        void add(const std::string& text);
        size_t count() const { return m_ends.size(); }
        size_t size(size_t i) const { return m_ends[i] - start(i); }
        void appendPadded(size_t i, size_t width, std::wstring& line) const;

    private:
        size_t start(size_t i) const { return i == 0 ? 0 : m_ends[i - 1]; }
        std::string m_chars;
        std::vector<size_t> m_ends;
    };

    Texts m_re;
    Texts m_im;
    std::vector<bool> m_minus;
    bool m_complex;
    size_t m_reWidth = 0;
    size_t m_imWidth = 0;
};

// "[](0x3)"
std::wstring emptyText(const std::vector<int>& dims);

enum class Align { RightCommonWidth, LeftPerColumn };

// Writes cells (column-major, shape dims) as rows; each cell preceded by
// lead; rows longer than the line width are split into blocks of columns,
// each under its " Columns a through b:" line; arrays of more than two
// dimensions slice by slice, each slice under its "(:,:,k)" line and
// separated by an empty line. Row by row, the text goes on to a
// DisplayPieces scope and the stop test is asked (display_output.hxx).
void writeCells(std::wostringstream& ostr, const std::vector<int>& dims, const Cells& cells, const std::wstring& lead,
                Align align);
void writeCells(std::wostringstream& ostr, const std::vector<int>& dims, const std::vector<std::wstring>& cells,
                const std::wstring& lead, Align align);

// Asks the stop test once every few thousand elements: call with each
// element's index while building cells.
inline void checkDisplayStopEvery(size_t index)
{
    if ((index & 0xfff) == 0xfff) {
        checkDisplayStop();
    }
}

std::wstring widen(const std::string& ascii);

}  // namespace display
}  // namespace orvane

#endif
