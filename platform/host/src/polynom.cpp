/*
 * Stores polynomials as coefficient rows indexed by degree and turns them into text. A Polynom is
 * an array of SinglePoly objects under one variable name, with one owned entry in m_polys for each
 * element counted by m_size. Its display asks every element for its text with that name, then
 * prints a lone element directly or lays several out in aligned cells.
 */
#include "polynom.hxx"

#include <cmath>

#include "colon.hxx"
#include "display.hxx"

namespace types {

bool Colon::toString(std::wostringstream& ostr)
{
    ostr << L":\n";
    return true;
}

// The row has at least one coefficient: an empty vector gives a 1x1 array and skips set, as there
// is no source element to read.
SinglePoly::SinglePoly(const std::vector<double>& coefficients)
    : ArrayOf<double>(2, std::vector<int>{1, std::max<int>(1, static_cast<int>(coefficients.size()))}.data(), false)
{
    if (!coefficients.empty()) {
        set(coefficients.data());
    }
}

// Allocates a new 1 x n Double on each call and keeps no pointer to it.
Double* SinglePoly::getCoef()
{
    auto* coefficients = new Double(1, getSize());
    coefficients->set(get());
    return coefficients;
}

// Terms by increasing degree, zero terms left out: "-1+$", "2*$^2", "0".
std::wstring SinglePoly::toText(const std::wstring& var)
{
    namespace display = orvane::display;
    std::wstring text;
    for (int degree = 0; degree < getSize(); ++degree) {
        const double c = get(degree);
        if (c == 0) {
            continue;
        }
        std::wstring term;
        const double magnitude = std::fabs(c);
        // A factor of 1 is written only for the constant term. With variable "$", {0,-1,3} skips
        // degree 0, gives "-$" for degree 1 and "3*$^2" for degree 2, joined as "-$+3*$^2".
        if (degree == 0 || magnitude != 1) {
            term = display::widen(display::compactNumber(magnitude));
            if (degree > 0) {
                term += L"*";
            }
        }
        if (degree > 0) {
            term += var;
        }
        if (degree > 1) {
            term += L"^" + std::to_wstring(degree);
        }
        // The term was built from the magnitude, so the sign comes from c here; a leading positive
        // term gets no plus.
        if (c < 0) {
            text += L"-";
        } else if (!text.empty()) {
            text += L"+";
        }
        text += term;
    }
    return text.empty() ? L"0" : text;
}

// A single polynomial stores no variable name, so a fixed one is used.
bool SinglePoly::toString(std::wostringstream& ostr)
{
    ostr << toText(L"x") << L"\n";
    return true;
}

Polynom::Polynom(const std::wstring& var, const std::vector<double>& coefficients) : m_var(var)
{
    const int dims[2] = {1, 1};
    setDimensions(2, dims);
    m_polys.push_back(std::make_unique<SinglePoly>(coefficients));
}

Polynom::Polynom(const std::wstring& var, int rows, int cols) : m_var(var)
{
    const int dims[2] = {rows, cols};
    setDimensions(2, dims);
    // Runs after setDimensions because m_size already reflects clamped extents; the bounds checks
    // in get and set rely on one entry per element.
    for (int i = 0; i < m_size; ++i) {
        m_polys.push_back(std::make_unique<SinglePoly>(std::vector<double>{0.0}));
    }
}

Polynom::Polynom(const Polynom& other) : GenericType(other), m_var(other.m_var)
{
    // The entries are unique_ptr, so each polynomial is duplicated and the two arrays share none.
    for (const auto& poly : other.m_polys) {
        m_polys.push_back(std::make_unique<SinglePoly>(*poly));
    }
}

SinglePoly* Polynom::get(int i)
{
    if (i < 0 || i >= m_size) {
        return nullptr;
    }
    return m_polys[static_cast<size_t>(i)].get();
}

// Stores a copy and destroys the old element, so a pointer obtained earlier from get(i) must not
// be used afterwards.
bool Polynom::set(int i, const SinglePoly& poly)
{
    if (i < 0 || i >= m_size) {
        return false;
    }
    m_polys[static_cast<size_t>(i)] = std::make_unique<SinglePoly>(poly);
    return true;
}

bool Polynom::toString(std::wostringstream& ostr)
{
    if (isEmpty()) {
        ostr << orvane::display::emptyText(m_dims) << L"\n";
        return true;
    }
    std::vector<std::wstring> cells;
    for (const auto& poly : m_polys) {
        cells.push_back(poly->toText(m_var));
    }
    if (cells.size() == 1) {
        ostr << cells[0] << L"\n";
        return true;
    }
    orvane::display::writeCells(ostr, m_dims, cells, L"   ", orvane::display::Align::RightCommonWidth);
    return true;
}

}  // namespace types
