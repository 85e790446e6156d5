// The block reductions (sum, extrema): one block's tree, and the multi-pass
// driver, where each pass leaves one partial result per block, which the
// next pass reduces, until one block remains.
#ifndef ZELVAN_KERNELS_REDUCTION_H
#define ZELVAN_KERNELS_REDUCTION_H

#include "launch.h"

#include <cstring>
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

// Two doubles in one vector register of the host.
typedef double ReduceLanes __attribute__((vector_size(16)));

inline ReduceLanes loadLanes(const double* p)
{
    ReduceLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// For an Op whose combinations over numbers give the same bits in any
// order unless the result is a zero (whose sign the order picks): the
// combination of x[0 .. n), n a positive multiple of 8, in eight lanes, when
// no element is a NaN and the result is no zero; false otherwise, and the
// caller follows the tree. A running sum per lane tells NaNs apart (an
// infinity or an overflow also sends the block to the tree, which is then
// merely slower).
template <class Op>
inline bool combineInAnyOrder(const double* x, std::size_t n, double* value)
{
    ReduceLanes a = loadLanes(x), b = loadLanes(x + 2), c = loadLanes(x + 4), e = loadLanes(x + 6);
    ReduceLanes sa = a, sb = b, sc = c, se = e;
    for (std::size_t i = 8; i < n; i += 8) {
        const ReduceLanes p = loadLanes(x + i), q = loadLanes(x + i + 2);
        const ReduceLanes r = loadLanes(x + i + 4), s = loadLanes(x + i + 6);
        // The element as the first operand: the lane then is the operand
        // that a vector extremum instruction keeps in place.
        a = Op::combine(p, a);
        b = Op::combine(q, b);
        c = Op::combine(r, c);
        e = Op::combine(s, e);
        sa += p;
        sb += q;
        sc += r;
        se += s;
    }
    const ReduceLanes lanes = Op::combine(Op::combine(a, c), Op::combine(b, e));
    const ReduceLanes sums = (sa + sc) + (sb + se);
    const double v = Op::combine(lanes[0], lanes[1]);
    if (!std::isfinite(sums[0] + sums[1]) || v == 0.0)
        return false;
    *value = v;
    return true;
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
    static ReduceLanes load(const double* p) { return loadLanes(p); }
    static void store(double* p, ReduceLanes v) { std::memcpy(p, &v, sizeof v); }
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
//   Op::combine(mine, other)  a step of the tree
//   Op::emptySlot             true: a slot without element holds Op::empty()
//                             and takes part; false: it is never read
//   Op::emptyNeutral          with emptySlot: combine(v, empty()) is v, bit
//                             for bit, for every v a slot can hold
//   Op::orderFree             over numbers other than NaN, every order of
//                             combinations gives the same bits unless the
//                             result is a zero (the extrema); combine then
//                             also takes ReduceLanes on the host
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
    static_assert(!Op::orderFree || std::is_same<T, double>::value, "the order-free path reads doubles");
#ifdef __CUDACC__
    constexpr bool visitEmpty = Op::emptySlot;
#else
    // Empty slots that leave every combination unchanged are neither filled
    // nor visited: the empty threads of a small block cost nothing.
    constexpr bool visitEmpty = Op::emptySlot && !Op::emptyNeutral;
    if (Op::emptySlot && holding == 0)
        acc[0] = Op::empty();
    const bool fullBlock = holding == blockDim.x && first + gridStride >= elems;
    // A full block of an order-free Op, in any order when it can.
    if constexpr (Op::orderFree) {
        if (fullBlock && blockDim.x % 8 == 0 && combineInAnyOrder<Op>(d + first, blockDim.x, &result[blockIdx.x]))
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
        const T* x = d + first;
        const std::size_t e = blockDim.x / 4;
        for (std::size_t t = 0; t < e; ++t)
            acc[t] = Op::combine(Op::combine(x[t], x[t + 2 * e]), Op::combine(x[t + e], x[t + 3 * e]));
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
