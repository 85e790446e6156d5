// Argument helpers shared by the builtins.
#ifndef ZELVAN_SHELL_ARGS_HXX
#define ZELVAN_SHELL_ARGS_HXX

#include <string>
#include <vector>

#include "eval/numeric.hxx"
#include "eval/shell_error.hxx"

namespace zelvan::args {

// Throws "name: Wrong number of input arguments: ..." when the count is outside [min, max].
void count(const char* name, const types::typed_list& in, int min, int max);
// "name: Wrong type for input argument #k: ... expected", with expected
// (marked with gettext_noop) translated here.
[[noreturn]] void wrongType(const char* name, int k, const char* expected);

double scalar(const char* name, const types::typed_list& in, int k);
int integer(const char* name, const types::typed_list& in, int k);
std::string text(const char* name, const types::typed_list& in, int k);
num::View numeric(const char* name, const types::typed_list& in, int k);

// Dimensions from (n), (m, n, ...) or ([m n ...]) starting at argument first.
num::Dims dims(const char* name, const types::typed_list& in, size_t first);

}  // namespace zelvan::args

#endif
