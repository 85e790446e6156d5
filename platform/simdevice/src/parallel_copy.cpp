#include "parallel_copy.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cache_size.h"
#include "executor.h"

namespace simdevice {
namespace {

constexpr std::size_t kChunkBytes = std::size_t(1) << 18;

// Copies larger than the last-level cache bypass it with streaming stores:
// their destination would be evicted before it is read again, and an
// ordinary store reads every line before writing it.
bool streamingFor(std::size_t bytes)
{
    return bytes > lastLevelCacheBytes();
}

struct CopyJob {
    unsigned char* destination;
    const unsigned char* source;
    std::size_t bytes;
    bool streaming;
};

void streamingCopy(unsigned char* destination, const unsigned char* source, std::size_t length)
{
#if defined(__SSE2__)
    // Up to the destination's first 16-byte boundary by memcpy, then 64 bytes
    // a step, the tail by memcpy.
    const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(destination) % 16) % 16;
    if (head >= length) {
        std::memcpy(destination, source, length);
        return;
    }
    std::memcpy(destination, source, head);
    std::size_t done = head;
    for (; done + 64 <= length; done += 64) {
        const auto* from = reinterpret_cast<const __m128i*>(source + done);
        auto* to = reinterpret_cast<__m128i*>(destination + done);
        const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
        const __m128i c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
        _mm_stream_si128(to, a);
        _mm_stream_si128(to + 1, b);
        _mm_stream_si128(to + 2, c);
        _mm_stream_si128(to + 3, d);
    }
    _mm_sfence();
    std::memcpy(destination + done, source + done, length - done);
#else
    std::memcpy(destination, source, length);
#endif
}

// Block b of the copy moves chunk b.
void copyChunk(const unsigned char* arguments, ThreadRange& range)
{
    const CopyJob& job = *reinterpret_cast<const CopyJob*>(arguments);
    const std::size_t start = std::size_t(blockIdx.x) * kChunkBytes;
    const std::size_t length = job.bytes - start < kChunkBytes ? job.bytes - start : kChunkBytes;
    if (job.streaming) {
        streamingCopy(job.destination + start, job.source + start, length);
    } else {
        std::memcpy(job.destination + start, job.source + start, length);
    }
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
    const CopyJob job{static_cast<unsigned char*>(destination), static_cast<const unsigned char*>(source), bytes,
                      streamingFor(bytes)};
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
