// Reading and writing host matrices by index (1-based positions, booleans,
// ':'); host matrices grow on assignment.
#ifndef ZELVAN_SHELL_INDEXING_HXX
#define ZELVAN_SHELL_INDEXING_HXX

#include <vector>

#include "eval/numeric.hxx"

namespace zelvan {
namespace ast {
struct Expr;
}

// Positions of one index, 0-based.
struct IndexList {
    bool colon = false;
    std::vector<int> pos;
    num::Dims shape;  // shape of the index value (for a single index)
    int maxPos = -1;
};

// Extent that ':' and '$' stand for at index position p of k, for a value of dims.
int indexExtent(const num::Dims& dims, int p, int k);

// Converts an index value (positions, booleans, ':') against an extent.
// Throws ShellError for invalid positions.
IndexList makeIndex(types::InternalType* v, int extent);

// New value holding src(idx...). Throws ShellError for positions out of bounds.
types::InternalType* extractIndexed(types::InternalType* src, const std::vector<IndexList>& idx);

// dest(idx...) = value; dest may be null (undefined variable). Returns the
// value to store: dest itself (modified) or a new value (dest untouched).
types::InternalType* assignIndexed(types::InternalType* dest, const std::vector<IndexList>& idx,
                                   types::InternalType* value);

// Indices of a user-type value (a GPU matrix): the extent that ':' and '$'
// stand for at index position p of k (the element count for one index, rows
// and columns for two), or -1 where the type defines none.
int userIndexExtent(types::GenericType* value, int p, int k);

// True for an index written as arithmetic on '$' alone ($, $-1, 2*$+1): the
// type receives it as the last-index marker. Any other use of '$' (a range, a
// bracket, a call) is resolved to its number by the shell.
bool isDollarArithmetic(const ast::Expr& e);

}  // namespace zelvan

#endif
