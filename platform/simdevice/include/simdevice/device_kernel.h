// CUDA C++ names for kernels compiled by the host compiler for the simulated
// device. Kernel sources include "kernel_support.h" (kernels/), which pulls in
// this header under g++ and the real toolkit under nvcc.
//
//   __global__ __device__ __host__ __forceinline__   qualifiers (no effect here)
//   __shared__                 static per-block memory (one block runs at a time
//                              on a worker thread, so thread_local storage)
//   threadIdx blockIdx blockDim gridDim   builtins, set per simulated thread
//   __syncthreads()            block barrier
//   ZELVAN_DYNAMIC_SHARED(T, name)        declares T* name: the launch's dynamic
//                              shared memory (extern __shared__ under nvcc)
//   ZELVAN_BLOCK_THREADS_BEGIN / ZELVAN_BLOCK_THREADS_END
//                              in a block-structured kernel: the code between
//                              runs once per thread of the block, threadIdx set
//                              (a plain block under nvcc)
//   ZELVAN_BLOCK_THREADS_BELOW(count) / ZELVAN_BLOCK_THREADS_END
//                              the same for the threads with threadIdx.x below
//                              count of a one-dimensional block (an if under nvcc)
//   ZELVAN_REGISTER_KERNEL(module, kernel)        kernel run thread by thread
//   ZELVAN_REGISTER_BLOCK_KERNEL(module, kernel)  block-structured kernel, run
//                              once per block
//   ZELVAN_REGISTER_INDEPENDENT_KERNEL(module, kernel)
//                              kernel run thread by thread whose threads never
//                              meet: no __syncthreads(), no shared memory; the
//                              threads of one block may run on several workers
//   ZELVAN_REGISTER_VARIABLE(module, variable)    a __device__ variable readable
//                              with cudaMemcpyFromSymbol
//   atomicAdd atomicExch atomicMin atomicMax atomicCAS, __double2int_rz, __trap,
//   min/max, and <cmath>
#ifndef ZELVAN_SIMDEVICE_DEVICE_KERNEL_H
#define ZELVAN_SIMDEVICE_DEVICE_KERNEL_H

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <utility>

#include "simdevice/cuda_runtime.h"
#include "simdevice/vector_types.h"

// ---- builtins -----------------------------------------------------------------
// GNU __thread rather than thread_local: plain POD storage, so an access from
// another shared object needs no TLS wrapper call. Initial-exec: a kernel
// reads them through one thread-pointer offset instead of a __tls_get_addr
// call per access (a few dozen bytes of static TLS, available to a library
// loaded with dlopen as well).
#define ZELVAN_SIMDEVICE_TLS __thread __attribute__((tls_model("initial-exec")))
extern ZELVAN_SIMDEVICE_TLS uint3 blockIdx;
extern ZELVAN_SIMDEVICE_TLS dim3 blockDim;
extern ZELVAN_SIMDEVICE_TLS dim3 gridDim;

namespace simdevice {
namespace detail {
// The index of the thread the executor runs, which it sets for fibers and
// reads at barriers. Exported under the name "threadIdx", which kernels
// built against earlier versions of this header read and write directly.
extern ZELVAN_SIMDEVICE_TLS uint3 runningThreadIdx __asm__("threadIdx");
}  // namespace detail
}  // namespace simdevice

// threadIdx as the kernels of this source file see it: a variable of the
// file, which no pointer argument of a kernel can reach, so that the
// compiler keeps it in a register across the loop over a block's threads
// instead of storing it for every thread. Every __syncthreads() hands its
// address to the executor, which sets it for the thread it switches to. A
// __device__ function in another source file sees its own file's copy: keep
// a kernel's device functions in its source, as a CUDA build without
// relocatable device code requires too.
// In the initialised TLS data, which precedes the __shared__ variables, so
// that the checking mode's guard zones after those never cover it.
namespace {
[[maybe_unused]] __thread uint3 threadIdx __attribute__((section(".tdata.zelvan_thread_index"))) = {0, 0, 0};
}  // namespace

