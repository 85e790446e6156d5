// Large contiguous copies spread over the executor's workers: one thread
// cannot move memory at the machine's bandwidth.
#ifndef ZELVAN_SIMDEVICE_PARALLEL_COPY_H
#define ZELVAN_SIMDEVICE_PARALLEL_COPY_H

#include <cstddef>

namespace simdevice {

// memcpy of non-overlapping ranges; small ones stay on the calling thread.
void parallelCopy(void* destination, const void* source, std::size_t bytes);
// memmove: overlapping ranges are moved on the calling thread, others through
// parallelCopy.
void moveBytes(void* destination, const void* source, std::size_t bytes);

}  // namespace simdevice

#endif
