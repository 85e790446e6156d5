// Variables, files, time, environment and help.
#include <chrono>
#include <cstdlib>

#include "builtins/args.hxx"
#include "builtins/builtins.hxx"
#include "builtins/toolbox_help.hxx"

namespace zelvan {

using types::InternalType;
using types::typed_list;

namespace {

std::chrono::steady_clock::time_point& ticTime() {
    static std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
    return t;
}

}  // namespace

void registerBuiltins(Interpreter& I) {
    registerMatrixBuiltins(I);
    registerMathBuiltins(I);
    registerTextBuiltins(I);
    registerTestBuiltins(I);
    registerSystemBuiltins(I);
}

void registerSystemBuiltins(Interpreter& I) {
    I.addBuiltin("clear", [](Interpreter&, typed_list& in, int, typed_list&) {
        symbol::Context* ctx = symbol::Context::getInstance();
        if (in.empty()) {
            ctx->clearVariables();
            return;
        }
        for (size_t k = 0; k < in.size(); ++k)
            ctx->remove(symbol::Symbol(orvane::toWide(args::text("clear", in, static_cast<int>(k + 1)))));
    }, "clear, clear(name, ...): removes variables (all without arguments)");
    I.addBuiltin("exists", [](Interpreter& interp, typed_list& in, int, typed_list& out) {
        args::count("exists", in, 1, 1);
        std::string name = args::text("exists", in, 1);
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
    I.addBuiltin("exec", [](Interpreter& interp, typed_list& in, int, typed_list&) {
        args::count("exec", in, 1, 1);
        interp.runFile(args::text("exec", in, 1));
    }, "exec(file): runs a script in the current scope");
    I.addBuiltin("tic", [](Interpreter&, typed_list& in, int, typed_list&) {
        args::count("tic", in, 0, 0);
        ticTime() = std::chrono::steady_clock::now();
    }, "tic: starts the stopwatch");
    I.addBuiltin("toc", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("toc", in, 0, 0);
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - ticTime();
        out.push_back(new types::Double(d.count()));
    }, "toc: seconds since tic");
    I.addBuiltin("getenv", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("getenv", in, 1, 2);
        const char* v = std::getenv(args::text("getenv", in, 1).c_str());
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
            for (const auto& t : toolboxHelp())
                if (name == t.first)
                    text = std::string(t.second) + (interp.findFunction(name) ? "\n" : " (not in this build)\n");
            auto it = interp.builtinHelp().find(name);
            if (it != interp.builtinHelp().end()) text = it->second + "\n";
            if (text.empty()) throw ShellError("help: no help for \"" + name + "\"");
            orvane::consoleWrite(text);
            return;
        }
        text = "Toolbox functions:\n";
        // Only what the loaded modules provide.
        for (const auto& t : toolboxHelp())
            if (interp.findFunction(t.first)) text += "  " + std::string(t.second) + "\n";
        text += "Shell functions:\n";
        for (const auto& b : interp.builtinHelp()) text += "  " + b.second + "\n";
        orvane::consoleWrite(text);
    }, "help [name]: lists the functions, or describes one");
}

}  // namespace zelvan
