#include "eval/display.hxx"

#include <sys/ioctl.h>
#include <unistd.h>

#include <sstream>

#include "display_output.hxx"
#include "eval/interpreter.hxx"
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

// While it lives, Ctrl-C ends a display under way.
class StopOnInterrupt {
public:
    StopOnInterrupt()
        : previous_(orvane::display::setDisplayStop(
              [] { return g_interruptRequested.load(std::memory_order_relaxed); })) {}
    ~StopOnInterrupt() { orvane::display::setDisplayStop(std::move(previous_)); }
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

private:
    orvane::display::DisplayStop previous_;
};

[[noreturn]] void interrupted() {
    g_interruptRequested = false;
    throw Interrupt{};
}

// "name = " before a one-line text, "name =\n" before others: the start of
// the text is held back until it shows which. Without a name the text goes
// out as it comes.
class NamedOutput {
public:
    NamedOutput(const std::string& name, bool multiLine, const std::function<void(const std::string&)>& write)
        : name_(name), write_(write), decided_(name.empty()) {
        if (!decided_ && multiLine) decide(false);
    }

    void piece(const std::string& text) {
        if (text.empty()) return;
        if (decided_) {
            emit(text);
            return;
        }
        pending_ += text;
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos && newline + 1 < pending_.size()) decide(false);
    }

    // The end of the text: it ends with a newline.
    void finish() {
        if (!decided_) {
            if (pending_.empty() || pending_.back() != '\n') pending_ += '\n';
            decide(pending_.find('\n') == pending_.size() - 1);
            return;
        }
        if (!wrote_ || !endsLine_) emit("\n");
    }

    // Cut short: the last line written is completed.
    void cut() {
        if (wrote_ && !endsLine_) emit("\n");
    }

private:
    void decide(bool oneLine) {
        decided_ = true;
        std::string text = name_ + (oneLine ? " = " : " =\n");
        text += pending_;
        pending_.clear();
        emit(text);
    }
    void emit(const std::string& text) {
        wrote_ = true;
        endsLine_ = text.back() == '\n';
        write_(text);
    }

    const std::string& name_;
    const std::function<void(const std::string&)>& write_;
    bool decided_;
    bool wrote_ = false;
    bool endsLine_ = false;
    std::string pending_;
};

}  // namespace

void writeDisplay(const std::string& name, types::InternalType* v, const std::function<void(const std::string&)>& write) {
    orvane::display::setLineWidth(outputColumns());
    // a host matrix with several elements shows its rows below the name
    const bool multiLine =
        !v->isUserType() && v->isGenericType() && static_cast<types::GenericType*>(v)->getSize() > 1;
    NamedOutput out(name, multiLine, write);
    if (v->hasToString()) {
        std::wostringstream o;
        bool shown = false;
        {
            orvane::display::DisplayPieces pieces(o, [&out](const std::wstring& piece) {
                out.piece(orvane::toUtf8(piece));
            });
            const StopOnInterrupt stop;
            try {
                shown = v->toString(o);
            } catch (const orvane::display::DisplayStopped&) {
                out.cut();
                interrupted();
            }
            if (shown) pieces.finish();
        }
        if (shown) {
            out.finish();
            return;
        }
    }
    out.piece("<" + orvane::toUtf8(v->getTypeStr()) + ">\n");
    out.finish();
}

void followTerminalWidth(bool on) { g_followTerminal = on; }

std::string valueText(types::InternalType* v) {
    orvane::display::setLineWidth(outputColumns());
    if (v->hasToString()) {
        std::wostringstream o;
        bool shown = false;
        {
            const StopOnInterrupt stop;
            try {
                shown = v->toString(o);
            } catch (const orvane::display::DisplayStopped&) {
                interrupted();
            }
        }
        if (shown) {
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
