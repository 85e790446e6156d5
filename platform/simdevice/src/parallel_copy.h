// Large contiguous copies spread over the executor's workers: one thread
// cannot move memory at the machine's bandwidth.
#ifndef ZELVAN_SIMDEVICE_PARALLEL_COPY_H
#define ZELVAN_SIMDEVICE_PARALLEL_COPY_H

#include <cstddef>

namespace simdevice {

// Copies between device arrays share from this size on: shorter ones usually
// sit in the caller's caches (a result of the operation before), and moving
// their lines to other cores costs more than the copy saves (a 2 MB copy took
// twice as long on fifteen workers as on one). A copy into fresh host memory
// pays a page fault per 4 KiB, which helpers share well.
constexpr std::size_t kSharedDeviceCopyBytes = std::size_t(4) << 20;

// memcpy of non-overlapping ranges; small ones, and those shorter than
// sharedFrom, stay on the calling thread.
void parallelCopy(void* destination, const void* source, std::size_t bytes, std::size_t sharedFrom = 0);
// memmove: overlapping ranges are moved on the calling thread, others through
// parallelCopy.
void moveBytes(void* destination, const void* source, std::size_t bytes);

}  // namespace simdevice

#endif
