// An interpreter error: message exactly as reported (trailing newlines kept)
// and its error number.
#ifndef ZELVAN_SHELL_SHELL_ERROR_HXX
#define ZELVAN_SHELL_SHELL_ERROR_HXX

#include <stdexcept>
#include <string>
#include <vector>

#include "text/fill_text.hxx"

namespace zelvan {

class ShellError : public std::runtime_error {
public:
    explicit ShellError(const std::string& message, int number = 999)
        : std::runtime_error(message), number_(number) {}
    int number() const { return number_; }

    // Where the error was raised in a script (line 0: not known; column 0:
    // not known).
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    int column() const { return col_; }
    bool located() const { return line_ > 0; }
    void locate(const std::string& file, int line) {
        file_ = file;
        line_ = line;
    }
    void setColumn(int col) { col_ = col; }
    // The line and column of the construct that failed, which in a
    // statement of several lines may lie below the statement's first line.
    void setPlace(int line, int col) {
        placeLine_ = line;
        col_ = col;
    }
    int placeLine() const { return placeLine_; }

    // The call chain: the function the error was raised in, then each call
    // site on the way out ("g at line 5", "script.zv line 10").
    const std::string& function() const { return function_; }
    const std::vector<std::string>& callSites() const { return callSites_; }
    // A user function is being left: its call site comes next.
    void leaveFunction(const std::string& name) {
        if (function_.empty() && callSites_.empty()) function_ = name;
        awaitingCallSite_ = true;
        callLine_ = 0;
    }
    // The line of the call just left (the innermost expression around it).
    void placeCall(int line) {
        if (awaitingCallSite_ && callLine_ == 0) callLine_ = line;
    }
    int callLine() const { return callLine_; }
    void addCallSite(const std::string& site) {
        if (!awaitingCallSite_) return;
        callSites_.push_back(site);
        awaitingCallSite_ = false;
    }

private:
    std::string file_;
    int line_ = 0;
    int col_ = 0;
    int placeLine_ = 0;
    int callLine_ = 0;
    std::string function_;
    std::vector<std::string> callSites_;
    bool awaitingCallSite_ = false;
    int number_;
};

}  // namespace zelvan

#endif
