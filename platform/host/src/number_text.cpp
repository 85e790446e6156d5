#include "number_text.hxx"

#include <charconv>
#include <system_error>

namespace orvane {
namespace numtext {
namespace {

// to_chars with a precision writes what printf writes in the "C" locale;
// the buffer grows for values such as %.20f of 1e300.
template <typename... Args>
std::string chars(double value, Args... args)
{
    std::string text(64, '\0');
    while (true) {
        const std::to_chars_result r = std::to_chars(&text[0], &text[0] + text.size(), value, args...);
        if (r.ec == std::errc()) {
            text.resize(static_cast<size_t>(r.ptr - text.data()));
            return text;
        }
        text.resize(text.size() * 4);
    }
}

int clampPrecision(int precision)
{
    // Beyond the digits a double holds printf writes zeros; keep the text finite.
    return precision < 0 ? 6 : precision > 1100 ? 1100 : precision;
}

}  // namespace

std::string fixed(double value, int precision)
{
    return chars(value, std::chars_format::fixed, clampPrecision(precision));
}

std::string scientific(double value, int precision)
{
    return chars(value, std::chars_format::scientific, clampPrecision(precision));
}

std::string general(double value, int precision)
{
    return chars(value, std::chars_format::general, clampPrecision(precision));
}

std::string shortest(double value)
{
    return chars(value);
}

}  // namespace numtext
}  // namespace orvane
