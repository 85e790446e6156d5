// Static __shared__ memory of a kernel. On the simulated device __shared__
// variables are function-local thread_local objects; the compiler records each
// one in the symbol table of the kernel's module as a TLS symbol named after
// the function ("_ZZ<function>E<variable>"), with its size, which is what the
// CUDA compiler would report as the kernel's static shared memory.
#ifndef ZELVAN_SIMDEVICE_STATIC_SHARED_H
#define ZELVAN_SIMDEVICE_STATIC_SHARED_H

#include <cstddef>

namespace simdevice {

// Bytes of static shared memory of the kernel at entry; 0 when the module
// carries no symbol table (a stripped library). Read once per kernel.
std::size_t staticSharedBytes(const void* entry);

}  // namespace simdevice

#endif
