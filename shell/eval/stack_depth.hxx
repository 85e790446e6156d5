// How much of the current thread's stack is left. The parser and the
// evaluator recurse with the input's nesting; they check this before going
// deeper so that a long operator chain or a script that runs itself ends with
// an error instead of overflowing the stack.
#ifndef ZELVAN_SHELL_STACK_DEPTH_HXX
#define ZELVAN_SHELL_STACK_DEPTH_HXX

namespace zelvan {

// True when the caller is within the reserve kept at the bottom of the stack
// (a quarter of it, at least 256 KiB, for the error path and the library
// calls below the check).
bool stackNearlyExhausted();

}  // namespace zelvan

#endif
