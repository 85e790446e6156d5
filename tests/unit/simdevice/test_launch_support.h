// Launch helpers for the executor and launch tests: the runtime's
// configure / set-up-argument / launch sequence, arguments at offsets aligned
// to their size.
#ifndef ZELVAN_TEST_LAUNCH_SUPPORT_H
#define ZELVAN_TEST_LAUNCH_SUPPORT_H

#include <cstddef>

#include "simdevice/cuda_runtime.h"
#include "simdevice/device_kernel.h"
#include "simdevice/test_api.h"

namespace launch_support {

// Runs a kernel through the runtime's launch steps with typed arguments. push() rounds the running
// offset up to a multiple of the argument's size, stores the argument there and moves the offset
// past it: a double after an int goes to (4 + 7) / 8 * 8 = 8.
template <class T>
cudaError_t push(const T& value, std::size_t& offset)
{
    offset = (offset + sizeof(T) - 1) / sizeof(T) * sizeof(T);
    const cudaError_t status = cudaSetupArgument(&value, sizeof(T), offset);
    offset += sizeof(T);
    return status;
}

// Converts each argument to the kernel's parameter type before storing it, so an int given for a
// double still takes eight bytes. After a failed step the remaining ones are skipped and its
// status is returned.
template <class... Params, class... Args>
cudaError_t launch(void (*kernel)(Params...), dim3 grid, dim3 block, std::size_t sharedBytes, const Args&... args)
{
    static_assert(sizeof...(Params) == sizeof...(Args), "argument count differs from the kernel's");
    cudaError_t status = cudaConfigureCall(grid, block, sharedBytes, 0);
    std::size_t offset = 0;
    ((status = status == cudaSuccess ? push<Params>(static_cast<Params>(args), offset) : status), ...);
    (void)offset;
    if (status != cudaSuccess)
        return status;
    return cudaLaunch(reinterpret_cast<const void*>(kernel));
}

inline void useWorkers(int workers)
{
    simdevice::test::DeviceSet set;
    set.workerThreads = workers;
    simdevice::test::configure(set);
}

}  // namespace launch_support

#endif
