// GPU matrices in the shell: calling the toolbox on them, and the host
// builtins that hand GPU arguments to the toolbox's functions.
#ifndef ZELVAN_SHELL_GPU_VALUES_HXX
#define ZELVAN_SHELL_GPU_VALUES_HXX

#include <initializer_list>
#include <vector>

#include "eval/interpreter.hxx"

namespace zelvan {

bool isGpuMatrix(types::InternalType* v);

// Calls the toolbox function `name` (looked up like any name, so its errors
// are the gateway's own) and returns its results.
std::vector<Value> callToolbox(Interpreter& interp, const char* name, std::initializer_list<types::InternalType*> args,
                               int nout);
// The same with one result, which must be there.
Value callToolbox(Interpreter& interp, const char* name, std::initializer_list<types::InternalType*> args);

// sum, max, min, norm, kron, fft, ifft and double on GPU matrices.
void installGpuBuiltins(Interpreter& interp);

}  // namespace zelvan

#endif
