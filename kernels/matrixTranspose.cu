// Transpose of a real matrix, conjugate transpose of a complex one.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "launch.h"

// The threads of a tile launch that hold an element of the output: xIndex
// (column of the input) < width and yIndex (row) < height, compared
// unsigned. On a GPU each thread tests its own position. On the simulated
// device the kernel runs once per block and loops over the block's rows and
// columns inside the matrix: the threads past its edges cost nothing, and
// the indices are 64-bit, which the compiler steps without sign extensions,
// in a row loop unrolled 4 times.
// Both give the same positions, each moved once.
#ifdef __CUDACC__
typedef int TileIndex;
#define ZELVAN_TILE_THREADS(width, height)                                                            \
    {                                                                                                 \
        const unsigned int xIndex = blockIdx.x * blockDim.x + threadIdx.x;                            \
        const unsigned int yIndex = blockIdx.y * blockDim.y + threadIdx.y;                            \
        if (xIndex < static_cast<unsigned int>(width) && yIndex < static_cast<unsigned int>(height)) {
#define ZELVAN_TILE_END \
    }                   \
    }
#define ZELVAN_REGISTER_TILE_KERNEL(module, kernel)
#else
typedef std::ptrdiff_t TileIndex;
#define ZELVAN_TILE_THREADS(width, height)                                                                  \
    {                                                                                                       \
        const std::size_t zelvan_x0_ = static_cast<std::size_t>(blockIdx.x) * blockDim.x;                   \
        const std::size_t zelvan_y0_ = static_cast<std::size_t>(blockIdx.y) * blockDim.y;                   \
        const std::size_t zelvan_xEnd_ =                                                                    \
            std::min<std::size_t>(zelvan_x0_ + blockDim.x, static_cast<unsigned int>(width));               \
        const std::size_t zelvan_yEnd_ =                                                                    \
            std::min<std::size_t>(zelvan_y0_ + blockDim.y, static_cast<unsigned int>(height));              \
        for (std::size_t yIndex = zelvan_y0_; yIndex < zelvan_yEnd_; ++yIndex)                              \
            _Pragma("GCC unroll 4") for (std::size_t xIndex = zelvan_x0_; xIndex < zelvan_xEnd_; ++xIndex) {
#define ZELVAN_TILE_END \
    }                   \
    }
#define ZELVAN_REGISTER_TILE_KERNEL(module, kernel) ZELVAN_REGISTER_BLOCK_KERNEL(module, kernel)
#endif

__global__ void transpose(double* odata, const double* idata, int width, int height)
{
    ZELVAN_TILE_THREADS(width, height)
        const TileIndex index_in = yIndex + height * xIndex;
        const TileIndex index_out = xIndex + width * yIndex;
        odata[index_out] = idata[index_in];
    ZELVAN_TILE_END
}
ZELVAN_REGISTER_TILE_KERNEL(matrixTranspose, transpose);

__global__ void transposeZ(double2* odata, const double2* idata, int width, int height)
{
    ZELVAN_TILE_THREADS(width, height)
        const TileIndex index_in = yIndex + height * xIndex;
        const TileIndex index_out = xIndex + width * yIndex;
        odata[index_out].x = idata[index_in].x;
        odata[index_out].y = -idata[index_in].y;
    ZELVAN_TILE_END
}
ZELVAN_REGISTER_TILE_KERNEL(matrixTranspose, transposeZ);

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
