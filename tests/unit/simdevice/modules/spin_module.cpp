// A user module whose kernels never end, as a wrong loop bound makes them:
// the thread that spins counts itself in started first.
#include <cstdio>

#include "simdevice/device_kernel.h"
#include "simdevice/module_table.h"

__device__ void spin(unsigned int* spins)
{
    for (;;)
        atomicAdd(spins, 1u);
}

// Thread 0 of each block spins; the others never run.
extern "C" __global__ void spin_loop(unsigned int* started, unsigned int* spins)
{
    atomicAdd(started, 1u);
    spin(spins);
}

// Every thread goes round a barrier for ever: the block runs as fibers, and
// an interrupt often finds the thread in the barrier's code.
extern "C" __global__ void spin_barriers(unsigned int* started, unsigned int* spins)
{
    if (threadIdx.x == 0)
        atomicAdd(started, 1u);
    for (;;) {
        __syncthreads();
        atomicAdd(spins, 1u);
    }
}

// Block-structured, as the shell's build rewrites a kernel with barriers.
extern "C" __global__ void spin_block(unsigned int* started, unsigned int* spins)
{
    ZELVAN_BLOCK_THREADS_BEGIN
    if (threadIdx.x == 0)
        atomicAdd(started, 1u);
    spin(spins);
    ZELVAN_BLOCK_THREADS_END
}
namespace simdevice {
namespace detail {
template <>
struct ModuleKernelMode<&::spin_block> {
    static constexpr KernelMode value = KernelMode::block;
};
}  // namespace detail
}  // namespace simdevice

// Mostly in the C library: an interrupt seldom finds it in the module's code.
extern "C" __global__ void spin_libc(unsigned int* started, unsigned int* spins)
{
    atomicAdd(started, 1u);
    char text[64];
    for (unsigned n = 0;; ++n)
        atomicAdd(spins, static_cast<unsigned>(std::snprintf(text, sizeof text, "%u %g %g", n, n * 0.5, n / 3.0)));
}

// A stream the kernels below write to, each call under the stream's lock.
static FILE* const sink = std::fopen("/dev/null", "w");

extern "C" FILE* spin_module_sink()
{
    return sink;
}

// Mostly in stdio, holding the lock of sink.
extern "C" __global__ void spin_stdio(unsigned int* started, unsigned int* spins)
{
    atomicAdd(started, 1u);
    for (unsigned n = 0;; ++n) {
        std::fprintf(sink, "%u %g\n", n, n * 0.25);
        atomicAdd(spins, 1u);
    }
}

extern "C" __global__ void count_threads(unsigned int* counter)
{
    atomicAdd(counter, 1u);
}

ZELVAN_MODULE_BEGIN
ZELVAN_MODULE_KERNEL(spin_loop)
ZELVAN_MODULE_KERNEL(spin_barriers)
ZELVAN_MODULE_KERNEL(spin_block)
ZELVAN_MODULE_KERNEL(spin_libc)
ZELVAN_MODULE_KERNEL(spin_stdio)
ZELVAN_MODULE_KERNEL(count_threads)
ZELVAN_MODULE_END
