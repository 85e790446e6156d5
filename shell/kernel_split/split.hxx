// Kernels with barriers made block-structured for the simulated device.
//
// A kernel whose __syncthreads() calls sit at statement level (in blocks,
// for/while/do loops and ifs) is rewritten so that the code between two
// barriers is a loop over the block's threads, in thread order: the order in
// which the fibers of a thread-mode kernel run, so the results are the same.
// Locals declared where barriers are get one slot per thread, or are computed
// again where they are read when they follow from threadIdx and values no
// thread changes; the conditions of loops and ifs around barriers must agree
// across the threads still running. In a one-dimensional block a region
// whose only statement is if (t < B) or if (t == B) runs only the threads
// that take it; and when none of the block's threads has returned, a region
// is two counted loops over the thread numbers. Kernels of any other shape
// are left as they are.
#ifndef ZELVAN_SHELL_KERNEL_SPLIT_SPLIT_HXX
#define ZELVAN_SHELL_KERNEL_SPLIT_SPLIT_HXX

#include <string>
#include <vector>

namespace zelvan {
namespace kernel_split {

// Changes whenever the rewriting does, so that cached modules are rebuilt.
constexpr int kVersion = 10;

// The C++ support code the rewritten kernels use; goes after the device's
// kernel header and before the user's source.
const char* supportCode();

struct Outcome {
    std::string text;                // the translation unit, rewritten
    std::vector<std::string> split;  // the kernels rewritten
};

// Rewrites the definitions of the named extern "C" kernels in a
// preprocessed translation unit (line markers kept) where it can; each
// rewritten kernel is marked block mode for the module table.
Outcome splitKernels(const std::string& preprocessed, const std::vector<std::string>& kernels);

}  // namespace kernel_split
}  // namespace zelvan

#endif
