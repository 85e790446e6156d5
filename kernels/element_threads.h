// The threads of an element-wise launch that hold an element.
//
// On a GPU each thread finds its own index and tests it against the array.
// On the simulated device the kernel runs once per block and loops over the
// block's in-range indices, in 64 bits, so that the host compiler sees a
// plain counted loop over memory and vectorises it; the threads past the end
// cost nothing. Each element is computed by the same operations either way.
// A kernel body reads its element's operands before it writes its result,
// so that a call whose output is one of its inputs stays right.
//
//   ZELVAN_ELEMENT_THREADS(index, count) ... ZELVAN_ELEMENT_END
//       one-dimensional launch: index = blockIdx.x * blockDim.x + threadIdx.x
//       for index < count
//   ZELVAN_COLUMN_TILE_THREADS(index, width, height) ... ZELVAN_ELEMENT_END
//       tile launch over a column-major height x width matrix (x the column,
//       y the row): index = row + height * column inside the matrix; the
//       simulated device walks each column's rows, which are contiguous
//   ZELVAN_TILE_THREADS(width, height) ... ZELVAN_ELEMENT_END
//       tile launch that names the position: xIndex (the column) < width and
//       yIndex (the row) < height, both of type TileIndex; the simulated
//       device walks each row's columns, in a loop unrolled 4 times (the
//       transposes, whose output rows are contiguous)
//   ZELVAN_REGISTER_ELEMENT_KERNEL(module, kernel)
//       registers such a kernel (a block kernel on the simulated device)
#ifndef ZELVAN_KERNELS_ELEMENT_THREADS_H
#define ZELVAN_KERNELS_ELEMENT_THREADS_H

#include "kernel_support.h"

#ifdef __CUDACC__

#define ZELVAN_ELEMENT_THREADS(index, count)                    \
    {                                                           \
        const int index = blockIdx.x * blockDim.x + threadIdx.x; \
        if (index < (count)) {
#define ZELVAN_COLUMN_TILE_THREADS(index, width, height)                                              \
    {                                                                                                 \
        const unsigned int zelvan_x_ = blockIdx.x * blockDim.x + threadIdx.x;                         \
        const unsigned int zelvan_y_ = blockIdx.y * blockDim.y + threadIdx.y;                         \
        if (zelvan_x_ < static_cast<unsigned int>(width) && zelvan_y_ < static_cast<unsigned int>(height)) { \
            const int index = zelvan_y_ + (height) * zelvan_x_;
typedef int TileIndex;
#define ZELVAN_TILE_THREADS(width, height)                                                            \
    {                                                                                                 \
        const unsigned int xIndex = blockIdx.x * blockDim.x + threadIdx.x;                            \
        const unsigned int yIndex = blockIdx.y * blockDim.y + threadIdx.y;                            \
        if (xIndex < static_cast<unsigned int>(width) && yIndex < static_cast<unsigned int>(height)) {
#define ZELVAN_ELEMENT_END \
    }                      \
    }
#define ZELVAN_REGISTER_ELEMENT_KERNEL(module, kernel)

#else

#include <algorithm>
#include <cstddef>

#define ZELVAN_ELEMENT_THREADS(index, count)                                                            \
    {                                                                                                   \
        const std::ptrdiff_t zelvan_begin_ = static_cast<std::ptrdiff_t>(blockIdx.x) * blockDim.x;      \
        const std::ptrdiff_t zelvan_end_ =                                                              \
            std::min<std::ptrdiff_t>(zelvan_begin_ + blockDim.x, static_cast<std::ptrdiff_t>(count));   \
        for (std::ptrdiff_t index = zelvan_begin_; index < zelvan_end_; ++index) {
// The block's first and past-the-end column (x) and row (y) inside the
// matrix, the bounds compared as the GPU compares them, unsigned.
#define ZELVAN_TILE_BOUNDS_(width, height)                                                       \
    const std::size_t zelvan_x0_ = static_cast<std::size_t>(blockIdx.x) * blockDim.x;           \
    const std::size_t zelvan_y0_ = static_cast<std::size_t>(blockIdx.y) * blockDim.y;           \
    const std::size_t zelvan_xEnd_ =                                                            \
        std::min<std::size_t>(zelvan_x0_ + blockDim.x, static_cast<unsigned int>(width));       \
    const std::size_t zelvan_yEnd_ =                                                            \
        std::min<std::size_t>(zelvan_y0_ + blockDim.y, static_cast<unsigned int>(height));
// The column loop outside, the row loop inside.
#define ZELVAN_COLUMN_TILE_THREADS(index, width, height)                                                \
    {                                                                                                   \
        ZELVAN_TILE_BOUNDS_(width, height)                                                              \
        const std::size_t zelvan_rows_ = static_cast<unsigned int>(height);                             \
        for (std::size_t zelvan_x_ = zelvan_x0_; zelvan_x_ < zelvan_xEnd_; ++zelvan_x_)                 \
            for (std::size_t index = zelvan_y0_ + zelvan_rows_ * zelvan_x_,                             \
                             zelvan_last_ = zelvan_yEnd_ + zelvan_rows_ * zelvan_x_;                     \
                 index < zelvan_last_; ++index) {
typedef std::ptrdiff_t TileIndex;
#define ZELVAN_TILE_THREADS(width, height)                                                                  \
    {                                                                                                       \
        ZELVAN_TILE_BOUNDS_(width, height)                                                                  \
        for (std::size_t yIndex = zelvan_y0_; yIndex < zelvan_yEnd_; ++yIndex)                              \
            _Pragma("GCC unroll 4") for (std::size_t xIndex = zelvan_x0_; xIndex < zelvan_xEnd_; ++xIndex) {
#define ZELVAN_ELEMENT_END \
    }                      \
    }
#define ZELVAN_REGISTER_ELEMENT_KERNEL(module, kernel) ZELVAN_REGISTER_BLOCK_KERNEL(module, kernel)

#endif

#endif
