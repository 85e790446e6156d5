// Shared set-up of the cuBLAS tests: a fresh simulated device, a context, an
// initialised library, and device vectors filled from the host.
#ifndef ZELVAN_TESTS_SIMDEVICE_CUBLAS_FIXTURE_H
#define ZELVAN_TESTS_SIMDEVICE_CUBLAS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "simdevice/cublas.h"
#include "simdevice/cuda_driver.h"
#include "simdevice/test_api.h"

// Elements in cublasAlloc memory; device addresses are host addresses on
// the simulated device, so the test reads and writes them directly.
template <class T>
class DeviceVector {
public:
    explicit DeviceVector(const std::vector<T>& values) : size_(values.size())
    {
        void* address = nullptr;
        EXPECT_EQ(cublasAlloc(static_cast<int>(size_), sizeof(T), &address), CUBLAS_STATUS_SUCCESS);
        data_ = static_cast<T*>(address);
        if (data_ != nullptr) std::memcpy(data_, values.data(), size_ * sizeof(T));
    }
    ~DeviceVector()
    {
        if (data_ != nullptr) cublasFree(data_);
    }
    DeviceVector(const DeviceVector&) = delete;
    DeviceVector& operator=(const DeviceVector&) = delete;

    T* get() const { return data_; }
    std::vector<T> read() const { return data_ ? std::vector<T>(data_, data_ + size_) : std::vector<T>(); }
    // Frees the block early, leaving a dangling device address behind.
    T* releaseAndKeepAddress()
    {
        T* address = data_;
        EXPECT_EQ(cublasFree(data_), CUBLAS_STATUS_SUCCESS);
        data_ = nullptr;
        return address;
    }

private:
    std::size_t size_;
    T* data_ = nullptr;
};

using Complex = cuDoubleComplex;
using DVec = DeviceVector<double>;
using ZVec = DeviceVector<Complex>;

inline bool operator==(const Complex& a, const Complex& b) { return a.x == b.x && a.y == b.y; }
inline std::ostream& operator<<(std::ostream& out, const Complex& z)
{
    return out << "(" << z.x << ", " << z.y << ")";
}

class CublasTest : public ::testing::Test {
protected:
    void SetUp() override { start(simdevice::test::defaultDeviceSet()); }
    void TearDown() override
    {
        cublasShutdown();
        if (context_ != nullptr) cuCtxDestroy(context_);
        simdevice::test::reset();
    }

    void start(const simdevice::test::DeviceSet& devices)
    {
        simdevice::test::configure(devices);
        cublasShutdown();
        cublasGetError();
        ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
        CUdevice device = 0;
        ASSERT_EQ(cuDeviceGet(&device, 0), CUDA_SUCCESS);
        ASSERT_EQ(cuCtxCreate(&context_, 0, device), CUDA_SUCCESS);
        ASSERT_EQ(cublasInit(), CUBLAS_STATUS_SUCCESS);
    }

    CUcontext context_ = nullptr;
};

#endif
