// The block reductions (sum, extrema): one block's tree, and the multi-pass
// driver, where each pass leaves one partial result per block, which the
// next pass reduces, until one block remains.
#ifndef ZELVAN_KERNELS_REDUCTION_H
#define ZELVAN_KERNELS_REDUCTION_H

#include "launch.h"

#include <type_traits>

// The threads t below count of a one-dimensional block, in a block-structured
// reduction kernel. On a GPU each thread tests its own index; on the
// simulated device the block's threads are a plain loop over a local index
// (no builtin written per thread), which the compiler turns into vector code.
// The operations of each thread, and their order, are the same both ways.
#ifdef __CUDACC__
#define ZELVAN_REDUCE_THREADS(t, count) \
    {                                   \
        const unsigned int t = threadIdx.x; \
        if (t < (count)) {
// The threads t with from <= t < count.
#define ZELVAN_REDUCE_THREADS_FROM(t, from, count) \
    {                                              \
        const unsigned int t = threadIdx.x;        \
        if (t >= (from) && t < (count)) {
#define ZELVAN_REDUCE_END \
    }                     \
    }
#define ZELVAN_REDUCE_SYNC() __syncthreads()
#else
// A 64-bit index, which the compiler steps as an address: a 32-bit unsigned
// one may wrap around, which kept some of these loops scalar.
#define ZELVAN_REDUCE_THREADS(t, count)                                                          \
    for (std::size_t t = 0, zelvan_reduce_end_ = min(static_cast<unsigned int>(count), blockDim.x); \
         t < zelvan_reduce_end_; ++t) {
#define ZELVAN_REDUCE_THREADS_FROM(t, from, count)                                                      \
    for (std::size_t t = (from), zelvan_reduce_end_ = min(static_cast<unsigned int>(count), blockDim.x); \
         t < zelvan_reduce_end_; ++t) {
#define ZELVAN_REDUCE_END }
// Each loop above runs every thread of the block before the next statement,
// so a step of the block needs no barrier.
#define ZELVAN_REDUCE_SYNC()
#endif

// The threads of the block whose slot takes an element starting at position
// start of the array: start + t < elems. 64-bit: the position after the last
// round of a grid-stride loop may pass INT_MAX.
__host__ __device__ inline unsigned int threadsHolding(long long start, int elems, unsigned int threads)
{
    const long long left = static_cast<long long>(elems) - start;
    if (left <= 0)
        return 0;
    return left < static_cast<long long>(threads) ? static_cast<unsigned int>(left) : threads;
}

#ifndef __CUDACC__
// Slot t takes the combination of itself with slot t + stride, for t below
// pairs: one step of the tree over slots that all hold a value. The two
// ranges never overlap (pairs <= stride).
template <class Op, class T>
inline void combineSlots(T* __restrict mine, const T* __restrict other, std::size_t pairs)
{
    for (std::size_t t = 0; t < pairs; ++t)
        mine[t] = Op::combine(mine[t], other[t]);
}

// `width` doubles in one vector register of the host; Unaligned reads them
// from any double of memory in one vector load.
template <int width>
struct DoubleLanes;
template <>
struct DoubleLanes<2> {
    typedef double type __attribute__((vector_size(16)));
    typedef double Unaligned __attribute__((vector_size(16), aligned(8), may_alias));
};
template <>
struct DoubleLanes<4> {
    typedef double type __attribute__((vector_size(32)));
    typedef double Unaligned __attribute__((vector_size(32), aligned(8), may_alias));
};

typedef DoubleLanes<2>::type ReduceLanes;

// x86-64 hosts choose AVX lanes at run time where the processor has them.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZELVAN_REDUCE_AVX 1
#else
#define ZELVAN_REDUCE_AVX 0
#endif

// The largest (direction 1) or smallest (-1) of x[0 .. n), n a positive
// multiple of 4 * width, in four vectors of `width` lanes, when no element
// is a NaN and the result is no zero: then every order of comparisons gives
// these bits. Otherwise false, and the caller follows the tree. A running
// sum per lane tells NaNs apart (an infinity or an overflow also sends the
// block to the tree, which is then merely slower).
// Written without helper functions: a function taking or returning AVX
// lanes would change its calling convention on hosts without AVX.
template <int direction, int width>
__attribute__((always_inline)) inline bool extremumInAnyOrder(const double* x, std::size_t n, double* value)
{
    typedef typename DoubleLanes<width>::type Lanes;
    typedef typename DoubleLanes<width>::Unaligned Unaligned;
    Lanes lanes[4], sums[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        lanes[k] = sums[k] = *reinterpret_cast<const Unaligned*>(x + k * width);
    for (std::size_t i = 4 * width; i < n; i += 4 * width) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const Lanes y = *reinterpret_cast<const Unaligned*>(x + i + k * width);
            // The lane as the operand kept on a tie or NaN: the one a vector
            // extremum instruction keeps in place.
            lanes[k] = direction > 0 ? (lanes[k] > y ? lanes[k] : y) : (lanes[k] < y ? lanes[k] : y);
            sums[k] += y;
        }
    }
    double best = lanes[0][0], total = 0.0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
#pragma GCC unroll 4
        for (int l = 0; l < width; ++l) {
            const double y = lanes[k][l];
            best = direction > 0 ? (best > y ? best : y) : (best < y ? best : y);
            total += sums[k][l];
        }
    }
    if (!std::isfinite(total) || best == 0.0)
        return false;
    *value = best;
    return true;
}

template <int direction>
inline bool extremumInSseLanes(const double* x, std::size_t n, double* value)
{
    return extremumInAnyOrder<direction, 2>(x, n, value);
}

#if ZELVAN_REDUCE_AVX
// Hosts with AVX compare four lanes per instruction: half the instructions
// per element, which bound the scan of a block that comes from the core's
// caches.
template <int direction>
__attribute__((target("avx"))) bool extremumInAvxLanes(const double* x, std::size_t n, double* value)
{
    return extremumInAnyOrder<direction, 4>(x, n, value);
}

inline const bool hostHasAvx = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
#endif

// The any-order extremum of a full block, in the widest lanes of the host.
template <int direction>
inline bool blockExtremumInAnyOrder(const double* x, std::size_t n, double* value)
{
#if ZELVAN_REDUCE_AVX
    if (hostHasAvx && n % 16 == 0)
        return extremumInAvxLanes<direction>(x, n, value);
#endif
    return extremumInSseLanes<direction>(x, n, value);
}

// The first two tree steps of a full block of 4e slots, straight from its
// quarters: slot t < e takes (x[t], x[t + 2e]) and (x[t + e], x[t + 3e]).
template <class Op, class T>
__attribute__((always_inline)) inline void quarterSteps(const T* __restrict x, T* __restrict acc, std::size_t e)
{
    for (std::size_t t = 0; t < e; ++t)
        acc[t] = Op::combine(Op::combine(x[t], x[t + 2 * e]), Op::combine(x[t + e], x[t + 3 * e]));
}

#if ZELVAN_REDUCE_AVX
// The same loop in AVX lanes: the same combination per slot.
template <class Op, class T>
__attribute__((target("avx"))) void quarterStepsInAvxLanes(const T* x, T* acc, std::size_t e)
{
    quarterSteps<Op>(x, acc, e);
}
#endif

template <class Op, class T>
inline void firstTwoSteps(const T* x, T* acc, std::size_t e)
{
#if ZELVAN_REDUCE_AVX
    if (hostHasAvx) {
        quarterStepsInAvxLanes<Op>(x, acc, e);
        return;
    }
#endif
    quarterSteps<Op>(x, acc, e);
}

// The slots the tree steps read as one value: two consecutive doubles as
// ReduceLanes, any other slot type alone.
template <class T>
struct SlotLanes {
    typedef T type;
    static constexpr unsigned int width = 1;
    static T load(const T* p) { return *p; }
    static void store(T* p, T v) { *p = v; }
};

template <>
struct SlotLanes<double> {
    typedef ReduceLanes type;
    static constexpr unsigned int width = 2;
    static ReduceLanes load(const double* p) { return *reinterpret_cast<const DoubleLanes<2>::Unaligned*>(p); }
    static void store(double* p, ReduceLanes v) { *reinterpret_cast<DoubleLanes<2>::Unaligned*>(p) = v; }
};

// Four steps of the tree over 16 values v[i], as they apply to the slots
// c + m * i (strides 8m, 4m, 2m, m): what slot c ends with.
template <class Op, class V>
inline V sixteenSlotTree(const V* v)
{
    V a[8], b[4];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        a[i] = Op::combine(v[i], v[i + 8]);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
        b[i] = Op::combine(a[i], a[i + 4]);
    return Op::combine(Op::combine(b[0], b[2]), Op::combine(b[1], b[3]));
}

// The remaining steps of the tree over the first `active` slots of acc,
// which all hold a value; returns what slot 0 ends with. A power-of-two
// count goes four steps at a time: slot c < active / 16 takes the tree of
// its sixteen slots in registers, for consecutive c side by side in lanes,
// instead of a pass through acc per step. Each slot combines with the same
// partner in the same order as step by step.
template <class Op, class T>
inline T heldSlotsTree(T* acc, unsigned int active)
{
    typedef SlotLanes<T> Lanes;
    if ((active & (active - 1)) == 0) {
        for (; active >= 16 * Lanes::width; active /= 16) {
            const unsigned int m = active / 16;
            for (unsigned int c = 0; c < m; c += Lanes::width) {
                typename Lanes::type v[16];
#pragma GCC unroll 16
                for (unsigned int i = 0; i < 16; ++i)
                    v[i] = Lanes::load(acc + c + m * i);
                Lanes::store(acc + c, sixteenSlotTree<Op>(v));
            }
        }
        if (active == 16)
            return sixteenSlotTree<Op>(acc);
    }
    while (active > 8) {
        const unsigned int stride = (active + 1) / 2;
        combineSlots<Op>(acc, acc + stride, active - stride);
        active = stride;
    }
    if (active == 8) {
        const T a = Op::combine(acc[0], acc[4]), b = Op::combine(acc[1], acc[5]);
        const T c = Op::combine(acc[2], acc[6]), e = Op::combine(acc[3], acc[7]);
        return Op::combine(Op::combine(a, c), Op::combine(b, e));
    }
    while (active > 1) {
        const unsigned int stride = (active + 1) / 2;
        combineSlots<Op>(acc, acc + stride, active - stride);
        active = stride;
    }
    return acc[0];
}
#endif

// One block of a reduction kernel: each thread folds its grid-stride slice
// of d into its slot of acc (shared memory, one slot per thread), then the
// block halves its slots (stride (active + 1) / 2, so any block size works)
// and thread 0 writes result[blockIdx.x]. Op gives the operations:
//   Op::start(x)              a slot from its thread's first element; over
//                             a tree in which every element takes part in
//                             a combination, start of the tree's result is
//                             the tree of the started elements, bit for bit
//                             (0.0 + x only turns -0.0 into +0.0, and a sum
//                             is -0.0 only where all its terms are)
//   Op::fold(slot, x)         a later element of the slice into the slot
//   Op::combine(mine, other)  a step of the tree; on the host also of
//                             ReduceLanes, lane by lane
//   Op::emptySlot             true: a slot without element holds Op::empty()
//                             and takes part; false: it is never read
//   Op::emptyNeutral          with emptySlot: combine(v, empty()) is v, bit
//                             for bit, for every v a slot can hold
//   Op::extremum              1 (the largest) or -1 (the smallest): over
//                             numbers other than NaN, every order of
//                             combinations gives the same bits unless the
//                             result is a zero; 0: the order counts
// The order of operations of each slot is fixed by this description; the
// schedule of the simulated device (below) keeps it bit for bit.
template <class Op, class T>
__device__ inline void reduceBlock(const T* d, int elems, T* result, T* acc)
{
    const long long first = static_cast<long long>(blockIdx.x) * blockDim.x;
    const long long gridStride = static_cast<long long>(blockDim.x) * gridDim.x;
    const unsigned int holding = threadsHolding(first, elems, blockDim.x);
    unsigned int active = blockDim.x;
    static_assert(Op::emptySlot || !Op::emptyNeutral, "only an empty slot can be neutral");
    static_assert(Op::extremum == 0 || std::is_same<T, double>::value, "the any-order extremum reads doubles");
#ifdef __CUDACC__
    constexpr bool visitEmpty = Op::emptySlot;
#else
    // Empty slots that leave every combination unchanged are neither filled
    // nor visited: the empty threads of a small block cost nothing.
    constexpr bool visitEmpty = Op::emptySlot && !Op::emptyNeutral;
    if (Op::emptySlot && holding == 0)
        acc[0] = Op::empty();
    const bool fullBlock = holding == blockDim.x && first + gridStride >= elems;
    // A full block of an extremum, in any order when it can.
    if constexpr (Op::extremum != 0) {
        if (fullBlock && blockDim.x % 8 == 0 &&
            blockExtremumInAnyOrder<Op::extremum>(d + first, blockDim.x, &result[blockIdx.x]))
            return;
    }
    // A full block whose threads hold one element each, of a size divisible
    // by 4: the slots go straight into the first two tree steps, whose
    // partials stay in registers, instead of through acc twice more. Step 1
    // makes slot t of slots t and t + 2e, step 2 of t and t + e (e =
    // blockDim.x / 4): the same combinations in the same order. Two steps,
    // not three: the block is then read as four streams, which the hardware
    // prefetcher follows better than eight short ones. Every element takes
    // part in a combination, so Op::start goes to the block's result once
    // instead of to each element (see Op::start above).
    if (fullBlock && blockDim.x % 4 == 0) {
        const std::size_t e = blockDim.x / 4;
        firstTwoSteps<Op>(d + first, acc, e);
        result[blockIdx.x] = Op::start(heldSlotsTree<Op>(acc, static_cast<unsigned int>(e)));
        return;
    } else
#endif
    {
        ZELVAN_REDUCE_THREADS(t, holding)
            acc[t] = Op::start(d[first + t]);
        ZELVAN_REDUCE_END
        if (visitEmpty) {
            ZELVAN_REDUCE_THREADS_FROM(t, holding, blockDim.x)
                acc[t] = Op::empty();
            ZELVAN_REDUCE_END
        }
        // Round by round (one element per thread each): the order of each
        // slot's folds is its slice's.
        for (long long start = first + gridStride; start < elems; start += gridStride) {
            const T* round = d + start;
            ZELVAN_REDUCE_THREADS(t, threadsHolding(start, elems, blockDim.x))
                acc[t] = Op::fold(acc[t], round[t]);
            ZELVAN_REDUCE_END
        }
    }
    ZELVAN_REDUCE_SYNC();
#ifndef __CUDACC__
    // The steps whose partners all lie past the held slots pair nothing.
    if (!visitEmpty) {
        while (active > 1 && (active + 1) / 2 >= holding)
            active = (active + 1) / 2;
    }
#endif
    while (active > 1) {
        const unsigned int stride = (active + 1) / 2;
        // Empty slots are skipped: the partner's slot must hold a value.
        const unsigned int pairs =
            visitEmpty ? active - stride : min(active - stride, threadsHolding(first + stride, elems, blockDim.x));
        ZELVAN_REDUCE_THREADS(t, pairs)
            acc[t] = Op::combine(acc[t], acc[t + stride]);
        ZELVAN_REDUCE_END
        ZELVAN_REDUCE_SYNC();
        active = stride;
    }
    ZELVAN_REDUCE_THREADS(t, 1)
        result[blockIdx.x] = acc[0];
    ZELVAN_REDUCE_END
}

namespace kernel_launch {

// kernel(input, n, partial) reduces n elements of input to one per block.
// The partial buffer of a pass becomes the input of the next one; the
// caller's array is only read.
template <class T>
cudaError_t reduceToHost(void (*kernel)(const T*, int, T*), int elems, const T* d, T* result)
{
    return guarded([&] {
        const cudaDeviceProp prop = deviceLimits();
        const int maxBlock = prop.maxThreadsDim[0];
        const std::size_t sharedBytes = static_cast<std::size_t>(extent(maxBlock)) * sizeof(T);
        const T* input = d;
        int n = elems;
        int blocks = std::min(ceilQuotient(n, maxBlock), prop.maxGridSize[0]);
        DeviceBuffer ownInput;
        for (;;) {
            DeviceBuffer partial(static_cast<std::size_t>(extent(blocks)) * sizeof(T));
            launchAndWait(kernel, Geometry{dim3(extent(blocks)), dim3(extent(maxBlock))}, sharedBytes, input, n,
                          partial.as<T>());
            if (blocks <= 1) {
                T value;
                copy(&value, partial.as<const T>(), sizeof(T), cudaMemcpyDeviceToHost);
                *result = value;
                return;
            }
            ownInput = std::move(partial);
            input = ownInput.as<const T>();
            n = blocks;
            blocks = ceilQuotient(blocks, maxBlock);
        }
    });
}

}  // namespace kernel_launch

#endif
