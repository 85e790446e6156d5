#include "repl.hxx"

#include <editline/readline.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "syntax/parser.hxx"

namespace zelvan {

namespace {

std::string historyPath() {
    const char* home = std::getenv("HOME");
    return home ? std::string(home) + "/.zelvan_history" : std::string();
}

struct FreeLine {
    void operator()(char* p) const { std::free(p); }
};

void printError(const std::string& message) {
    std::cout.flush();
    std::string m = message;
    if (!m.empty() && m.back() == '\n') m.pop_back();
    std::cerr << m << "\n";
}

}  // namespace

int runInteractive(Interpreter& interp) {
    const std::string hist = historyPath();
    using_history();
    if (!hist.empty()) read_history(hist.c_str());
    std::string pending;
    const std::string file = "(prompt)";
    while (true) {
        g_interruptRequested = false;
        std::unique_ptr<char, FreeLine> line(readline(pending.empty() ? "--> " : "  > "));
        if (!line) {
            if (g_interruptRequested) {
                // Ctrl-C at the prompt drops the input being typed
                g_interruptRequested = false;
                pending.clear();
                std::cout << "\n";
                continue;
            }
            std::cout << "\n";
            break;
        }
        if (*line.get()) add_history(line.get());
        pending += line.get();
        pending += "\n";
        try {
            parseProgram(pending, file);
        } catch (const SyntaxError& e) {
            if (e.incomplete()) continue;
        }
        std::string code;
        code.swap(pending);
        try {
            interp.run(code, file);
        } catch (const ShellError& e) {
            Interpreter::recordError(e);
            std::string message = e.what();
            // Inside a function, where it failed; at the prompt itself the line is the one typed.
            if (!e.function().empty()) {
                if (!message.empty() && message.back() == '\n') message.pop_back();
                message += "\nin " + e.function() + " at line " + std::to_string(e.line());
                if (e.file() != file) message += " of " + e.file();
            }
            printError(message);
        } catch (const Interrupt& e) {
            printError(e.what());
        } catch (const ExitRequest& e) {
            std::cout.flush();
            if (!hist.empty()) write_history(hist.c_str());
            return e.status;
        }
        std::cout.flush();
    }
    if (!hist.empty()) write_history(hist.c_str());
    return 0;
}

}  // namespace zelvan
