// Display of a Bool: its size when empty ("[](0x3)"), "T" or "F" alone for 1 x 1, else
// rows of T/F each preceded by two blanks ("  T  F"); N-d slice by slice.
#include "bool.hxx"

#include <array>

#include "display.hxx"

namespace types {
namespace {
const int kScalarDims[2] = {1, 1};

// "T" or "F" made as rows are written: no string per element.
class BoolCells : public orvane::display::Cells {
public:
    BoolCells(const int* values, size_t count) : m_values(values), m_count(count) {}
    size_t count() const override { return m_count; }
    size_t width(size_t) const override { return 1; }
    void append(size_t i, std::wstring& line) const override { line += m_values[i] != 0 ? L'T' : L'F'; }

private:
    const int* m_values;
    size_t m_count;
};
}  // namespace

Bool::Bool(int value) : ArrayOf<int>(2, kScalarDims, false)
{
    m_real[0] = value;
}

Bool::Bool(int rows, int cols) : ArrayOf<int>(2, std::array<int, 2>{rows, cols}.data(), false) {}

Bool::Bool(int dims, const int* dimsArray) : ArrayOf<int>(dims, dimsArray, false) {}

bool Bool::toString(std::wostringstream& ostr)
{
    if (isEmpty()) {
        ostr << orvane::display::emptyText(m_dims) << L"\n";
        return true;
    }
    if (getSize() == 1) {
        ostr << (m_real[0] != 0 ? L"T" : L"F") << L"\n";
        return true;
    }
    orvane::display::writeCells(ostr, m_dims, BoolCells(m_real.data(), m_real.size()), L"  ", orvane::display::Align::RightCommonWidth);
    return true;
}

}  // namespace types
