#include "repl.hxx"

#include <editline/readline.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <optional>
#include <set>

#include "builtins/toolbox_help.hxx"
#include "orvane_host.hxx"
#include "syntax/parser.hxx"

namespace zelvan {

namespace {

// Lines kept in memory and in the history file.
constexpr int kHistoryLines = 1000;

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

// Tab completion of names: variables, builtins, the toolbox functions the
// modules provide, keywords and constants.
class Completion {
public:
    static void install(Interpreter& interp) {
        interpreter() = &interp;
        static char breaks[] = " \t\n\"'`@$><=;|&{}()[],+-*/\\^~!:.";
        rl_basic_word_break_characters = breaks;
        rl_completer_word_break_characters = breaks;
        rl_attempted_completion_function = complete;
    }

private:
    static Interpreter*& interpreter() {
        static Interpreter* interp = nullptr;
        return interp;
    }

    static char** complete(const char* text, int, int) {
        rl_attempted_completion_over = 1;  // names only, never file names
        rl_completion_append_character = '\0';  // "x(" and "[a b]" need no blank
        return rl_completion_matches(text, next);
    }

    static char* next(const char* text, int state) {
        static std::vector<std::string> matches;
        static size_t at = 0;
        if (state == 0) {
            matches.clear();
            at = 0;
            const std::string prefix = text;
            for (const std::string& name : names())
                if (name.compare(0, prefix.size(), prefix) == 0) matches.push_back(name);
        }
        if (at >= matches.size()) return nullptr;
        return strdup(matches[at++].c_str());
    }

    static std::set<std::string> names() {
        static const char* const fixed[] = {"pi", "Inf", "NaN", "eps", "true", "false", "if", "elseif", "else",
                                             "end", "for", "while", "break", "continue", "function", "return",
                                             "try", "catch"};
        std::set<std::string> all(std::begin(fixed), std::end(fixed));
        Interpreter& interp = *interpreter();
        for (const auto& b : interp.builtinHelp()) all.insert(b.first);
        for (const std::string& name : toolboxNames(interp)) all.insert(name);
        std::list<std::wstring> variables;
        symbol::Context::getInstance()->getVarsName(variables);
        for (const std::wstring& v : variables) all.insert(orvane::toUtf8(v));
        return all;
    }

    // Asked of the modules once, at the first completion.
    static const std::vector<std::string>& toolboxNames(Interpreter& interp) {
        static std::vector<std::string> provided;
        static bool asked = false;
        if (!asked) {
            asked = true;
            for (const auto& t : toolboxHelp())
                if (interp.findFunction(t.first)) provided.push_back(t.first);
        }
        return provided;
    }
};

// Keeps the history file up to date after every line (bounded to
// kHistoryLines), so that a session that ends abruptly keeps its lines.
// Lines pasted at once are written after the last of them: rewriting the
// whole file for each made a long paste take seconds.
class History {
public:
    History() : path_(historyPath()) {
        using_history();
        stifle_history(kHistoryLines);
        if (!path_.empty()) read_history(path_.c_str());
    }
    ~History() { write(); }
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Empty lines and a repeat of the line before are not kept.
    void add(const char* line) {
        if (*line == '\0' || last_ == line) return;
        last_ = line;
        add_history(line);
        unsaved_ = true;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 0) <= 0) write();
    }

private:
    void write() {
        if (!unsaved_ || path_.empty()) return;
        unsaved_ = false;
        if (write_history(path_.c_str()) == 0) {
            // the lines typed are the user's own business
            chmod(path_.c_str(), S_IRUSR | S_IWUSR);
        }
    }

    std::string path_;
    std::string last_;
    bool unsaved_ = false;
};

}  // namespace

int runInteractive(Interpreter& interp) {
    // Lines piped in are a script, not the user's typing: they would push the
    // session's own lines out of the history file.
    std::optional<History> history;
    if (isatty(STDIN_FILENO)) history.emplace();
    Completion::install(interp);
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
            if (pending.find_first_not_of(" \t\r\n") == std::string::npos) break;
            // The input ended inside a statement (a block, bracket or string
            // left open): it cannot run, and the session ends on that error.
            try {
                parseProgram(pending, file);
            } catch (const SyntaxError& e) {
                printError(e.what());
            }
            std::cout.flush();
            return 1;
        }
        if (history) history->add(line.get());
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
                message += "\n" + (e.file() != file ? fillText(gettext("in %s at line %d of %s"),
                                                                {e.function(), std::to_string(e.line()), e.file()})
                                                      : fillText(gettext("in %s at line %d"),
                                                                {e.function(), std::to_string(e.line())}));
            }
            printError(message);
        } catch (const Interrupt& e) {
            printError(gettext(e.what()));
        } catch (const ExitRequest& e) {
            std::cout.flush();
            return e.status;
        }
        std::cout.flush();
    }
    return 0;
}

}  // namespace zelvan
