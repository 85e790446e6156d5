// The dimension a reduction works along and how its elements are laid out.
#ifndef ZELVAN_SHELL_BUILTINS_REDUCTION_HXX
#define ZELVAN_SHELL_BUILTINS_REDUCTION_HXX

#include "eval/numeric.hxx"
#include "internal.hxx"

namespace zelvan {

// The given dimension (argument dimArg, 0-based, when present), or the
// first non-singleton one; 0-based.
int reductionDim(const num::Dims& d, const types::typed_list& in, const char* name, size_t dimArg);

struct Reduction {
    num::Dims outDims;
    int outer, len, inner;  // element (o, k, i) is at i + inner * (k + len * o)
};

Reduction layout(const num::Dims& d, int dim);

}  // namespace zelvan

#endif
