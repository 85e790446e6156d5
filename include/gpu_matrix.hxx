// The device buffer of one GPU matrix: count doubles in one block of device
// memory, column-major; a complex element is one double2, real part first.
#ifndef ZELVAN_GPU_MATRIX_HXX
#define ZELVAN_GPU_MATRIX_HXX

#include "device_api.h"
#include "gpu_device.hxx"

template <>
class Matrix<ModeDefinition<0>, double> {
public:
    // Allocates count doubles in the current CUDA context and copies them from
    // hostData unless it is null; throws GpuError.
    Matrix(int count, const double* hostData);
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;
    // Frees the block while the context it was allocated in is still the
    // current GPU context (otherwise the block went with its context); a
    // failing release is dropped.
    ~Matrix();

    CUdeviceptr getPtr() const { return address; }
    // Frees the block held (unless its context is gone), then owns address
    // (allocated in the same context).
    void setPtr(CUdeviceptr address);
    // The same, for a block of count doubles (a buffer that changes kind).
    void setPtr(CUdeviceptr address, int count);
    // Copies the whole block, count doubles, into hostData.
    void getData(double* hostData) const;
    int getCount() const;
    // gpuContextGeneration() at allocation.
    unsigned getGeneration() const;
    // The block was allocated in a GPU context that has been released since.
    bool isStale() const;

private:
    std::size_t bytes() const;

    int count;
    unsigned generation;
    CUdeviceptr address = 0;
};

#endif
