// Output and text: disp, printf, sprintf, string, strcat, format, display.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "builtins/args.hxx"
#include "builtins/builtins.hxx"
#include "eval/display.hxx"

namespace zelvan {

using types::InternalType;
using types::typed_list;

namespace {

struct Item {
    bool isText;
    double number;
    std::string text;
};

std::vector<Item> flatten(const typed_list& in, size_t first, const char* name) {
    std::vector<Item> items;
    for (size_t k = first; k < in.size(); ++k) {
        InternalType* v = in[k];
        if (v->isString()) {
            auto* s = static_cast<types::String*>(v);
            for (int i = 0; i < s->getSize(); ++i) items.push_back({true, 0, orvane::toUtf8(s->get(i))});
        } else if (num::isNumeric(v)) {
            num::View w = num::view(v, "");
            for (int i = 0; i < w.size; ++i) items.push_back({false, w.re[i], std::string()});
        } else {
            args::wrongType(name, static_cast<int>(k + 1), gettext_noop("A string or numeric value"));
        }
    }
    return items;
}

// One conversion of a format: %[flags][width][.precision]conversion.
struct Conversion {
    bool left = false;   // -
    bool plus = false;   // +
    bool space = false;  // ' '
    bool alt = false;    // #
    bool zero = false;   // 0
    size_t width = 0;
    int precision = -1;
    char conv = 0;
};

// Reads flags, width and precision from fmt at i (after the '%'); i ends on
// the conversion character, or at the end of fmt when there is none.
Conversion readConversion(const std::string& fmt, size_t& i) {
    Conversion c;
    for (; i < fmt.size(); ++i) {
        char f = fmt[i];
        if (f == '-') c.left = true;
        else if (f == '+') c.plus = true;
        else if (f == ' ') c.space = true;
        else if (f == '#') c.alt = true;
        else if (f == '0') c.zero = true;
        else break;
    }
    auto number = [&]() {
        size_t n = 0;
        while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) {
            n = std::min<size_t>(n * 10 + static_cast<size_t>(fmt[i] - '0'), 1u << 20);
            ++i;
        }
        return n;
    };
    c.width = number();
    if (i < fmt.size() && fmt[i] == '.') {
        ++i;
        c.precision = static_cast<int>(number());
    }
    if (i < fmt.size()) c.conv = fmt[i];
    return c;
}

size_t characters(const std::string& utf8) {
    size_t n = 0;
    for (char ch : utf8) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

// sign, then the digits, to the field width: "-" pads on the right, "0"
// (numbers only) with zeros after the sign, else blanks on the left.
std::string field(const Conversion& c, const std::string& sign, const std::string& body, bool zeroPad) {
    const size_t used = characters(sign) + characters(body);
    if (used >= c.width) return sign + body;
    const std::string pad(c.width - used, zeroPad && !c.left ? '0' : ' ');
    if (c.left) return sign + body + pad;
    if (zeroPad) return sign + pad + body;
    return pad + sign + body;
}

std::string signOf(const Conversion& c, bool negative) {
    return negative ? "-" : c.plus ? "+" : c.space ? " " : "";
}

// %f %e %g (and %E %G) of a double, as printf writes them in the "C" locale.
std::string formatFloat(const Conversion& c, double v) {
    const bool upper = c.conv == 'E' || c.conv == 'G';
    const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(c.conv)));
    const int precision = c.precision < 0 ? 6 : c.precision;
    const double magnitude = std::fabs(v);
    std::string body;
    if (!std::isfinite(v)) {
        body = std::isnan(v) ? "nan" : "inf";
    } else if (kind == 'f') {
        body = orvane::numtext::fixed(magnitude, precision);
        if (c.alt && precision == 0) body += '.';
    } else if (kind == 'e') {
        body = orvane::numtext::scientific(magnitude, precision);
        if (c.alt && precision == 0) body.insert(body.find('e'), ".");
    } else if (!c.alt) {
        body = orvane::numtext::general(magnitude, precision == 0 ? 1 : precision);
    } else {
        // %#g keeps its trailing zeros and its point
        const int p = precision == 0 ? 1 : precision;
        const std::string e = orvane::numtext::scientific(magnitude, p - 1);
        const int x = std::atoi(e.c_str() + e.find('e') + 1);
        body = (x >= -4 && x < p) ? orvane::numtext::fixed(magnitude, p - 1 - x) : e;
        if (body.find('.') == std::string::npos) {
            size_t at = body.find('e');
            body.insert(at == std::string::npos ? body.size() : at, ".");
        }
    }
    if (upper) {
        for (char& ch : body) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return field(c, signOf(c, std::signbit(v)), body, c.zero && std::isfinite(v));
}

// %d %i %u %x %X %o of an integral value.
std::string formatInteger(const Conversion& c, long long v) {
    const bool negative = v < 0;
    const unsigned long long magnitude =
        negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    const int base = c.conv == 'o' ? 8 : (c.conv == 'x' || c.conv == 'X') ? 16 : 10;
    char digits[64];
    std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    std::string body(digits, r.ptr);
    if (c.conv == 'X') {
        for (char& ch : body) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    if (c.precision >= 0) {
        if (c.precision == 0 && magnitude == 0) body.clear();
        if (body.size() < static_cast<size_t>(c.precision)) body.insert(0, static_cast<size_t>(c.precision) - body.size(), '0');
    }
    std::string prefix = base == 10 ? signOf(c, negative) : negative ? "-" : "";
    if (c.alt && base == 8 && (body.empty() || body[0] != '0')) body.insert(0, "0");
    if (c.alt && base == 16 && magnitude != 0) prefix += c.conv == 'X' ? "0X" : "0x";
    return field(c, prefix, body, c.zero && c.precision < 0);
}

std::string formatText(const Conversion& c, std::string text) {
    if (c.precision >= 0) {
        // at most precision characters, never half of one
        size_t kept = 0;
        size_t n = 0;
        while (kept < text.size()) {
            size_t next = kept + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
            if (n == static_cast<size_t>(c.precision)) break;
            kept = next;
            ++n;
        }
        text.resize(kept);
    }
    return field(c, "", text, false);
}

std::string numberAsText(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return orvane::numtext::fixed(v, 0);
    return orvane::numtext::general(v, 6);
}

// %c: a number is a character code (written as UTF-8); a text gives its
// first character.
std::string characterOf(double code) {
    if (!(code >= 0 && code <= 0x10FFFF) || code != std::floor(code)) return numberAsText(code);
    const auto u = static_cast<unsigned int>(code);
    std::string t;
    if (u < 0x80) {
        t += static_cast<char>(u);
    } else if (u < 0x800) {
        t += static_cast<char>(0xC0 | (u >> 6));
        t += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        t += static_cast<char>(0xE0 | (u >> 12));
        t += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        t += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        t += static_cast<char>(0xF0 | (u >> 18));
        t += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        t += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        t += static_cast<char>(0x80 | (u & 0x3F));
    }
    return t;
}

std::string firstCharacter(const std::string& text) {
    size_t end = text.empty() ? 0 : 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return text.substr(0, end);
}

// C-style formatting; the format is reused while arguments remain.
std::string format(const std::string& fmt, const std::vector<Item>& items) {
    std::string out;
    size_t next = 0;
    while (true) {
        bool consumed = false;
        for (size_t i = 0; i < fmt.size(); ++i) {
            char c = fmt[i];
            if (c == '\\' && i + 1 < fmt.size()) {
                char e = fmt[++i];
                switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case '\\': out += '\\'; break;
                case 'r': out += '\r'; break;
                default: out += '\\'; out += e; break;
                }
                continue;
            }
            if (c != '%') {
                out += c;
                continue;
            }
            if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            const size_t begin = i;
            ++i;
            Conversion conv = readConversion(fmt, i);
            if (i >= fmt.size()) {
                out += fmt.substr(begin);
                break;
            }
            if (std::string("dicfeEgGsuxXoc").find(conv.conv) == std::string::npos) {
                out += fmt.substr(begin, i - begin + 1);
                continue;
            }
            if (next >= items.size()) {
                if (!items.empty() || consumed) return out;
                // a conversion without data prints nothing
                continue;
            }
            const Item& it = items[next++];
            consumed = true;
            if (conv.conv == 's') {
                out += formatText(conv, it.isText ? it.text : numberAsText(it.number));
            } else if (conv.conv == 'c') {
                conv.precision = -1;
                out += formatText(conv, it.isText ? firstCharacter(it.text) : characterOf(it.number));
            } else if (it.isText) {
                out += it.text;
            } else if (std::string("diuxXo").find(conv.conv) != std::string::npos) {
                const bool integral = it.number == std::floor(it.number) && std::fabs(it.number) < 9e18;
                if (integral) {
                    if (conv.conv == 'u') conv.conv = 'd';
                    out += formatInteger(conv, static_cast<long long>(it.number));
                } else {
                    // a value that is no integer is written as %f with the same flags
                    conv.conv = 'f';
                    out += formatFloat(conv, it.number);
                }
            } else {
                out += formatFloat(conv, it.number);
            }
        }
        if (!consumed || next >= items.size()) return out;
    }
}

std::string toText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    return orvane::numtext::general(v, 15);
}

}  // namespace

