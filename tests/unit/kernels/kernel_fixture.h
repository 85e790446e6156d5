// Shared fixture of the kernel library tests: a fresh simulated device per
// test and device arrays that copy host vectors in and out.
#ifndef ZELVAN_TESTS_KERNEL_FIXTURE_H
#define ZELVAN_TESTS_KERNEL_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "gpu_kernels.h"
#include "simdevice/test_api.h"

inline double2 cx(double re, double im)
{
    return make_double2(re, im);
}

// Bitwise equality, so that -0.0 and NaN payloads count.
inline bool operator==(const double2& a, const double2& b)
{
    return std::memcmp(&a, &b, sizeof(double2)) == 0;
}

inline void PrintTo(const double2& v, std::ostream* os)
{
    *os << "(" << v.x << ", " << v.y << ")";
}

template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// A device copy of a host vector, freed with the test.
template <class T>
class DeviceArray {
public:
    explicit DeviceArray(const std::vector<T>& host) : size_(host.size())
    {
        if (cudaMalloc(&pointer_, bytes()) != cudaSuccess || pointer_ == nullptr) {
            ADD_FAILURE() << "cudaMalloc of " << bytes() << " bytes failed";
            pointer_ = nullptr;
            return;
        }
        if (cudaMemcpy(pointer_, host.data(), bytes(), cudaMemcpyHostToDevice) != cudaSuccess)
            ADD_FAILURE() << "copy to the device failed";
    }
    DeviceArray(std::size_t size, T fill) : DeviceArray(std::vector<T>(size, fill)) {}
    ~DeviceArray()
    {
        if (pointer_ != nullptr)
            cudaFree(pointer_);
    }
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;

    T* get() const { return static_cast<T*>(pointer_); }
    std::vector<T> read() const
    {
        std::vector<T> host(size_);
        if (cudaMemcpy(host.data(), pointer_, bytes(), cudaMemcpyDeviceToHost) != cudaSuccess)
            ADD_FAILURE() << "copy to the host failed";
        return host;
    }

private:
    std::size_t bytes() const { return size_ * sizeof(T); }
    void* pointer_ = nullptr;
    std::size_t size_;
};

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { simdevice::test::reset(); }
    void TearDown() override { simdevice::test::reset(); }

    // Launches of one kernel in the log, in order.
    static std::vector<simdevice::test::LaunchRecord> launchesOf(const std::string& kernel)
    {
        std::vector<simdevice::test::LaunchRecord> found;
        for (const auto& record : simdevice::test::launchLog())
            if (record.kernel == kernel)
                found.push_back(record);
        return found;
    }

    static std::size_t liveCount() { return simdevice::test::liveAllocations().size(); }

    // A device whose limits differ from the default one.
    static void useDevice(int maxThreadsX, int maxThreadsPerBlock, int maxGridX)
    {
        simdevice::test::DeviceSet set;
        set.devices[0].maxThreadsDim[0] = maxThreadsX;
        set.devices[0].maxThreadsPerBlock = maxThreadsPerBlock;
        set.devices[0].maxGridSize[0] = maxGridX;
        simdevice::test::configure(set);
    }
};

#endif
