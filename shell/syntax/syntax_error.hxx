// Error raised by the lexer and the parser.
#ifndef ZELVAN_SHELL_SYNTAX_ERROR_HXX
#define ZELVAN_SHELL_SYNTAX_ERROR_HXX

#include <stdexcept>
#include <string>

namespace zelvan {

class SyntaxError : public std::runtime_error {
public:
    SyntaxError(const std::string& message, int line, bool incomplete = false)
        : std::runtime_error(message), line_(line), incomplete_(incomplete) {}
    int line() const { return line_; }
    // True when the input ended before the construct was closed, so that
    // more lines could complete it (used by the interactive prompt).
    bool incomplete() const { return incomplete_; }

private:
    int line_;
    bool incomplete_;
};

}  // namespace zelvan

#endif
