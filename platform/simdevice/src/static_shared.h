// Static __shared__ memory of a kernel. On the simulated device __shared__
// variables are function-local thread_local objects; the compiler records each
// one in the symbol table of the kernel's module as a TLS symbol named after
// the function ("_ZZ<function>E<variable>"), with its size, which is what the
// CUDA compiler would report as the kernel's static shared memory.
#ifndef ZELVAN_SIMDEVICE_STATIC_SHARED_H
#define ZELVAN_SIMDEVICE_STATIC_SHARED_H

#include <cstddef>
#include <utility>
#include <vector>

namespace simdevice {

// Bytes of static shared memory of the kernel at entry; 0 when the module
// carries no symbol table (a stripped library). Read once per kernel.
std::size_t staticSharedBytes(const void* entry);

// Where the kernel's static shared variables lie in its module's TLS block.
struct StaticSharedLayout {
    std::size_t bytes = 0;                                       // their total
    std::vector<std::pair<std::size_t, std::size_t>> variables;  // offset, size; by offset
    std::size_t segmentBytes = 0;                                // the module's TLS block
};
StaticSharedLayout staticSharedLayout(const void* entry);

// The calling thread's TLS block of the module holding entry; null when the
// module has none or the thread has not allocated it yet.
unsigned char* threadTlsBlock(const void* entry);

}  // namespace simdevice

#endif
