/*
 * Pairs gpuInit with gpuExit over an object's lifetime; a throwing constructor skips gpuExit.
 */
#include <stdexcept>

#include "gpu_runtime.hxx"
#include "gpu_values.hxx"

namespace bench {

GpuSession::GpuSession()
{
    if (gpuInit(0, 0) != 0)
        throw std::runtime_error("gpuInit(0, 0) found no device");
}

GpuSession::~GpuSession()
{
    gpuExit();
}

}  // namespace bench
