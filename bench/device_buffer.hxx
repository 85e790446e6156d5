// A device array of the simulated device, filled from the host and freed
// with its owner. On the simulated device the memory is host memory, so the
// reference loops work on the very same bytes as the toolbox.
#ifndef ZELVAN_BENCH_DEVICE_BUFFER_HXX
#define ZELVAN_BENCH_DEVICE_BUFFER_HXX

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "device_api.h"

namespace bench {

template <class T>
class DeviceBuffer {
public:
    explicit DeviceBuffer(std::size_t size) : size_(size)
    {
        void* pointer = nullptr;
        if (cudaMalloc(&pointer, size * sizeof(T)) != cudaSuccess)
            throw std::runtime_error("cudaMalloc failed");
        data_ = static_cast<T*>(pointer);
    }
    explicit DeviceBuffer(const std::vector<T>& host) : DeviceBuffer(host.size())
    {
        if (cudaMemcpy(data_, host.data(), size_ * sizeof(T), cudaMemcpyHostToDevice) != cudaSuccess)
            throw std::runtime_error("cudaMemcpy failed");
    }
    ~DeviceBuffer() { cudaFree(data_); }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    T* get() const { return data_; }
    std::size_t size() const { return size_; }

private:
    T* data_ = nullptr;
    std::size_t size_;
};

// Deterministic values in [-1, 1).
std::vector<double> randomValues(std::size_t size, unsigned seed);

}  // namespace bench

#endif
