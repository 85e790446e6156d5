/*
 * Turns numbers and ready-made cells into the text of a display. NumberFormat::choose scans a
 * whole array once for a common style, NumberCells formats each element with it, and writeCells
 * lays the cells out in slices, blocks of columns and rows. After each row passPieces may hand the
 * gathered text to the innermost DisplayPieces scope of the thread, then asks the stop test, which
 * can end the display by throwing DisplayStopped. The long or short format, the line width and the
 * stop test are process-wide settings.
 */
#include "display.hxx"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "number_text.hxx"

namespace orvane {
namespace display {
namespace {

std::atomic<bool> g_long{false};
std::atomic<int> g_lineWidth{kDefaultLineWidth};

std::string nonFinite(double value)
{
    // NaN has to be tested first: it compares false with 0 and would come out as "Inf".
    if (std::isnan(value)) {
        return "NaN";
    }
    return value < 0 ? "-Inf" : "Inf";
}

bool isInteger(double value)
{
    // Infinity equals its own floor, so the finite test is what keeps it out.
    return std::isfinite(value) && value == std::floor(value);
}

// Digits before the decimal point of a positive magnitude once rounded to
// `digits` significant digits: 1 for 1.5, 5 for 99999.7 (1.0000e+05 rounds
// up to 6), 0 for 0.5, -1 for 0.05.
int leadingDigits(double magnitude, int digits)
{
    // The exponent is read back from the rounded text, so a carry is counted: 0.05 gives
    // "5.0000e-02", hence -2 + 1 = -1.
    const std::string text = numtext::scientific(magnitude, digits - 1);
    return std::atoi(text.c_str() + text.find('e') + 1) + 1;
}

// Decimals that keep `digits` significant digits for a magnitude with d
// leading digits.
int decimalsFor(int d, int digits)
{
    // With 5 digits, d = 1 and d = 0 both give 4 decimals (2.5000, 0.5000), while d = -1 gives 6
    // (0.050000).
    return d > 0 ? digits - d : d == 0 ? digits - 1 : digits - d;
}

}  // namespace

void setLongFormat(bool on)
{
    g_long = on;
}

bool longFormat()
{
    return g_long;
}

int significantDigits()
{
    return g_long ? kLongDigits : kShortDigits;
}

void setLineWidth(int columns)
{
    g_lineWidth = std::max(columns, 20);
}

int lineWidth()
{
    return g_lineWidth;
}

std::wstring widen(const std::string& ascii)
{
    // Each byte becomes one wide character without decoding, so the text must be plain ASCII.
    return std::wstring(ascii.begin(), ascii.end());
}

std::string scalar(double value)
{
    return NumberFormat::choose(&value, nullptr, 1, false).number(value);
}

std::string complexScalar(double re, double im)
{
    // With a single cell the common widths are its own lengths, so no padding appears in the
    // result.
    const NumberFormat format = NumberFormat::choose(&re, &im, 1, false);
    std::wstring cell;
    NumberCells(format, &re, &im, 1).append(0, cell);
    return std::string(cell.begin(), cell.end());
}

std::string compactNumber(double value)
{
    if (!std::isfinite(value)) {
        return nonFinite(value);
    }
    // Replaces a negative zero, which compares equal to 0, so that no "-0" is shown.
    return numtext::general(value == 0 ? 0.0 : value, 5);
}

// Style, from the largest finite magnitude M and the smallest non-zero
// finite magnitude m of all parts, with p significant digits (5 or 16) and
// dM, dm their leading digits (see leadingDigits):
//   every finite part integral and M < 1e10, or no non-zero finite part:
//     integers;
//   dM <= p - 1, dm >= -1 and the fixed field fits (ld + rd <= p + 5):
//     fixed, with enough decimals for p significant digits of m and of M;
//   a matrix whose parts span at most p - 1 decades (dM - dm <= p - 1):
//     common scale factor 10^(dM - 1), p - 1 decimals (no factor when
//     dM - 1 is 0);
//   otherwise: every element in exponent form, p - 1 decimals.
NumberFormat NumberFormat::choose(const double* re, const double* im, size_t count, bool allowScale)
{
    const int p = significantDigits();
    double largest = 0;
    double smallest = std::numeric_limits<double>::infinity();
    bool integers = true;
    // Zeros and non-finite parts have no say in the style: number() writes them the same way in
    // every style.
    auto visit = [&](double value) {
        if (!std::isfinite(value) || value == 0) {
            return;
        }
        const double magnitude = std::fabs(value);
        largest = std::max(largest, magnitude);
        smallest = std::min(smallest, magnitude);
        integers = integers && isInteger(value);
    };
    for (size_t i = 0; i < count; ++i) {
        checkDisplayStopEvery(i);
        visit(re[i]);
        if (im != nullptr) {
            visit(im[i]);
        }
    }
    NumberFormat format;
    // largest stays 0 when there are only zeros, Inf or NaN; leaving here also keeps the infinite
    // start value of smallest out of leadingDigits.
    if (largest == 0 || (integers && largest < 1e10)) {
        format.m_style = Integer;
        return format;
    }
    const int dM = leadingDigits(largest, p);
    const int dm = leadingDigits(smallest, p);
    const int ld = std::max(dM, 1);
    const int rd = std::max(decimalsFor(dM, p), decimalsFor(dm, p));
    // With p = 5, 1234.5 and 0.05 give dM = 4, dm = -1, ld = 4 and rd = 6; 4 + 6 is just within p
    // + 5, so both are fixed with 6 decimals. 12345.6 and 50 have dM = 5, too many for fixed, but
    // dM - dm = 3 allows the factor 10^4: 1.2346 and 0.0050. 12345.6 and 0.5 span 5 and go to
    // exponent form.
    if (dM <= p - 1 && dm >= -1 && ld + rd <= p + 5) {
        format.m_style = Fixed;
        format.m_decimals = rd;
    } else if (allowScale && dM - dm <= p - 1) {
        // a factor 1.0e+00 would change nothing: plain fixed then
        format.m_style = dM == 1 ? Fixed : Scaled;
        format.m_decimals = p - 1;
        format.m_exponent = dM - 1;
    } else {
        format.m_style = Exponent;
        format.m_decimals = p - 1;
    }
    return format;
}

std::string NumberFormat::number(double value) const
{
    if (!std::isfinite(value)) {
        return nonFinite(value);
    }
    // Comes before the style, so an exact zero reads "0" and can be told from a small value
    // rounded to 0.0000.
    if (value == 0) {
        return "0";
    }
    switch (m_style) {
    case Integer:
        return numtext::fixed(value, 0);
    case Fixed:
        return numtext::fixed(value, m_decimals);
    case Scaled:
        return numtext::fixed(value / std::pow(10.0, m_exponent), m_decimals);
    case Exponent:
        break;
    }
    return numtext::scientific(value, m_decimals);
}

std::string NumberFormat::scaleText() const
{
    return numtext::scientific(std::pow(10.0, m_exponent), 1) + " *";
}

void NumberCells::Texts::add(const std::string& text)
{
    // Only the end of each text is stored; its start is the end of the one before, so texts must
    // be added in element order.
    m_chars += text;
    m_ends.push_back(m_chars.size());
}

void NumberCells::Texts::appendPadded(size_t i, size_t width, std::wstring& line) const
{
    const size_t n = size(i);
    // A text longer than width is written whole; the test keeps the unsigned difference from
    // wrapping round.
    line.append(width > n ? width - n : 0, L' ');
    const char* text = m_chars.data() + start(i);
    line.append(text, text + n);
}

NumberCells::NumberCells(const NumberFormat& format, const double* re, const double* im, size_t count)
    : m_complex(im != nullptr)
{
    m_re.reserve(count);
    if (m_complex) {
        m_im.reserve(count);
        m_minus.resize(count);
    }
    for (size_t i = 0; i < count; ++i) {
        checkDisplayStopEvery(i);
        m_re.add(format.number(re[i]));
        m_reWidth = std::max(m_reWidth, m_re.size(i));
        if (m_complex) {
            // The sign moves into the separator: -1.5 is kept as "1.5000" and later written " -
            // 1.5000i". NaN and negative zero are not below 0 and get " + ".
            m_minus[i] = im[i] < 0;
            m_im.add(format.number(m_minus[i] ? -im[i] : im[i]));
            m_imWidth = std::max(m_imWidth, m_im.size(i));
        }
    }
}

size_t NumberCells::width(size_t i) const
{
    // Must equal the number of characters append writes, since writeCells pads by it. The 3 is for
    // " + " or " - ", the 1 for the final "i"; complex cells are thus all equally wide, while real
    // ones are left for writeCells to align.
    return m_complex ? m_reWidth + 3 + m_imWidth + 1 : m_re.size(i);
}

void NumberCells::append(size_t i, std::wstring& line) const
{
    if (!m_complex) {
        m_re.appendPadded(i, 0, line);
        return;
    }
    m_re.appendPadded(i, m_reWidth, line);
    line += m_minus[i] ? L" - " : L" + ";
    m_im.appendPadded(i, m_imWidth, line);
    line += L'i';
}

std::wstring emptyText(const std::vector<int>& dims)
{
    std::wstring text = L"[](";
    for (size_t d = 0; d < dims.size(); ++d) {
        text += (d > 0 ? L"x" : L"") + std::to_wstring(dims[d]);
    }
    return text + L")";
}

namespace {

std::wstring blockTitle(size_t first, size_t last)
{
    if (first == last) {
        return L" Column " + std::to_wstring(first) + L":";
    }
    return L" Columns " + std::to_wstring(first) + (last == first + 1 ? L" and " : L" through ") +
           std::to_wstring(last) + L":";
}

}  // namespace

void writeCells(std::wostringstream& ostr, const std::vector<int>& dims, const Cells& cells, const std::wstring& lead,
                Align align)
{
    // dims needs at least two extents. An extent of 0 in either gives no slices, which avoids a
    // division by zero and writes nothing.
    const size_t rows = static_cast<size_t>(dims[0]);
    const size_t cols = static_cast<size_t>(dims[1]);
    const size_t sliceSize = rows * cols;
    const size_t slices = sliceSize == 0 ? 0 : cells.count() / sliceSize;
    const size_t width = static_cast<size_t>(lineWidth());

    size_t common = 0;
    // Taken over all slices, so that columns line up from one slice to the next.
    for (size_t i = 0; i < cells.count(); ++i) {
        checkDisplayStopEvery(i);
        common = std::max(common, cells.width(i));
    }
    std::wstring line;
    for (size_t s = 0; s < slices; ++s) {
        const size_t base = s * sliceSize;
        if (dims.size() > 2) {
            if (s > 0) {
                ostr << L"\n";
            }
            ostr << L"(:,:";
            // Splits the slice number into one index per further dimension, the first running
            // fastest: for dims 2x2x3x2, s = 4 gives 4 % 3 + 1 = 2, then 1 % 2 + 1 = 2, so
            // "(:,:,2,2)".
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
                    widths[c] = std::max(widths[c], cells.width(base + c * rows + r));
                }
            }
        }
        for (size_t first = 0; first < cols;) {
            // as many columns as fit in the line, at least one
            size_t last = first;
            // The first column is taken without a test, so a cell wider than the line still gets
            // written and the loop moves on. With a line width of 80, a lead of 3 and cells of 7,
            // each column takes 10 and a block holds 8.
            size_t used = lead.size() + widths[first];
            while (last + 1 < cols && used + lead.size() + widths[last + 1] <= width) {
                ++last;
                used += lead.size() + widths[last];
            }
            if (first > 0 || last + 1 < cols) {
                ostr << (first > 0 ? L"\n" : L"") << blockTitle(first + 1, last + 1) << L"\n\n";
            }
            for (size_t r = 0; r < rows; ++r) {
                line.clear();
                for (size_t c = first; c <= last; ++c) {
                    const size_t i = base + c * rows + r;
                    // Cannot go below zero: widths[c] is the maximum over a set that includes this
                    // cell.
                    const size_t pad = widths[c] - cells.width(i);
                    line += lead;
                    if (align == Align::RightCommonWidth) {
                        line.append(pad, L' ');
                        cells.append(i, line);
                    } else {
                        cells.append(i, line);
                        line.append(pad, L' ');
                    }
                }
                if (align == Align::LeftPerColumn) {
                    // For a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps
                    // to 0: the whole line is erased.
                    line.erase(line.find_last_not_of(L' ') + 1);
                }
                ostr << line << L"\n";
                passPieces(ostr);
            }
            first = last + 1;
        }
    }
}

