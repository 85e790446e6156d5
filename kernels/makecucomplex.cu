// Packing of separate real/imaginary arrays into complex arrays and back.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "launch.h"

__global__ void writeToCucomplex(const double* d, const double* di, int rows, int cols, double2* d_data)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x < cols && y < rows) {
        // Formed only inside the matrix: beyond it y * cols may not fit an int.
        const int pos = y * cols + x;
        d_data[pos].x = d[pos];
        d_data[pos].y = di != 0 ? di[pos] : 0.0;
    }
}
ZELVAN_REGISTER_KERNEL(makecucomplex, writeToCucomplex);

__global__ void readInCucomplex(double* d, double* di, int rows, int cols, const double2* d_data)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x < cols && y < rows) {
        const int pos = y * cols + x;
        d[pos] = d_data[pos].x;
        di[pos] = d_data[pos].y;
    }
}
ZELVAN_REGISTER_KERNEL(makecucomplex, readInCucomplex);

using namespace kernel_launch;

namespace {

Geometry packingLaunch(int rows, int cols)
{
    const cudaDeviceProp prop = deviceLimits();
    return tileLaunch(cols, rows, prop.maxThreadsPerBlock);
}

}  // namespace

extern "C" cudaError_t createcucomplex(const double* re, const double* im, int rows, int cols, cuDoubleComplex* out)
{
    return guarded([&] {
        const Geometry g = packingLaunch(rows, cols);
        launchAndWait(writeToCucomplex, g, 0, re, im, rows, cols, out);
    });
}

extern "C" cudaError_t rewritecucomplex(const double* re, int rows, int cols, cuDoubleComplex* out)
{
    return guarded([&] {
        const Geometry g = packingLaunch(rows, cols);
        launchAndWait(writeToCucomplex, g, 0, re, static_cast<const double*>(nullptr), rows, cols, out);
    });
}

extern "C" cudaError_t writecucomplex(const double* re, const double* im, int rows, int cols, cuDoubleComplex* out)
{
    return guarded([&] {
        const Geometry g = packingLaunch(rows, cols);
        const std::size_t bytes = elementCount(rows, cols) * sizeof(double);
        DeviceBuffer deviceRe(bytes);
        copy(deviceRe.as<double>(), re, bytes, cudaMemcpyHostToDevice);
        DeviceBuffer deviceIm;
        if (im != nullptr) {
            deviceIm.allocate(bytes);
            copy(deviceIm.as<double>(), im, bytes, cudaMemcpyHostToDevice);
        }
        launchAndWait(writeToCucomplex, g, 0, deviceRe.as<const double>(), deviceIm.as<const double>(), rows, cols,
                      out);
    });
}

extern "C" cudaError_t readcucomplex(double* re, double* im, int rows, int cols, const cuDoubleComplex* in)
{
    return guarded([&] {
        const Geometry g = packingLaunch(rows, cols);
        const std::size_t bytes = elementCount(rows, cols) * sizeof(double);
        DeviceBuffer deviceRe(bytes);
        DeviceBuffer deviceIm(bytes);
        launchAndWait(readInCucomplex, g, 0, deviceRe.as<double>(), deviceIm.as<double>(), rows, cols, in);
        copy(re, deviceRe.as<const double>(), bytes, cudaMemcpyDeviceToHost);
        copy(im, deviceIm.as<const double>(), bytes, cudaMemcpyDeviceToHost);
    });
}