void registerTextBuiltins(Interpreter& I) {
    I.addBuiltin("disp", [](Interpreter& interp, typed_list& in, int, typed_list&) {
        args::count("disp", in, 1, 1);
        InternalType* v = in[0];
        if (v->isString()) {
            auto* s = static_cast<types::String*>(v);
            std::string text;
            for (int i = 0; i < s->getSize(); ++i) text += orvane::toUtf8(s->get(i)) + "\n";
            interp.writeInterruptibly(text);
            return;
        }
        writeDisplay("", v, [&interp](const std::string& piece) { interp.writeInterruptibly(piece); });
    }, "disp(x): shows x without its name (strings without quotes)");
    I.addBuiltin("printf", [](Interpreter&, typed_list& in, int, typed_list&) {
        args::count("printf", in, 1, 1 << 20);
        orvane::consoleWrite(format(args::text("printf", in, 1), flatten(in, 1, "printf")));
    }, "printf(format, ...): formatted output (%d %i %u %x %X %o %c %f %e %E %g %G %s %%, with flags, width and precision; the format repeats while arguments remain)");
    I.addBuiltin("fprintf", [](Interpreter&, typed_list& in, int, typed_list&) {
        args::count("fprintf", in, 1, 1 << 20);
        // fprintf(format, ...) and fprintf(fid, format, ...) with fid 1
        // (standard output) or 2 (standard error).
        size_t first = 1;
        int fid = 1;
        if (!in[0]->isString()) {
            fid = args::integer("fprintf", in, 1);
            if (fid != 1 && fid != 2)
                args::wrongType("fprintf", 1, gettext_noop("1 (standard output) or 2 (standard error)"));
            if (in.size() < 2)
                throw ShellError(
                    fillText(gettext("%s: Wrong number of input arguments: a format expected"), {"fprintf"}));
            first = 2;
        }
        const std::string text = format(args::text("fprintf", in, static_cast<int>(first)),
                                        flatten(in, first, "fprintf"));
        if (fid == 1) {
            orvane::consoleWrite(text);
        } else {
            std::cout.flush();
            std::cerr << text;
        }
    }, "fprintf([fid,] format, ...): printf to standard output (fid 1) or standard error (fid 2)");
    I.addBuiltin("sprintf", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("sprintf", in, 1, 1 << 20);
        out.push_back(new types::String(format(args::text("sprintf", in, 1), flatten(in, 1, "sprintf")).c_str()));
    }, "sprintf(format, ...): formatted text");
    I.addBuiltin("string", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("string", in, 1, 1);
        InternalType* v = in[0];
        if (v->isString()) {
            out.push_back(v->clone());
            return;
        }
        if (!num::isNumeric(v)) args::wrongType("string", 1, gettext_noop("A numeric, boolean or string value"));
        num::View w = num::view(v, "");
        auto* r = new types::String(static_cast<int>(w.dims.size()), w.dims.data());
        for (int i = 0; i < w.size; ++i) {
            std::string s;
            if (v->isBool()) s = w.re[i] != 0 ? "T" : "F";
            else if (w.complex && w.im[i] != 0)
                s = toText(w.re[i]) + (w.im[i] < 0 ? "-" : "+") + toText(std::fabs(w.im[i])) + "i";
            else s = toText(w.re[i]);
            r->set(i, s.c_str());
        }
        out.push_back(r);
    }, "string(x): numbers as text (15 significant digits)");
    I.addBuiltin("strcat", [](Interpreter&, typed_list& in, int, typed_list& out) {
        std::string s;
        for (size_t k = 0; k < in.size(); ++k) {
            if (!in[k]->isString()) args::wrongType("strcat", static_cast<int>(k + 1), gettext_noop("A string"));
            auto* v = static_cast<types::String*>(in[k]);
            for (int i = 0; i < v->getSize(); ++i) s += orvane::toUtf8(v->get(i));
        }
        out.push_back(new types::String(s.c_str()));
    }, "strcat(a, b, ...): the strings joined");
    I.addBuiltin("format", [](Interpreter&, typed_list& in, int, typed_list&) {
        args::count("format", in, 0, 1);
        const std::string mode = in.empty() ? "short" : args::text("format", in, 1);
        if (mode != "short" && mode != "long")
            throw ShellError(fillText(gettext("%s: Wrong value for input argument #%d: \"%s\" or \"%s\" expected"),
                                      {"format", "1", "short", "long"}));
        orvane::display::setLongFormat(mode == "long");
    }, "format short | format long: numbers shown with 5 or 16 significant digits");
    I.addBuiltin("display", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("display", in, 1, 2);
        std::string name = in.size() == 2 ? args::text("display", in, 2) : "ans";
        out.push_back(new types::String(displayText(name, in[0]).c_str()));
    }, "display(x [, name]): the text shown for name = x, as a string (name \"ans\")");
}

}  // namespace zelvan
