// The 1-based positions of the gather and scatter kernels: their test, and
// on the simulated device the blocks whose positions run on by one.
#ifndef ZELVAN_KERNELS_INDEX_POSITIONS_H
#define ZELVAN_KERNELS_INDEX_POSITIONS_H

#include "kernel_support.h"

// The position truncated toward zero lies in 1 .. size exactly when the
// position lies in [1, size + 1); NaN does not. Such a position converts
// without saturation, so a plain conversion then truncates it as
// __double2int_rz does, and the test is two comparisons.
__device__ inline bool validPosition(double position, int size)
{
    return position >= 1.0 && position < static_cast<double>(size) + 1.0;
}

// The element a valid position designates.
__device__ inline int elementAt(double position)
{
    return static_cast<int>(position) - 1;
}

#ifndef __CUDACC__

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// On the simulated device a block of the launch whose positions run on by
// one (a column, a range) designates consecutive elements: its threads then
// amount to one copy, which the block makes at once. The first element of the
// block's run, or -1 when its positions are not such a run inside 1 .. size,
// or the block holds fewer than two.
//
// The test is one vector loop. A difference of exactly 1.0 from a position of
// at least 1 is exact (both are multiples of the smaller one's unit in the
// last place, and so is the difference), so every position is the one
// before plus 1, truncates to one more than it, and is valid when the first
// and the last are.
inline std::ptrdiff_t runStart(const double* positions, int count, int size, std::ptrdiff_t* begin,
                               std::ptrdiff_t* end)
{
    *begin = static_cast<std::ptrdiff_t>(blockIdx.x) * blockDim.x;
    *end = std::min<std::ptrdiff_t>(*begin + blockDim.x, count);
    if (*end - *begin < 2)
        return -1;
    const double first = positions[*begin];
    if (!validPosition(first, size) || positions[*begin + 1] - first != 1.0)
        return -1;
    // The bits of every difference against those of 1.0, or-ed: a plain
    // vector loop.
    const std::uint64_t one = __builtin_bit_cast(std::uint64_t, 1.0);
    std::uint64_t breaks = 0;
    for (std::ptrdiff_t i = *begin + 1; i < *end; ++i)
        breaks |= __builtin_bit_cast(std::uint64_t, positions[i] - positions[i - 1]) ^ one;
    if (breaks != 0 || !validPosition(positions[*end - 1], size))
        return -1;
    return elementAt(first);
}

// Launches that write at least this many bytes go past the caches: their
// runs are written with streaming stores, which do not read the written
// lines first.
constexpr std::size_t kStreamedBytes = std::size_t(16) << 20;

// count elements of from copied to to, with streaming stores when stream is
// set and the two do not overlap.
template <class T>
void copyElements(T* to, const T* from, std::ptrdiff_t count, bool stream)
{
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
#if defined(__SSE2__)
    const auto t = reinterpret_cast<std::uintptr_t>(to);
    const auto f = reinterpret_cast<std::uintptr_t>(from);
    if (stream && (t + bytes <= f || f + bytes <= t) && sizeof(T) % sizeof(double) == 0 && t % 8 == 0) {
        double* out = reinterpret_cast<double*>(to);
        const double* in = reinterpret_cast<const double*>(from);
        std::size_t n = bytes / sizeof(double);
        std::size_t i = 0;
        if (t % 16 != 0 && n > 0) {
            out[0] = in[0];
            i = 1;
        }
        for (; i + 2 <= n; i += 2)
            _mm_stream_pd(out + i, _mm_loadu_pd(in + i));
        for (; i < n; ++i)
            out[i] = in[i];
        // The block's stores are seen before the launch is reported done.
        _mm_sfence();
        return;
    }
#else
    (void)stream;
#endif
    std::memmove(to, from, bytes);
}

// count copies of value written from to on, with streaming stores when
// stream is set (elements of one or two doubles).
template <class T>
void fillElements(T* to, const T& value, std::ptrdiff_t count, bool stream)
{
#if defined(__SSE2__)
    const auto t = reinterpret_cast<std::uintptr_t>(to);
    if (stream && (sizeof(T) == 8 || sizeof(T) == 16) && t % 8 == 0) {
        // value once (8 bytes) or twice (16), as one vector of two doubles
        double pair[2];
        std::memcpy(pair, &value, sizeof(T));
        if (sizeof(T) == 8)
            pair[1] = pair[0];
        double* out = reinterpret_cast<double*>(to);
        const std::size_t n = static_cast<std::size_t>(count) * (sizeof(T) / sizeof(double));
        std::size_t i = 0;
        if (t % 16 != 0) {
            // Only elements of one double start off a 16-byte boundary here
            // and still end on one after a single element.
            if (sizeof(T) != 8) {
                std::fill(to, to + count, value);
                return;
            }
            if (n > 0) {
                out[0] = pair[0];
                i = 1;
            }
        }
        const __m128d v = _mm_loadu_pd(pair);
        for (; i + 2 <= n; i += 2)
            _mm_stream_pd(out + i, v);
        for (; i < n; ++i)
            out[i] = pair[i % 2];
        _mm_sfence();
        return;
    }
#else
    (void)stream;
#endif
    std::fill(to, to + count, value);
}

// The elements of such a block in array: its first one, the block's threads
// in [*begin, *end); null when the block is not such a run.
template <class T>
T* runOf(T* array, int size, const double* positions, int count, std::ptrdiff_t* begin, std::ptrdiff_t* end)
{
    const std::ptrdiff_t start = runStart(positions, count, size, begin, end);
    return start < 0 ? nullptr : array + start;
}

// The gather of such a block: true when it has been made.
template <class T>
bool gatherRun(const T* input, int inputSize, T* output, const double* positions, int count)
{
    std::ptrdiff_t begin = 0;
    std::ptrdiff_t end = 0;
    const T* run = runOf(input, inputSize, positions, count, &begin, &end);
    if (run == nullptr)
        return false;
    copyElements(output + begin, run, end - begin, static_cast<std::size_t>(count) * sizeof(T) >= kStreamedBytes);
    return true;
}

// The scatter of such a block of data of the target's own type: true when
// it has been made.
template <class T>
bool scatterRun(T* target, int targetSize, const T* data, const double* positions, int count, int isScalar)
{
    std::ptrdiff_t begin = 0;
    std::ptrdiff_t end = 0;
    T* run = runOf(target, targetSize, positions, count, &begin, &end);
    if (run == nullptr)
        return false;
    const bool stream = static_cast<std::size_t>(count) * sizeof(T) >= kStreamedBytes;
    if (isScalar != 0)
        fillElements(run, data[0], end - begin, stream);
    else
        copyElements(run, data + begin, end - begin, stream);
    return true;
}

#endif

#endif
