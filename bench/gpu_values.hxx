// GPU matrices of the runtime held by the bench that made them.
#ifndef ZELVAN_BENCH_GPU_VALUES_HXX
#define ZELVAN_BENCH_GPU_VALUES_HXX

#include <memory>
#include <stdexcept>
#include <vector>

#include "GpuPointer.hxx"

namespace bench {

using Gpu = std::unique_ptr<GpuPointer>;

inline Gpu owned(GpuPointer* value)
{
    if (value == nullptr)
        throw std::runtime_error("the runtime returned no GPU matrix");
    return Gpu(value);
}

// A real rows x cols GPU matrix holding host (column-major).
inline Gpu realMatrix(std::vector<double>& host, int rows, int cols)
{
    return owned(createGpuPointer(host.data(), rows, cols));
}

inline Gpu complexMatrix(std::vector<double>& re, std::vector<double>& im, int rows, int cols)
{
    return owned(createGpuPointer(re.data(), im.data(), rows, cols));
}

// Starts the GPU state on device 0 and stops it with the owner.
class GpuSession {
public:
    GpuSession();
    ~GpuSession();
    GpuSession(const GpuSession&) = delete;
    GpuSession& operator=(const GpuSession&) = delete;
};

}  // namespace bench

#endif