namespace simdevice {

// How the executor runs a kernel's threads.
enum class KernelMode {
    threads,  // one call per thread; fibers once a barrier is met
    block,       // one call per block; the kernel loops over its threads itself
    independent  // as threads, without barriers: a block's threads may be shared
                 // among workers; a thread that reaches a barrier fails the launch
};

// The threads a kernel thunk runs: linear thread numbers first .. first+count-1
// of the current block (x fastest). The executor sets stop when the running
// thread has become a fiber, so the thunk must hand back control.
struct ThreadRange {
    unsigned first;
    unsigned count;
    bool stop;
};

// Unpacks a launch's argument buffer and runs the kernel for a range of threads.
using KernelThunk = void (*)(const unsigned char* arguments, ThreadRange& range);

void registerKernel(const void* entry, const char* module, const char* name, KernelThunk thunk, KernelMode mode);
void unregisterKernel(const void* entry);
void registerVariable(const void* address, const char* module, const char* name, std::size_t bytes);
void unregisterVariable(const void* address);

// Thrown by __trap(); the launch fails with cudaErrorLaunchFailure.
struct DeviceTrap {};

namespace detail {

extern ZELVAN_SIMDEVICE_TLS void* dynamicSharedMemory;

// Out of line: promotes the calling thread to a fiber or waits at the
// barrier. The barrier is told apart by the file and line where
// __syncthreads() is written, so that the copies of a kernel in the unrolled
// loop over the threads share it; index is the calling file's threadIdx,
// which the executor sets for every thread it resumes.
void syncThreadsAt(const char* file, unsigned line, uint3* index);
// The same for kernels built against earlier versions of this header: the
// barrier is told apart by the return address.
void syncThreads();

// Fails the running block as threads waiting at different barriers do; for
// block-structured kernels that find their threads disagree at a barrier.
[[noreturn]] void divergentBarrier();

// Offset of an argument in the packed buffer: aligned to its own size, as
// cudaSetupArgument callers place it.
template <class T>
constexpr std::size_t alignArgument(std::size_t offset)
{
    return (offset + sizeof(T) - 1) / sizeof(T) * sizeof(T);
}

template <class... A>
struct ArgumentOffsets {
    static constexpr std::size_t count = sizeof...(A);
    std::size_t at[count == 0 ? 1 : count] = {};
    constexpr ArgumentOffsets()
    {
        std::size_t offset = 0;
        std::size_t i = 0;
        ((offset = alignArgument<A>(offset), at[i++] = offset, offset += sizeof(A)), ...);
        (void)offset;
        (void)i;
    }
};

template <class T>
inline T readArgument(const unsigned char* buffer, std::size_t offset)
{
    T value;
    std::memcpy(static_cast<void*>(&value), buffer + offset, sizeof(T));
    return value;
}

template <class Signature>
struct Unpacker;

template <class... A>
struct Unpacker<void (*)(A...)> {
    template <void (*Kernel)(A...), std::size_t... I>
    // Flattened: the kernel body is inlined into the loop over the threads.
    __attribute__((flatten)) static void run(const unsigned char* arguments, ThreadRange& range, std::index_sequence<I...>)
    {
        constexpr ArgumentOffsets<A...> offsets;
        const std::tuple<A...> values{readArgument<A>(arguments, offsets.at[I])...};
        (void)offsets;
        (void)arguments;  // a kernel without parameters reads nothing
        // One function only: every thread, on the loop or on a fiber, runs
        // the kernel inlined into this frame, which is so counted once on a
        // stack; the unrolled copies of the kernel tell their
        // __syncthreads() calls apart by file and line, like one copy.
        //
        // The threads of one row (threadIdx.x running) are a plain counted
        // loop, the rows (y, then z) an outer one, so that a two-dimensional
        // block pays no carry test per thread. stop is known false on entry
        // and only a call out of the kernel (a barrier) can set it, so for a
        // kernel that calls nothing its test and the store of threadIdx.x
        // (this file's own) leave the loop, which is unrolled: a thread past
        // the end of the array then costs a test and a jump.
        range.stop = false;
        const unsigned bx = blockDim.x;
        const unsigned by = blockDim.y;
        unsigned x = 0;
        unsigned y = 0;
        unsigned z = 0;
        if (range.first != 0) {
            x = range.first % bx;
            y = (range.first / bx) % by;
            z = range.first / (bx * by);
        }
        threadIdx.y = y;
        threadIdx.z = z;
        for (unsigned left = range.count; left != 0;) {
            const unsigned row = bx - x < left ? bx - x : left;
            left -= row;
            const unsigned end = x + row;
#pragma GCC unroll 8
            for (; x != end; ++x) {
                threadIdx.x = x;
                Kernel(std::get<I>(values)...);
                if (range.stop)
                    return;
            }
            x = 0;
            if (++y == by) {
                y = 0;
                threadIdx.z = ++z;
            }
            threadIdx.y = y;
        }
    }

