// The interactive session: prompt, line editing, history, multi-line blocks.
#ifndef ZELVAN_SHELL_REPL_HXX
#define ZELVAN_SHELL_REPL_HXX

#include "eval/interpreter.hxx"
#include "text/fill_text.hxx"

namespace zelvan {

// Runs until Ctrl-D; returns the exit code.
int runInteractive(Interpreter& interp);

}  // namespace zelvan

#endif