void writeCells(std::wostringstream& ostr, const std::vector<int>& dims, const std::vector<std::wstring>& cells,
                const std::wstring& lead, Align align)
{
    writeCells(ostr, dims, TextCells(cells), lead, align);
}

namespace {

DisplayStop& stopTest()
{
    static DisplayStop current;
    return current;
}

// One per thread, so a display is handed over only by a scope opened on its own thread.
thread_local DisplayPieces* g_pieces = nullptr;

}  // namespace

DisplayStop setDisplayStop(DisplayStop stop)
{
    // The former test is returned so that the caller can put it back.
    return std::exchange(stopTest(), std::move(stop));
}

void checkDisplayStop()
{
    const DisplayStop& stop = stopTest();
    if (stop && stop()) {
        throw DisplayStopped();
    }
}

DisplayPieces::DisplayPieces(std::wostringstream& target, DisplaySink sink, std::size_t pieceSize)
    : m_target(target), m_sink(std::move(sink)), m_pieceSize(pieceSize), m_outer(g_pieces)
{
    // Scopes nest: the newest one takes over and the destructor restores the outer one, so they
    // must end in reverse order on the thread that opened them.
    g_pieces = this;
}

DisplayPieces::~DisplayPieces()
{
    // Text still gathered is not handed over here; it stays in the target unless finish was called
    // before.
    g_pieces = m_outer;
}

void DisplayPieces::finish()
{
    std::wstring text = m_target.str();
    if (text.empty()) {
        return;
    }
    // emptied first: a sink that throws leaves nothing to hand over twice
    m_target.str(std::wstring());
    m_sink(text);
}

void passPieces(std::wostringstream& ostr)
{
    DisplayPieces* pieces = g_pieces;
    // Text written to another stream while a scope is open stays in that stream.
    if (pieces != nullptr && &pieces->m_target == &ostr) {
        const std::streamoff gathered = ostr.tellp();
        // tellp gives -1 on a failed stream, which would become a huge size in the cast.
        if (gathered >= 0 && static_cast<std::size_t>(gathered) >= pieces->m_pieceSize) {
            pieces->finish();
        }
    }
    checkDisplayStop();
}

}  // namespace display
}  // namespace orvane
