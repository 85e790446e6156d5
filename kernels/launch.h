// Host side of the kernel library: launch geometry, argument packing, device
// temporaries and the error protocol shared by every exported function.
#ifndef ZELVAN_KERNELS_LAUNCH_H
#define ZELVAN_KERNELS_LAUNCH_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <new>
#include <utility>

#include "device_api.h"

namespace kernel_launch {

// ---- error protocol -------------------------------------------------------
// Inside a function body a failing step raises its code; the exported
// function catches it at its own boundary and returns it.

struct Failure {
    cudaError_t code;
};

inline void raiseIfFailed(cudaError_t code)
{
    if (code != cudaSuccess)
        throw Failure{code};
}

// Reads the last error after a runtime call; a failure reported only through
// the call's own result still ends the step.
inline void checkStep(cudaError_t returned)
{
    raiseIfFailed(cudaGetLastError());
    raiseIfFailed(returned);
}

template <class Body>
cudaError_t guarded(Body&& body) noexcept
{
    try {
        body();
        return cudaSuccess;
    } catch (const Failure& failure) {
        return failure.code;
    } catch (const std::bad_alloc&) {
        return cudaErrorMemoryAllocation;
    } catch (...) {
        return cudaErrorUnknown;
    }
}

// Steps 1 and 2 of every call: clear a stale error (unless told not to), then
// device 0's limits.
inline cudaDeviceProp deviceLimits(bool clearStaleError = true)
{
    if (clearStaleError)
        cudaGetLastError();
    cudaDeviceProp prop{};
    checkStep(cudaGetDeviceProperties(&prop, 0));
    return prop;
}

// ---- geometry ---------------------------------------------------------------
// Every launch quotient is exact integer arithmetic in 64 bits: a quotient
// formed in single precision comes out one block short above 2^24 elements.

inline int clampToInt(long long value)
{
    if (value <= 0)
        return 0;
    return value >= INT_MAX ? INT_MAX : static_cast<int>(value);
}

// ceil(n / d) for n >= 0, d > 0; 0 when either is not positive.
inline int ceilQuotient(long long n, long long d)
{
    if (d <= 0 || n <= 0)
        return 0;
    return clampToInt(n / d + (n % d != 0 ? 1 : 0));
}

// trunc(n / d) for n >= 0, d > 0; 0 when either is not positive.
inline int truncQuotient(long long n, long long d)
{
    if (d <= 0 || n <= 0)
        return 0;
    return clampToInt(n / d);
}

inline unsigned int extent(int n)
{
    return n > 0 ? static_cast<unsigned int>(n) : 0u;
}

struct Geometry {
    dim3 grid;
    dim3 block;
};

// One thread per element, full blocks of B threads.
inline Geometry linearLaunch(int n, int maxBlock)
{
    return {dim3(extent(ceilQuotient(n, maxBlock))), dim3(extent(maxBlock))};
}

// One thread per element, the block no larger than the element count.
inline Geometry cappedLinearLaunch(int n, int maxBlock)
{
    const int block = std::min(maxBlock, n);
    return {dim3(extent(ceilQuotient(n, block))), dim3(extent(block))};
}

// 16 * floor(sqrt(p) / 16): the largest multiple of 16 whose square fits p.
inline int tileEdge(int maxThreadsPerBlock)
{
    int root = 0;
    while (static_cast<long long>(root + 1) * (root + 1) <= maxThreadsPerBlock)
        ++root;
    return 16 * (root / 16);
}

// Two-dimensional launch over a width x height rectangle, mostly square blocks.
inline Geometry tileLaunch(int width, int height, int maxThreadsPerBlock)
{
    const int p = maxThreadsPerBlock;
    const int t = tileEdge(p);
    Geometry g{dim3(1, 1, 1), dim3(1, 1, 1)};
    const long long area = static_cast<long long>(width) * height;
    if (area <= p) {
        g.block = dim3(extent(width), extent(height), 1);
    } else if (width > t && height > t) {
        g.block.y = extent(t);
        g.grid.y = extent(ceilQuotient(height, t));
        g.block.x = extent(truncQuotient(p, t));
        g.grid.x = extent(ceilQuotient(width, static_cast<int>(g.block.x)));
    } else if (width > t) {
        g.block.y = extent(height);
        g.block.x = extent(truncQuotient(p, height));
        g.grid.x = extent(ceilQuotient(width, static_cast<int>(g.block.x)));
    } else if (height > t) {
        g.block.x = extent(width);
        g.block.y = extent(truncQuotient(p, width));
        g.grid.y = extent(ceilQuotient(height, static_cast<int>(g.block.y)));
    }
    return g;
}

// ---- launch -------------------------------------------------------------------

#ifdef __CUDACC__

// The toolkit packs the arguments itself from the kernel's parameter types. A
// refused launch has no return value, only the last error: peek at it so the
// caller still reads it afterwards.
template <class... Params, class... Args>
cudaError_t launchKernel(void (*entry)(Params...), dim3 grid, dim3 block, std::size_t sharedBytes,
                         const Args&... args)
{
    static_assert(sizeof...(Params) == sizeof...(Args), "argument count differs from the kernel's");
    entry<<<grid, block, sharedBytes>>>(static_cast<Params>(args)...);
    return cudaPeekAtLastError();
}

#else

template <class T>
cudaError_t pushArgument(const T& value, std::size_t& offset)
{
    offset = (offset + sizeof(T) - 1) / sizeof(T) * sizeof(T);
    const cudaError_t status = cudaSetupArgument(&value, sizeof(T), offset);
    offset += sizeof(T);
    return status;
}

// Configures a launch on the default stream and, if that succeeds, pushes the
// arguments (converted to the kernel's own parameter types) and launches.
// Returns the first failing status; the runtime also records it as the last
// error, which the caller reads.
template <class... Params, class... Args>
cudaError_t launchKernel(void (*entry)(Params...), dim3 grid, dim3 block, std::size_t sharedBytes,
                         const Args&... args)
{
    static_assert(sizeof...(Params) == sizeof...(Args), "argument count differs from the kernel's");
    cudaError_t status = cudaConfigureCall(grid, block, sharedBytes, 0);
    if (status != cudaSuccess)
        return status;
    std::size_t offset = 0;
    ((status = status == cudaSuccess ? pushArgument<Params>(static_cast<Params>(args), offset) : status), ...);
    (void)offset;
    if (status != cudaSuccess)
        return status;
    return cudaLaunch(reinterpret_cast<const void*>(entry));
}

#endif

// Steps 5 and 6 for one launch: launch, read the last error, synchronise.
template <class... Params, class... Args>
void launchAndWait(void (*entry)(Params...), const Geometry& g, std::size_t sharedBytes, const Args&... args)
{
    checkStep(launchKernel(entry, g.grid, g.block, sharedBytes, args...));
    raiseIfFailed(cudaThreadSynchronize());
}

// ---- device temporaries ---------------------------------------------------------

// A device buffer owned by one call, released exactly once on every path.
class DeviceBuffer {
public:
    DeviceBuffer() = default;
    // Delegating: a failure after the allocation still runs the destructor.
    explicit DeviceBuffer(std::size_t bytes) : DeviceBuffer() { allocate(bytes); }
    ~DeviceBuffer() { release(); }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    DeviceBuffer(DeviceBuffer&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    DeviceBuffer& operator=(DeviceBuffer&& other) noexcept
    {
        if (this != &other) {
            release();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }

    void allocate(std::size_t bytes)
    {
        release();
        void* pointer = nullptr;
        const cudaError_t status = cudaMalloc(&pointer, bytes);
        pointer_ = status == cudaSuccess ? pointer : nullptr;
        checkStep(status);
    }

    void release() noexcept
    {
        if (pointer_ != nullptr)
            cudaFree(std::exchange(pointer_, nullptr));
    }

    template <class T>
    T* as() const
    {
        return static_cast<T*>(pointer_);
    }

private:
    void* pointer_ = nullptr;
};

// cudaMemcpy as one protocol step. An empty copy moves nothing and is skipped.
inline void copy(void* destination, const void* source, std::size_t bytes, cudaMemcpyKind kind)
{
    if (bytes == 0)
        return;
    checkStep(cudaMemcpy(destination, source, bytes, kind));
}

// Element count of a rows x cols matrix, in 64 bits.
inline std::size_t elementCount(int rows, int cols)
{
    const long long count = static_cast<long long>(rows) * cols;
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

}  // namespace kernel_launch

#endif
