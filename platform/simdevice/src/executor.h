// Running kernels on the CPU: a launch's blocks run on the calling thread, or,
// when the grid's work pays for it, in parallel with helpers of a pool; the
// threads of a block run on one worker, as a loop, as fibers once a barrier is met, or inside a
// block-structured kernel's own loops.
#ifndef ZELVAN_SIMDEVICE_EXECUTOR_H
#define ZELVAN_SIMDEVICE_EXECUTOR_H

#include <cstddef>
#include <cstdint>

#include "registry.h"
#include "simdevice/cuda_runtime.h"
#include "simdevice/device_kernel.h"
#include "simdevice/test_api.h"

namespace simdevice {

struct LaunchShape {
    dim3 grid;
    dim3 block;
    std::size_t dynamicSharedBytes;
};

// Hardware limits of a launch on a device: cudaSuccess or
// cudaErrorInvalidConfiguration.
cudaError_t validateLaunch(const test::DeviceSpec& device, const LaunchShape& shape);

// What a fault signal raised by a kernel's code (a stray access: SIGSEGV or
// SIGBUS; SIGFPE; SIGILL) does: end the process, as for the simulated
// device's own work (whose callers do not check a status: a fault there is
// our bug), or fail the launch, as a GPU does, for the kernels of modules.
enum class KernelFaults { endProcess, failLaunch };

// Runs every block of the grid and returns when all have finished:
// cudaSuccess, or cudaErrorLaunchFailure when a kernel thread threw or, with
// KernelFaults::failLaunch, faulted or was interrupted (interruptLaunch();
// the remaining blocks are skipped). workPerBlock estimates a block's cost in
// simulated threads of an element-wise kernel (0: the block's thread count);
// it decides whether helpers are woken and how many, together with what the
// kernel's blocks took when they last ran on the calling thread.
cudaError_t executeKernel(KernelThunk thunk, KernelMode mode, const unsigned char* arguments,
                          const LaunchShape& shape, std::uint64_t workPerBlock = 0,
                          KernelFaults faults = KernelFaults::endProcess);

// Runs every block of the grid with all workers from the start, `chunk`
// blocks at a time, without the timing that executeKernel does first: for a
// caller that has measured its blocks and found them worth sharing.
cudaError_t executeShared(KernelThunk thunk, KernelMode mode, const unsigned char* arguments,
                          const LaunchShape& shape, std::uint64_t chunk,
                          KernelFaults faults = KernelFaults::endProcess);

// Number of threads that run blocks (pool workers plus the caller) under the
// device set in force: workerCount().
int executorWorkerCount();

// A complete launch of a registered kernel on a device: fault injection under
// the kernel's name, validation, execution and the launch log. A fault
// signal of the kernel fails the launch (cudaErrorIllegalAddress for a stray
// access), an interrupt too (cudaErrorLaunchTimeout). Leaves the pending
// error alone.
cudaError_t launchRegisteredKernel(const test::DeviceSpec& device, const KernelEntry& kernel,
                                   const LaunchShape& shape, const unsigned char* arguments);

}  // namespace simdevice

#endif
