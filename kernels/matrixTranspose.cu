// Transpose of a real matrix, conjugate transpose of a complex one.
#include "element_threads.h"

#include "gpu_kernels.h"
#include "launch.h"

__global__ void transpose(double* odata, const double* idata, int width, int height)
{
    ZELVAN_TILE_THREADS(width, height)
        const TileIndex index_in = yIndex + height * xIndex;
        const TileIndex index_out = xIndex + width * yIndex;
        odata[index_out] = idata[index_in];
    ZELVAN_ELEMENT_END
}
ZELVAN_REGISTER_ELEMENT_KERNEL(matrixTranspose, transpose);

__global__ void transposeZ(double2* odata, const double2* idata, int width, int height)
{
    ZELVAN_TILE_THREADS(width, height)
        const TileIndex index_in = yIndex + height * xIndex;
        const TileIndex index_out = xIndex + width * yIndex;
        odata[index_out].x = idata[index_in].x;
        odata[index_out].y = -idata[index_in].y;
    ZELVAN_ELEMENT_END
}
ZELVAN_REGISTER_ELEMENT_KERNEL(matrixTranspose, transposeZ);

using namespace kernel_launch;

namespace {

template <class Kernel, class T>
cudaError_t transposeMatrix(Kernel kernel, const T* in, T* out, int rows, int cols)
{
    return guarded([&] {
        const cudaDeviceProp prop = deviceLimits();
        launchAndWait(kernel, tileLaunch(cols, rows, prop.maxThreadsPerBlock), 0, out, in, cols, rows);
    });
}

}  // namespace

extern "C" cudaError_t cudaTranspose(const double* in, double* out, int rows, int cols)
{
    return transposeMatrix(transpose, in, out, rows, cols);
}

extern "C" cudaError_t cudaZTranspose(const cuDoubleComplex* in, cuDoubleComplex* out, int rows, int cols)
{
    return transposeMatrix(transposeZ, in, out, rows, cols);
}
