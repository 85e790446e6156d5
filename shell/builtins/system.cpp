// Variables, files, time, environment and help.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "builtins/args.hxx"
#include "builtins/builtins.hxx"
#include "builtins/toolbox_help.hxx"
#include "eval/numeric.hxx"

namespace zelvan {

using types::InternalType;
using types::typed_list;

namespace {

// Start time shared by tic and toc. The static is set on first use, so a toc without an earlier
// tic measures from about that moment and gives roughly 0.
std::chrono::steady_clock::time_point& ticTime() {
    static std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
    return t;
}

// What a variable occupies: host bytes, or device bytes for a GPU matrix.
struct Footprint {
    // Extents joined by x, such as 2x3, or "-" for a value without dimensions.
    std::string size;
    unsigned long long bytes = 0;
    // Decides which of the two totals in whos the bytes are added to.
    bool onDevice = false;
};

// Computes the numbers whos prints from the element count and the element type, without asking any
// allocator. They cover the data only, not the objects that hold it.
Footprint footprintOf(InternalType* v) {
    Footprint f;
    // Values that are not generic types have no extents to read, so they return early with "-" and
    // 0 bytes. The cast below relies on this check.
    if (!v->isGenericType()) {
        f.size = "-";
        return f;
    }
    auto* g = static_cast<types::GenericType*>(v);
    for (int d = 0; d < g->getDims(); ++d) f.size += (d ? "x" : "") + std::to_string(g->getDimsArray()[d]);
    const unsigned long long n = static_cast<unsigned long long>(g->getSize());
    if (v->isUserType()) {
        // Among user types only DeviceDataType is measured, at 8 bytes per element or 16 when
        // complex: a complex 3x2 matrix counts 6 * 16 = 96. Others show 0 bytes and fall under the
        // host total.
        f.onDevice = v->getTypeStr() == L"DeviceDataType";
        f.bytes = f.onDevice ? n * (v->isComplex() ? 16 : 8) : 0;
    } else if (v->isString()) {
        auto* s = static_cast<types::String*>(v);
        // Text is counted by its UTF-8 length, not by the size of the wide characters it is held
        // in, so an accented letter such as é adds 2.
        for (int i = 0; i < s->getSize(); ++i) f.bytes += orvane::toUtf8(s->get(i)).size();
    } else if (v->isDouble()) {
        f.bytes = n * (v->isComplex() ? 16 : 8);
    } else if (v->isBool()) {
        // A boolean counts as an int per element, so a 1x3 boolean takes 12 bytes where int has 4.
        f.bytes = n * sizeof(int);
    } else {
        switch (v->getType()) {
        case InternalType::OrvaneInt8:
        case InternalType::OrvaneUInt8: f.bytes = n; break;
        case InternalType::OrvaneInt16:
        case InternalType::OrvaneUInt16: f.bytes = 2 * n; break;
        case InternalType::OrvaneInt32:
        case InternalType::OrvaneUInt32: f.bytes = 4 * n; break;
        // The 64-bit integers land here, as does any type not named above.
        default: f.bytes = 8 * n; break;
        }
    }
    return f;
}

// The status of "exit 4": the word's digits, 0 to 255.
int statusWord(const char* name, const std::string& word) {
    int status = 0;
    for (char c : word) {
        // The range is tested before the next digit is added, which keeps status from overflowing
        // on long words. "9999" grows to 999, and the fourth digit then turns it into -1. "256"
        // leaves the loop as 256 and is refused below.
        if (c < '0' || c > '9' || status > 255) {
            status = -1;
            break;
        }
        status = status * 10 + (c - '0');
    }
    // An empty word never enters the loop and would pass as status 0, so it is tested separately.
    if (word.empty() || status < 0 || status > 255) args::wrongType(name, 1, gettext_noop("An integer from 0 to 255"));
    return status;
}

}  // namespace

// Entry point that installs all builtin groups in one interpreter. A new group needs its own
// register function and a call here.
void registerBuiltins(Interpreter& I) {
    registerMatrixBuiltins(I);
    registerMathBuiltins(I);
    registerDataBuiltins(I);
    registerTextBuiltins(I);
    registerTestBuiltins(I);
    registerSystemBuiltins(I);
}

// Variables are reached through the symbol::Context singleton, while functions, scripts and help
// texts come from the interpreter passed to the lambda.
void registerSystemBuiltins(Interpreter& I) {
    I.addBuiltin("clear", [](Interpreter&, typed_list& in, int, typed_list&) {
        symbol::Context* ctx = symbol::Context::getInstance();
        if (in.empty()) {
            ctx->clearVariables();
            return;
        }
        // Names are removed one at a time in the order given. k + 1 is used because the args
        // helpers number arguments from 1.
        for (size_t k = 0; k < in.size(); ++k)
            ctx->remove(symbol::Symbol(orvane::toWide(args::text("clear", in, static_cast<int>(k + 1)))));
    }, "clear, clear(name, ...): removes variables (all without arguments)");
    I.addBuiltin("exists", [](Interpreter& interp, typed_list& in, int, typed_list& out) {
        args::count("exists", in, 1, 1);
        std::string name = args::text("exists", in, 1);
        // Variables are looked up first; a function is searched for only when no variable has the
        // name.
        out.push_back(new types::Bool(interp.isVariable(name) || interp.findFunction(name) != nullptr));
    }, "exists(name): true for a variable or a function of that name");
    I.addBuiltin("who", [](Interpreter&, typed_list& in, int, typed_list&) {
        args::count("who", in, 0, 0);
        std::list<std::wstring> names;
        symbol::Context::getInstance()->getVarsName(names);
        std::string text;
        for (const auto& n : names) text += orvane::toUtf8(n) + "\n";
        orvane::consoleWrite(text);
    }, "who: lists the variables");
    I.addBuiltin("whos", [](Interpreter&, typed_list& in, int, typed_list&) {
        args::count("whos", in, 0, 0);
        std::list<std::wstring> names;
        symbol::Context* ctx = symbol::Context::getInstance();
        ctx->getVarsName(names);
        // The header is stored as the first row, so the translated titles take part in the column
        // widths like any other cell.
        std::vector<std::array<std::string, 4>> rows{
            {gettext("Name"), gettext("Size"), gettext("Bytes"), gettext("Class")}};
        unsigned long long hostBytes = 0, deviceBytes = 0;
        for (const auto& n : names) {
            InternalType* v = ctx->get(symbol::Symbol(n));
            // A listed name whose lookup yields null gets no row and adds nothing to the totals.
            if (!v) continue;
            const Footprint f = footprintOf(v);
            (f.onDevice ? deviceBytes : hostBytes) += f.bytes;
            rows.push_back(
                {orvane::toUtf8(n), f.size,
                 (f.onDevice ? fillText(gettext("%s (device)"), {std::to_string(f.bytes)}) : std::to_string(f.bytes)),
                 orvane::toUtf8(v->getTypeStr())});
        }
        size_t width[4] = {0, 0, 0, 0};
        // Each width is the maximum over all rows, header included. The padding below relies on
        // that: it subtracts unsigned sizes and would wrap around if a cell were longer than its
        // column.
        for (const auto& r : rows)
            for (size_t c = 0; c < 4; ++c) width[c] = std::max(width[c], r[c].size());
        std::string text;
        for (const auto& r : rows) {
            std::string line = "  ";
            for (size_t c = 0; c < 4; ++c) {
                // Bytes right-aligned, the other columns left-aligned.
                const std::string pad(width[c] - r[c].size(), ' ');
                line += (c == 2 ? pad + r[c] : r[c] + pad) + "   ";
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text += line + "\n";
        }
        text += fillText(gettext("Total: %s bytes on the host, %s bytes on the device\n"),
                         {std::to_string(hostBytes), std::to_string(deviceBytes)});
        orvane::consoleWrite(text);
    }, "whos: lists the variables with their size, bytes and class (GPU matrices: device bytes)");
    // Registers the same behaviour under both names; name is captured so that error messages carry
    // the word the user typed.
    for (const char* name : {"exit", "quit"}) {
        I.addBuiltin(name, [name](Interpreter&, typed_list& in, int, typed_list&) {
            args::count(name, in, 0, 1);
            // "exit 4" passes the word as text.
            const int status = in.empty()           ? 0
                               : in[0]->isString() ? statusWord(name, args::text(name, in, 1))
                                                   : args::integer(name, in, 1);
            // statusWord has already checked a text status; this test is for the numeric form, so
            // exit(300) fails as "exit 300" does.
            if (status < 0 || status > 255) args::wrongType(name, 1, gettext_noop("An integer from 0 to 255"));
            // Leaving by exception unwinds nested scripts and calls up to the handler, so their
            // destructors run, which a direct std::exit here would skip for local objects.
            throw ExitRequest{status};
        }, std::string(name) + ", " + name + "(n): leaves the shell (status n, 0 by default)");
    }
    I.addBuiltin("exec", [](Interpreter& interp, typed_list& in, int, typed_list&) {
        args::count("exec", in, 1, 1);
        interp.runFile(args::text("exec", in, 1));
    }, "exec(file): runs a script in the current scope");
    I.addBuiltin("tic", [](Interpreter&, typed_list& in, int, typed_list&) {
        args::count("tic", in, 0, 0);
        // A steady clock is used because changes to the system time do not affect it.
        ticTime() = std::chrono::steady_clock::now();
    }, "tic: starts the stopwatch");
    I.addBuiltin("toc", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("toc", in, 0, 0);
        // The start time is left alone, so several toc calls after one tic all measure from the
        // same point.
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - ticTime();
        out.push_back(new types::Double(d.count()));
    }, "toc: seconds since tic");
    I.addBuiltin("getenv", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("getenv", in, 1, 2);
        const char* v = std::getenv(args::text("getenv", in, 1).c_str());
        // The default applies only when the variable is unset; one that is set to an empty text is
        // returned as it is. The default is cloned so that the result is an object separate from
        // the argument.
        if (!v && in.size() == 2) {
            out.push_back(in[1]->clone());
            return;
        }
        out.push_back(new types::String(v ? v : ""));
    }, "getenv(name [, default]): environment variable (\"\" when unset)");
    I.addBuiltin("help", [](Interpreter& interp, typed_list& in, int, typed_list&) {
        args::count("help", in, 0, 1);
        std::string text;
        if (in.size() == 1) {
            std::string name = args::text("help", in, 1);
            // A toolbox function that the interpreter cannot find still gets its description,
            // marked as not in this build.
            for (const auto& t : toolboxHelp())
                if (name == t.first)
                    text = interp.findFunction(name) ? std::string(t.second) + "\n"
                                                     : fillText(gettext("%s (not in this build)\n"), {t.second});
            auto it = interp.builtinHelp().find(name);
            // Looked up after the toolbox texts and assigned over them, so the shell's own help
            // wins when a name is in both.
            if (it != interp.builtinHelp().end()) text = it->second + "\n";
            // text is still empty only if neither table had the name.
            if (text.empty()) throw ShellError(fillText(gettext("%s: no help for \"%s\""), {"help", name}));
            orvane::consoleWrite(text);
            return;
        }
        text = gettext("Toolbox functions:\n");
        // Only what the loaded modules provide.
        for (const auto& t : toolboxHelp())
            if (interp.findFunction(t.first)) text += "  " + std::string(t.second) + "\n";
        text += gettext("Shell functions:\n");
        for (const auto& b : interp.builtinHelp()) text += "  " + b.second + "\n";
        orvane::consoleWrite(text);
    }, "help [name]: lists the functions, or describes one");
}

}  // namespace zelvan
