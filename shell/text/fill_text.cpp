/*
 * Copies a format one character at a time and puts values in place of "%d" and "%s". A percent
 * sign before another character, or at the very end, is copied unchanged.
 */
#include "text/fill_text.hxx"

namespace zelvan {

std::string fillText(const std::string& format, int number, const std::string& text) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 'd' || format[i + 1] == 's')) {
            out += format[i + 1] == 'd' ? std::to_string(number) : text;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string fillText(const std::string& format, std::initializer_list<std::string> values) {
    std::string out;
    auto next = values.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 'd' || format[i + 1] == 's') &&
            next != values.end()) {
            // Either marker takes the next value; once the values run out, later markers stay as
            // written.
            out += *next++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace zelvan