    template <void (*Kernel)(A...)>
    static void thunk(const unsigned char* arguments, ThreadRange& range)
    {
        run<Kernel>(arguments, range, std::index_sequence_for<A...>{});
    }

    // A block-structured kernel runs once per block, as thread (0, 0, 0),
    // and loops over the block's threads itself: no loop around it.
    template <void (*Kernel)(A...), std::size_t... I>
    __attribute__((flatten)) static void runBlock(const unsigned char* arguments, std::index_sequence<I...>)
    {
        constexpr ArgumentOffsets<A...> offsets;
        (void)offsets;
        (void)arguments;
        threadIdx = uint3{0, 0, 0};
        Kernel(readArgument<A>(arguments, offsets.at[I])...);
    }

    template <void (*Kernel)(A...)>
    static void blockThunk(const unsigned char* arguments, ThreadRange& range)
    {
        range.stop = false;
        runBlock<Kernel>(arguments, std::index_sequence_for<A...>{});
    }
};

template <auto Kernel>
constexpr KernelThunk thunkFor()
{
    return &Unpacker<decltype(Kernel)>::template thunk<Kernel>;
}

template <auto Kernel>
constexpr KernelThunk blockThunkFor()
{
    return &Unpacker<decltype(Kernel)>::template blockThunk<Kernel>;
}

// Registers at load, unregisters at unload.
class KernelRegistrar {
public:
    KernelRegistrar(const void* entry, const char* module, const char* name, KernelThunk thunk, KernelMode mode)
        : entry_(entry)
    {
        registerKernel(entry, module, name, thunk, mode);
    }
    ~KernelRegistrar() { unregisterKernel(entry_); }
    KernelRegistrar(const KernelRegistrar&) = delete;
    KernelRegistrar& operator=(const KernelRegistrar&) = delete;

private:
    const void* entry_;
};

class VariableRegistrar {
public:
    VariableRegistrar(const void* address, const char* module, const char* name, std::size_t bytes)
        : address_(address)
    {
        registerVariable(address, module, name, bytes);
    }
    ~VariableRegistrar() { unregisterVariable(address_); }
    VariableRegistrar(const VariableRegistrar&) = delete;
    VariableRegistrar& operator=(const VariableRegistrar&) = delete;

private:
    const void* address_;
};

// Iterates threadIdx over the block, x fastest; leaves it at 0 afterwards.
class BlockThreads {
public:
    bool next()
    {
        if (!started_) {
            started_ = true;
            threadIdx.x = threadIdx.y = threadIdx.z = 0;
            return blockDim.x * blockDim.y * blockDim.z != 0;
        }
        if (++threadIdx.x < blockDim.x)
            return true;
        threadIdx.x = 0;
        if (++threadIdx.y < blockDim.y)
            return true;
        threadIdx.y = 0;
        if (++threadIdx.z < blockDim.z)
            return true;
        threadIdx.z = 0;
        return false;
    }

private:
    bool started_ = false;
};

// Iterates threadIdx.x over the first count threads of a one-dimensional
// block; leaves it at 0 afterwards.
class BlockThreadsBelow {
public:
    explicit BlockThreadsBelow(unsigned int count) : end_(count < blockDim.x ? count : blockDim.x) {}

