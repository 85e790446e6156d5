// An interpreter error: message exactly as reported (trailing newlines kept)
// and its error number.
#ifndef ZELVAN_SHELL_SHELL_ERROR_HXX
#define ZELVAN_SHELL_SHELL_ERROR_HXX

#include <stdexcept>
#include <string>

namespace zelvan {

class ShellError : public std::runtime_error {
public:
    explicit ShellError(const std::string& message, int number = 999)
        : std::runtime_error(message), number_(number) {}
    int number() const { return number_; }

    // Where the error was raised in a script (line 0: not known).
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    bool located() const { return line_ > 0; }
    void locate(const std::string& file, int line) {
        file_ = file;
        line_ = line;
    }

private:
    std::string file_;
    int line_ = 0;
    int number_;
};

}  // namespace zelvan

#endif
