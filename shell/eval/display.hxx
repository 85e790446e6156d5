// What the shell shows for a named value ("x = 5", "x =\n   1   2\n").
#ifndef ZELVAN_SHELL_DISPLAY_HXX
#define ZELVAN_SHELL_DISPLAY_HXX

#include <functional>
#include <string>

#include "internal.hxx"

namespace zelvan {

// Wide matrices split to the terminal's width when the output is one (the
// default), else to 80 columns; test scripts turn this off so that their
// texts do not depend on the terminal.
void followTerminalWidth(bool on);
// The value's own text (toString), UTF-8; a value without a text shows its type.
std::string valueText(types::InternalType* v);
// A one-line value follows "name = "; others start on the line after "name =".
std::string displayText(const std::string& name, types::InternalType* v);
// Writes what displayText (or, with an empty name, valueText) gives, in
// pieces as the value is formatted, so that a large value's text is never
// held whole. Ctrl-C ends it between rows: the rest is not formatted and
// Interrupt is thrown once the line written last is complete.
void writeDisplay(const std::string& name, types::InternalType* v, const std::function<void(const std::string&)>& write);
// A short one-line form for messages ("[1, 2; 3, 4]", "\"abc\"").
std::string compactText(types::InternalType* v);

}  // namespace zelvan

#endif
