// Matrix literals: [a, b; c, d].
#ifndef ZELVAN_SHELL_CONCAT_HXX
#define ZELVAN_SHELL_CONCAT_HXX

#include <vector>

#include "internal.hxx"

namespace zelvan {

// Concatenates rows of values (each row horizontally, then the rows
// vertically); 0 x 0 empties are skipped. Throws ShellError on mismatches.
types::InternalType* concatenate(const std::vector<std::vector<types::InternalType*>>& rows);

}  // namespace zelvan

#endif
