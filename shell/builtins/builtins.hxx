// The host-side builtin functions of the shell.
#ifndef ZELVAN_SHELL_BUILTINS_HXX
#define ZELVAN_SHELL_BUILTINS_HXX

#include <string>

#include "eval/interpreter.hxx"

namespace zelvan {

void registerBuiltins(Interpreter& interp);

// Same dimensions and elements (numeric values compare across numeric types).
bool valuesEqual(types::InternalType* a, types::InternalType* b, bool nanEqual);

// Groups, one file each.
void registerMatrixBuiltins(Interpreter& interp);
void registerMathBuiltins(Interpreter& interp);
void registerDataBuiltins(Interpreter& interp);
void registerTextBuiltins(Interpreter& interp);
void registerTestBuiltins(Interpreter& interp);
void registerSystemBuiltins(Interpreter& interp);

}  // namespace zelvan

#endif
