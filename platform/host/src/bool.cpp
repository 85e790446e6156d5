// Display of a Bool: its size when empty ("[](0x3)"), "T" or "F" alone for 1 x 1, else
// rows of T/F each preceded by two blanks ("  T  F"); N-d slice by slice.
#include "bool.hxx"

#include "display.hxx"

namespace types {
namespace {
const int kScalarDims[2] = {1, 1};
}

Bool::Bool(int value) : ArrayOf<int>(2, kScalarDims, false)
{
    m_real[0] = value;
}

Bool::Bool(int rows, int cols) : ArrayOf<int>(2, std::vector<int>{rows, cols}.data(), false) {}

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
    std::vector<std::wstring> cells;
    cells.reserve(m_real.size());
    for (int value : m_real) {
        orvane::display::checkDisplayStopEvery(cells.size());
        cells.emplace_back(value != 0 ? L"T" : L"F");
    }
    orvane::display::writeCells(ostr, m_dims, cells, L"  ", orvane::display::Align::RightCommonWidth);
    return true;
}

}  // namespace types
