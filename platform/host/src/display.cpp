#include "display.hxx"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvane {
namespace display {
namespace {

std::string printf1(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string nonFinite(double value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    return value < 0 ? "-Inf" : "Inf";
}

bool isInteger(double value)
{
    return std::isfinite(value) && value == std::floor(value);
}

// Avoids "-0" in the display.
double noNegativeZero(double value)
{
    return value == 0.0 ? 0.0 : value;
}

}  // namespace

std::wstring widen(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

std::string scalar(double value)
{
    value = noNegativeZero(value);
    if (!std::isfinite(value)) {
        return nonFinite(value);
    }
    const double magnitude = std::fabs(value);
    if (isInteger(value) && magnitude < 1e10) {
        return printf1("%.0f", value);
    }
    if (magnitude >= 1e-4 && magnitude < 1e5) {
        const std::string text = printf1("%.5g", value);
        if (text.find('e') == std::string::npos) {
            return text;
        }
    }
    return printf1("%.4e", value);
}

std::string complexScalar(double re, double im)
{
    im = noNegativeZero(im);
    const bool negative = std::signbit(im) && !std::isnan(im);
    return scalar(re) + (negative ? " - " : " + ") + scalar(negative ? -im : im) + "i";
}

MatrixFormat MatrixFormat::choose(const double* re, const double* im, size_t count)
{
    double largest = 0;
    bool integers = true;
    auto visit = [&](double value) {
        if (!std::isfinite(value)) {
            return;
        }
        largest = std::max(largest, std::fabs(value));
        integers = integers && isInteger(value);
    };
    for (size_t i = 0; i < count; ++i) {
        visit(re[i]);
        if (im != nullptr) {
            visit(im[i]);
        }
    }
    MatrixFormat format;
    if (largest == 0 || (integers && largest < 1e10)) {
        format.m_style = Integer;
    } else if (largest >= 1e-3 && largest < 1e5) {
        format.m_style = Fixed;
    } else {
        format.m_style = Scaled;
        format.m_exponent = static_cast<int>(std::floor(std::log10(largest)));
    }
    return format;
}

std::string MatrixFormat::number(double value) const
{
    value = noNegativeZero(value);
    if (!std::isfinite(value)) {
        return nonFinite(value);
    }
    switch (m_style) {
    case Integer:
        return printf1("%.0f", value);
    case Fixed:
        return printf1("%.4f", value);
    case Scaled:
        break;
    }
    return printf1("%.4f", noNegativeZero(value / std::pow(10.0, m_exponent)));
}

std::string MatrixFormat::complexNumber(double re, double im) const
{
    im = noNegativeZero(im);
    const bool negative = std::signbit(im) && !std::isnan(im);
    return number(re) + (negative ? " - " : " + ") + number(negative ? -im : im) + "i";
}

std::string MatrixFormat::scaleText() const
{
    return printf1("%.1e", std::pow(10.0, m_exponent)) + " *";
}

void writeCells(std::wostringstream& ostr, const std::vector<int>& dims, const std::vector<std::wstring>& cells,
                const std::wstring& lead, Align align)
{
    const size_t rows = static_cast<size_t>(dims[0]);
    const size_t cols = static_cast<size_t>(dims[1]);
    const size_t sliceSize = rows * cols;
    const size_t slices = sliceSize == 0 ? 0 : cells.size() / sliceSize;

    size_t common = 0;
    for (const std::wstring& cell : cells) {
        common = std::max(common, cell.size());
    }
    for (size_t s = 0; s < slices; ++s) {
        const size_t base = s * sliceSize;
        if (dims.size() > 2) {
            if (s > 0) {
                ostr << L"\n";
            }
            ostr << L"(:,:";
            size_t rest = s;
            for (size_t d = 2; d < dims.size(); ++d) {
                const size_t extent = static_cast<size_t>(dims[d]);
                ostr << L"," << (rest % extent) + 1;
                rest /= extent;
            }
            ostr << L")\n";
        }
        std::vector<size_t> widths(cols, common);
        if (align == Align::LeftPerColumn) {
            for (size_t c = 0; c < cols; ++c) {
                widths[c] = 0;
                for (size_t r = 0; r < rows; ++r) {
                    widths[c] = std::max(widths[c], cells[base + c * rows + r].size());
                }
            }
        }
        for (size_t r = 0; r < rows; ++r) {
            std::wstring line;
            for (size_t c = 0; c < cols; ++c) {
                const std::wstring& cell = cells[base + c * rows + r];
                const std::wstring pad(widths[c] - cell.size(), L' ');
                line += lead;
                line += align == Align::RightCommonWidth ? pad + cell : cell + pad;
            }
            if (align == Align::LeftPerColumn) {
                line.erase(line.find_last_not_of(L' ') + 1);
            }
            ostr << line << L"\n";
        }
    }
}

}  // namespace display
}  // namespace orvane
