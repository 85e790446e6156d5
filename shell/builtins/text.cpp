// Output and text: disp, printf, sprintf, string, strcat, display.
#include <cmath>
#include <cstdio>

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
            args::wrongType(name, static_cast<int>(k + 1), "A string or numeric value");
        }
    }
    return items;
}

std::string cformat(const std::string& spec, double v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, spec.c_str(), v);
    return buf;
}

std::string numberAsText(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return cformat("%.0f", v);
    return cformat("%g", v);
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
            size_t j = i + 1;
            while (j < fmt.size() && std::string("-+ #0123456789.").find(fmt[j]) != std::string::npos) ++j;
            if (j >= fmt.size()) {
                out += fmt.substr(i);
                break;
            }
            char conv = fmt[j];
            std::string flags = fmt.substr(i + 1, j - i - 1);
            i = j;
            if (std::string("dicfeEgGsuxo").find(conv) == std::string::npos) {
                out += "%" + flags + conv;
                continue;
            }
            if (next >= items.size()) {
                if (!items.empty() || consumed) return out;
                // a conversion without data prints nothing
                continue;
            }
            const Item& it = items[next++];
            consumed = true;
            if (conv == 's') {
                std::string s = it.isText ? it.text : numberAsText(it.number);
                char buf[4096];
                std::snprintf(buf, sizeof buf, ("%" + flags + "s").c_str(), s.c_str());
                out += buf;
            } else if (it.isText) {
                out += it.text;
            } else if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'o') {
                if (it.number == std::floor(it.number) && std::fabs(it.number) < 9e18) {
                    char buf[512];
                    std::string spec = "%" + flags + "ll" + (conv == 'i' || conv == 'u' ? 'd' : conv);
                    std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<long long>(it.number));
                    out += buf;
                } else {
                    out += cformat("%" + flags + (std::isfinite(it.number) ? "f" : "f"), it.number);
                }
            } else {
                out += cformat("%" + flags + conv, it.number);
            }
        }
        if (!consumed || next >= items.size()) return out;
    }
}

std::string toText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    return cformat("%.15g", v);
}

}  // namespace

void registerTextBuiltins(Interpreter& I) {
    I.addBuiltin("disp", [](Interpreter&, typed_list& in, int, typed_list&) {
        args::count("disp", in, 1, 1);
        InternalType* v = in[0];
        if (v->isString()) {
            auto* s = static_cast<types::String*>(v);
            std::string text;
            for (int i = 0; i < s->getSize(); ++i) text += orvane::toUtf8(s->get(i)) + "\n";
            orvane::consoleWrite(text);
            return;
        }
        orvane::consoleWrite(valueText(v));
    }, "disp(x): shows x without its name (strings without quotes)");
    I.addBuiltin("printf", [](Interpreter&, typed_list& in, int, typed_list&) {
        args::count("printf", in, 1, 1 << 20);
        orvane::consoleWrite(format(args::text("printf", in, 1), flatten(in, 1, "printf")));
    }, "printf(format, ...): formatted output (%d %i %f %e %g %s %%; the format repeats for vector arguments)");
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
        if (!num::isNumeric(v)) args::wrongType("string", 1, "A numeric, boolean or string value");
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
            if (!in[k]->isString()) args::wrongType("strcat", static_cast<int>(k + 1), "A string");
            auto* v = static_cast<types::String*>(in[k]);
            for (int i = 0; i < v->getSize(); ++i) s += orvane::toUtf8(v->get(i));
        }
        out.push_back(new types::String(s.c_str()));
    }, "strcat(a, b, ...): the strings joined");
    I.addBuiltin("display", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("display", in, 1, 2);
        std::string name = in.size() == 2 ? args::text("display", in, 2) : "ans";
        out.push_back(new types::String(displayText(name, in[0]).c_str()));
    }, "display(x [, name]): the text shown for name = x, as a string (name \"ans\")");
}

}  // namespace zelvan
