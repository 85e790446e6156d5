// Display of the integer types: as a Double of integers ("5"; rows with
// elements right-aligned to a common width, each after three blanks).
#include "int.hxx"

#include "display.hxx"

namespace types {
namespace {

// Each element's digits made when asked: no string per element.
template <typename T>
class IntCells : public orvane::display::Cells {
public:
    IntCells(const T* values, size_t count) : m_values(values), m_count(count) {}
    size_t count() const override { return m_count; }
    size_t width(size_t i) const override { return std::to_wstring(m_values[i]).size(); }
    void append(size_t i, std::wstring& line) const override { line += std::to_wstring(m_values[i]); }

private:
    const T* m_values;
    size_t m_count;
};

}  // namespace

template <typename T>
bool Int<T>::toString(std::wostringstream& ostr)
{
    if (this->isEmpty()) {
        ostr << orvane::display::emptyText(this->m_dims) << L"\n";
        return true;
    }
    if (this->m_real.size() == 1) {
        ostr << std::to_wstring(this->m_real[0]) << L"\n";
        return true;
    }
    orvane::display::writeCells(ostr, this->m_dims, IntCells<T>(this->m_real.data(), this->m_real.size()), L"   ",
                                orvane::display::Align::RightCommonWidth);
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
