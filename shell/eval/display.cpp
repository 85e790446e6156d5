#include "eval/display.hxx"

#include <sys/ioctl.h>
#include <unistd.h>

#include <sstream>

#include "orvane_host.hxx"

namespace zelvan {

namespace {

bool g_followTerminal = true;

// The terminal's width when the output goes to one, else 80 columns.
int outputColumns() {
    struct winsize size {};
    if (g_followTerminal && isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0)
        return size.ws_col;
    return orvane::display::kDefaultLineWidth;
}

}  // namespace

void followTerminalWidth(bool on) { g_followTerminal = on; }

std::string valueText(types::InternalType* v) {
    orvane::display::setLineWidth(outputColumns());
    if (v->hasToString()) {
        std::wostringstream o;
        if (v->toString(o)) {
            std::string s = orvane::toUtf8(o.str());
            if (s.empty() || s.back() != '\n') s += '\n';
            return s;
        }
    }
    return "<" + orvane::toUtf8(v->getTypeStr()) + ">\n";
}

std::string displayText(const std::string& name, types::InternalType* v) {
    std::string text = valueText(v);
    bool oneLine = text.find('\n') == text.size() - 1;
    if (oneLine && !v->isUserType() && v->isGenericType()) {
        // a host matrix with several elements shows its rows below the name
        int n = static_cast<types::GenericType*>(v)->getSize();
        oneLine = n <= 1;
    }
    if (oneLine) return name + " = " + text;
    return name + " =\n" + text;
}

std::string compactText(types::InternalType* v) {
    std::string text = valueText(v);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.find('\n') == std::string::npos) return text;
    // one row per line: trim and join with "; "
    std::string out = "[";
    std::istringstream in(text);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        size_t a = line.find_first_not_of(' ');
        if (a == std::string::npos) continue;
        size_t b = line.find_last_not_of(' ');
        out += (first ? "" : "; ") + line.substr(a, b - a + 1);
        first = false;
    }
    return out + "]";
}

}  // namespace zelvan
