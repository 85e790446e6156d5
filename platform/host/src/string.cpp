// Display of a String: elements in double quotes, an inner quote doubled
// ("say ""hi"""). its size when empty ("[](0x3)"); 1 x 1 alone; else rows with columns
// left-aligned to the column's widest element, each preceded by two blanks,
// trailing blanks dropped; N-d slice by slice.
#include "string.hxx"

#include <array>

#include "charEncoding.h"
#include "display.hxx"

namespace types {
namespace {
const int kScalarDims[2] = {1, 1};

std::wstring quoted(const std::wstring& text)
{
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        out += c;
        if (c == L'"') {
            out += c;
        }
    }
    return out + L"\"";
}
}  // namespace

String::String(const char* text) : ArrayOf<std::wstring>(2, kScalarDims, false)
{
    m_real[0] = orvane::toWide(text);
}

String::String(const wchar_t* text) : ArrayOf<std::wstring>(2, kScalarDims, false)
{
    m_real[0] = text;
}

String::String(int rows, int cols) : ArrayOf<std::wstring>(2, std::array<int, 2>{rows, cols}.data(), false) {}

String::String(int dims, const int* dimsArray) : ArrayOf<std::wstring>(dims, dimsArray, false) {}

bool String::set(int i, const char* text)
{
    return set(i, orvane::toWide(text));
}

bool String::toString(std::wostringstream& ostr)
{
    if (isEmpty()) {
        ostr << orvane::display::emptyText(m_dims) << L"\n";
        return true;
    }
    if (getSize() == 1) {
        ostr << quoted(m_real[0]) << L"\n";
        return true;
    }
    std::vector<std::wstring> cells;
    cells.reserve(m_real.size());
    for (const std::wstring& text : m_real) {
        orvane::display::checkDisplayStopEvery(cells.size());
        cells.push_back(quoted(text));
    }
    orvane::display::writeCells(ostr, m_dims, cells, L"  ", orvane::display::Align::LeftPerColumn);
    return true;
}

}  // namespace types
