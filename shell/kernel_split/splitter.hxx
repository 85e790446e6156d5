// One kernel body rewritten block-structured: regions between barriers as
// loops over the block's threads (see split.hxx).
#ifndef ZELVAN_SHELL_KERNEL_SPLIT_SPLITTER_HXX
#define ZELVAN_SHELL_KERNEL_SPLIT_SPLITTER_HXX

#include <cstddef>
#include <set>
#include <string>

#include "kernel_split/statements.hxx"

namespace zelvan {
namespace kernel_split {

// The new body of the kernel whose parameter list opens at parameters and
// whose body is [open, close] ('{' and '}'); empty when it has no barrier.
// Throws Unsplittable for a kernel of another shape. ordered: the functions
// that reach an atomic or a volatile access.
std::string splitBody(const TokenText& tokens, std::size_t parameters, std::size_t open, std::size_t close,
                      const std::set<std::string>& ordered);

}  // namespace kernel_split
}  // namespace zelvan

#endif
