/*
 * Picks the dimension a reduction runs along and splits the shape into inner, len and outer
 * extents, so that one triple loop can serve arrays with any number of dimensions.
 */
#include "builtins/reduction.hxx"

#include "builtins/args.hxx"

namespace zelvan {

// The user counts dimensions from 1, the result from 0: an argument of 2 returns 1. It may exceed
// the dimensions of d, which layout allows for.
int reductionDim(const num::Dims& d, const types::typed_list& in, const char* name, size_t dimArg) {
    if (in.size() > dimArg) {
        int k = args::integer(name, in, static_cast<int>(dimArg + 1));
        if (k < 1) args::wrongType(name, static_cast<int>(dimArg + 1), gettext_noop("A positive integer"));
        return k - 1;
    }
    // A 1x5 row gives 1, an extent of 0 also counts as non-singleton, and a scalar falls through
    // to 0.
    for (size_t i = 0; i < d.size(); ++i)
        if (d[i] != 1) return static_cast<int>(i);
    return 0;
}

// For 2x3x4 and dim 2: inner = 2 * 3 = 6, len = 4, outer = 1, and outDims 2x3x1 is trimmed to 2x3.
// At least two dimensions always remain.
Reduction layout(const num::Dims& d, int dim) {
    Reduction r;
    num::Dims dd = d;
    while (static_cast<int>(dd.size()) <= dim) dd.push_back(1);
    r.inner = 1;
    for (int i = 0; i < dim; ++i) r.inner *= dd[i];
    r.len = dd[dim];
    r.outer = 1;
    for (size_t i = static_cast<size_t>(dim) + 1; i < dd.size(); ++i) r.outer *= dd[i];
    r.outDims = dd;
    r.outDims[dim] = 1;
    while (r.outDims.size() > 2 && r.outDims.back() == 1) r.outDims.pop_back();
    return r;
}

}  // namespace zelvan
