// The functions of a translation unit that reach a barrier, directly or
// through the functions they call; "" among them when a __syncthreads()
// stands where no function can be named (the unit is then left alone).
#ifndef ZELVAN_SHELL_KERNEL_SPLIT_BARRIER_CALLS_HXX
#define ZELVAN_SHELL_KERNEL_SPLIT_BARRIER_CALLS_HXX

#include <cstddef>
#include <set>
#include <string>

#include "kernel_split/statements.hxx"

namespace zelvan {
namespace kernel_split {

// kernelBodies: the '{' of the kernels to rewrite, whose own barriers do not count.
// ordered, if given: the functions that reach an atomic or a volatile access.
std::set<std::string> barrierFunctions(const TokenText& tokens, const std::set<std::size_t>& kernelBodies,
                                       std::set<std::string>* ordered = nullptr);

}  // namespace kernel_split
}  // namespace zelvan

#endif