    bool next()
    {
        if (!started_) {
            started_ = true;
            threadIdx.x = threadIdx.y = threadIdx.z = 0;
            return end_ != 0;
        }
        if (++threadIdx.x < end_)
            return true;
        threadIdx.x = 0;
        return false;
    }

private:
    unsigned int end_;
    bool started_ = false;
};

}  // namespace detail

inline void* dynamicShared()
{
    return detail::dynamicSharedMemory;
}

}  // namespace simdevice

#ifndef __CUDACC__

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline
#define __shared__ static thread_local

#define ZELVAN_SIMDEVICE_CONCAT2(a, b) a##b
#define ZELVAN_SIMDEVICE_CONCAT(a, b) ZELVAN_SIMDEVICE_CONCAT2(a, b)

#define ZELVAN_SIMDEVICE_REGISTER_WITH(module, kernel, thunk, mode)                                       \
    static ::simdevice::detail::KernelRegistrar ZELVAN_SIMDEVICE_CONCAT(zelvan_kernel_registrar_,         \
                                                                        __COUNTER__)(                     \
        reinterpret_cast<const void*>(&kernel), #module, #kernel, thunk, mode)
#define ZELVAN_SIMDEVICE_REGISTER(module, kernel, mode) \
    ZELVAN_SIMDEVICE_REGISTER_WITH(module, kernel, ::simdevice::detail::thunkFor<&kernel>(), mode)

#define ZELVAN_REGISTER_KERNEL(module, kernel) \
    ZELVAN_SIMDEVICE_REGISTER(module, kernel, ::simdevice::KernelMode::threads)
#define ZELVAN_REGISTER_BLOCK_KERNEL(module, kernel)                                                \
    ZELVAN_SIMDEVICE_REGISTER_WITH(module, kernel, ::simdevice::detail::blockThunkFor<&kernel>(), \
                                   ::simdevice::KernelMode::block)
#define ZELVAN_REGISTER_INDEPENDENT_KERNEL(module, kernel) \
    ZELVAN_SIMDEVICE_REGISTER(module, kernel, ::simdevice::KernelMode::independent)
#define ZELVAN_REGISTER_VARIABLE(module, variable)                                                   \
    static ::simdevice::detail::VariableRegistrar ZELVAN_SIMDEVICE_CONCAT(zelvan_variable_registrar_, \
                                                                          __COUNTER__)(               \
        static_cast<const void*>(&variable), #module, #variable, sizeof(variable))

#define ZELVAN_DYNAMIC_SHARED(T, name) T* name = static_cast<T*>(::simdevice::dynamicShared())

#define ZELVAN_BLOCK_THREADS_BEGIN \
    for (::simdevice::detail::BlockThreads zelvan_block_threads_; zelvan_block_threads_.next();) {
#define ZELVAN_BLOCK_THREADS_END }
// The same for the threads below count of a one-dimensional block, so a tree
// step visits only its active threads.
#define ZELVAN_BLOCK_THREADS_BELOW(count) \
    for (::simdevice::detail::BlockThreadsBelow zelvan_block_threads_(count); zelvan_block_threads_.next();) {

// The executor tells the __syncthreads() calls of a kernel apart by their
// file and line (threads waiting at different ones fail the launch; two
// calls on one line count as one).
__attribute__((always_inline)) inline void __syncthreads(const char* file = __builtin_FILE(),
                                                         unsigned line = __builtin_LINE())
{
    ::simdevice::detail::syncThreadsAt(file, line, &threadIdx);
}

[[noreturn]] inline void __trap()
{
    throw ::simdevice::DeviceTrap{};
}

// ---- conversions ----------------------------------------------------------------

// Truncation toward zero, saturating like the device: NaN gives 0.
inline int __double2int_rz(double value)
{
    if (value != value)
        return 0;
    if (value >= 2147483648.0)
        return INT_MAX;
    if (value <= -2147483649.0)
        return INT_MIN;
    return static_cast<int>(value);
}

inline int min(int a, int b) { return a < b ? a : b; }
inline int max(int a, int b) { return a > b ? a : b; }
inline unsigned int min(unsigned int a, unsigned int b) { return a < b ? a : b; }
inline unsigned int max(unsigned int a, unsigned int b) { return a > b ? a : b; }
inline double min(double a, double b) { return std::fmin(a, b); }
inline double max(double a, double b) { return std::fmax(a, b); }

// ---- atomics ----------------------------------------------------------------------
// GCC __atomic builtins on plain objects (std::atomic_ref would need C++20).
// Relaxed order, as on the device; the end of a launch orders them for the host.

inline int atomicAdd(int* address, int value) { return __atomic_fetch_add(address, value, __ATOMIC_RELAXED); }
inline unsigned int atomicAdd(unsigned int* address, unsigned int value)
{
    return __atomic_fetch_add(address, value, __ATOMIC_RELAXED);
}
inline unsigned long long atomicAdd(unsigned long long* address, unsigned long long value)
{
    return __atomic_fetch_add(address, value, __ATOMIC_RELAXED);
}

namespace simdevice {
namespace detail {

// Replaces *address with update(old) atomically; returns the old value.
template <class T, class Update>
inline T atomicUpdate(T* address, Update update)
{
    T old;
    __atomic_load(address, &old, __ATOMIC_RELAXED);
    T desired = update(old);
    while (!__atomic_compare_exchange(address, &old, &desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        desired = update(old);
    return old;
}

template <class T>
inline T compareSwap(T* address, T compare, T value)
{
    __atomic_compare_exchange_n(address, &compare, value, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    return compare;  // holds the old value either way
}

}  // namespace detail
}  // namespace simdevice

inline double atomicAdd(double* address, double value)
{
    return ::simdevice::detail::atomicUpdate(address, [value](double old) { return old + value; });
}
inline float atomicAdd(float* address, float value)
{
    return ::simdevice::detail::atomicUpdate(address, [value](float old) { return old + value; });
}

inline int atomicExch(int* address, int value) { return __atomic_exchange_n(address, value, __ATOMIC_RELAXED); }
inline unsigned int atomicExch(unsigned int* address, unsigned int value)
{
    return __atomic_exchange_n(address, value, __ATOMIC_RELAXED);
}
inline unsigned long long atomicExch(unsigned long long* address, unsigned long long value)
{
    return __atomic_exchange_n(address, value, __ATOMIC_RELAXED);
}
inline float atomicExch(float* address, float value)
{
    float old;
    __atomic_exchange(address, &value, &old, __ATOMIC_RELAXED);
    return old;
}

inline int atomicMin(int* address, int value)
{
    return ::simdevice::detail::atomicUpdate(address, [value](int old) { return value < old ? value : old; });
}
inline unsigned int atomicMin(unsigned int* address, unsigned int value)
{
    return ::simdevice::detail::atomicUpdate(address,
                                             [value](unsigned int old) { return value < old ? value : old; });
}
inline int atomicMax(int* address, int value)
{
    return ::simdevice::detail::atomicUpdate(address, [value](int old) { return value > old ? value : old; });
}
inline unsigned int atomicMax(unsigned int* address, unsigned int value)
{
    return ::simdevice::detail::atomicUpdate(address,
                                             [value](unsigned int old) { return value > old ? value : old; });
}

inline int atomicCAS(int* address, int compare, int value) { return ::simdevice::detail::compareSwap(address, compare, value); }
inline unsigned int atomicCAS(unsigned int* address, unsigned int compare, unsigned int value)
{
    return ::simdevice::detail::compareSwap(address, compare, value);
}
inline unsigned long long atomicCAS(unsigned long long* address, unsigned long long compare,
                                    unsigned long long value)
{
    return ::simdevice::detail::compareSwap(address, compare, value);
}

#endif  // __CUDACC__

#endif
