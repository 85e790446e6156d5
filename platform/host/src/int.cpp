// Display of the integer types: as a Double of integers ("5"; rows with
// elements right-aligned to a common width, each after three blanks).
#include "int.hxx"

#include "display.hxx"

namespace types {

template <typename T>
bool Int<T>::toString(std::wostringstream& ostr)
{
    if (this->isEmpty()) {
        ostr << orvane::display::emptyText(this->m_dims) << L"\n";
        return true;
    }
    std::vector<std::wstring> cells;
    cells.reserve(this->m_real.size());
    for (T value : this->m_real) {
        orvane::display::checkDisplayStopEvery(cells.size());
        cells.push_back(std::to_wstring(value));
    }
    if (cells.size() == 1) {
        ostr << cells[0] << L"\n";
        return true;
    }
    orvane::display::writeCells(ostr, this->m_dims, cells, L"   ", orvane::display::Align::RightCommonWidth);
    return true;
}

template class Int<int8_t>;
template class Int<int16_t>;
template class Int<int32_t>;
template class Int<int64_t>;
template class Int<uint8_t>;
template class Int<uint16_t>;
template class Int<uint32_t>;
template class Int<uint64_t>;

}  // namespace types
