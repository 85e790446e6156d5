// The interactive session: prompt, line editing, history, multi-line blocks.
#ifndef ZELVAN_SHELL_REPL_HXX
#define ZELVAN_SHELL_REPL_HXX

#include <initializer_list>
#include <string>

#include "eval/interpreter.hxx"

namespace zelvan {

// Runs until Ctrl-D; returns the exit code.
int runInteractive(Interpreter& interp);

// A translated text with its "%d" replaced by number and its "%s" by text.
std::string fillText(const std::string& format, int number, const std::string& text);
// A translated text with each "%d" or "%s" replaced by the next value.
std::string fillText(const std::string& format, std::initializer_list<std::string> values);

}  // namespace zelvan

#endif
