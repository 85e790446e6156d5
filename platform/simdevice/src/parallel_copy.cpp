#include "parallel_copy.h"

#include <cstdint>
#include <cstring>

#include "executor.h"

namespace simdevice {
namespace {

constexpr std::size_t kChunkBytes = std::size_t(1) << 18;

struct CopyJob {
    unsigned char* destination;
    const unsigned char* source;
    std::size_t bytes;
};

// Block b of the copy moves chunk b.
void copyChunk(const unsigned char* arguments, ThreadRange& range)
{
    const CopyJob& job = *reinterpret_cast<const CopyJob*>(arguments);
    const std::size_t start = std::size_t(blockIdx.x) * kChunkBytes;
    const std::size_t length = job.bytes - start < kChunkBytes ? job.bytes - start : kChunkBytes;
    std::memcpy(job.destination + start, job.source + start, length);
    (void)range;
}

}  // namespace

void parallelCopy(void* destination, const void* source, std::size_t bytes, std::size_t sharedFrom)
{
    const std::size_t chunks = (bytes + kChunkBytes - 1) / kChunkBytes;
    if (bytes < sharedFrom || chunks < 4 || chunks > 65535) {
        std::memcpy(destination, source, bytes);
        return;
    }
    const CopyJob job{static_cast<unsigned char*>(destination), static_cast<const unsigned char*>(source), bytes};
    // A block-mode thunk runs once per block whatever the block's size. A
    // chunk costs about as much as an element-wise kernel over its doubles;
    // the executor keeps the copy on this thread when there is one worker.
    const LaunchShape shape{dim3(static_cast<unsigned>(chunks)), dim3(1), 0};
    executeKernel(copyChunk, KernelMode::block, reinterpret_cast<const unsigned char*>(&job), shape,
                  kChunkBytes / sizeof(double));
}

void moveBytes(void* destination, const void* source, std::size_t bytes)
{
    const auto to = reinterpret_cast<std::uintptr_t>(destination);
    const auto from = reinterpret_cast<std::uintptr_t>(source);
    if (to < from + bytes && from < to + bytes) {
        std::memmove(destination, source, bytes);
    } else {
        parallelCopy(destination, source, bytes);
    }
}

}  // namespace simdevice
