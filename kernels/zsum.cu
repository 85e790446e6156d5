// Component-wise sum of a complex vector.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "reduction.h"

namespace {

// As the real sum, on both parts of each element.
// A slot part is a sum begun with 0.0 + x, never -0.0: the empty slot's
// +0.0 changes no bit of it.
struct ComplexSumOp {
    static constexpr bool emptySlot = true;
    static constexpr bool emptyNeutral = true;
    static constexpr int extremum = 0;
    __host__ __device__ static double2 empty() { return make_double2(0.0, 0.0); }
    __host__ __device__ static double2 start(double2 x) { return make_double2(0.0 + x.x, 0.0 + x.y); }
    __host__ __device__ static double2 fold(double2 slot, double2 x)
    {
        return make_double2(slot.x + x.x, slot.y + x.y);
    }
    __host__ __device__ static double2 combine(double2 mine, double2 other)
    {
        return make_double2(mine.x + other.x, mine.y + other.y);
    }
};

}  // namespace

__global__ void zsum_kernel(const double2* d, int elems, double2* result)
{
    ZELVAN_DYNAMIC_SHARED(double2, accumResult);
    reduceBlock<ComplexSumOp>(d, elems, result, accumResult);
}
ZELVAN_REGISTER_BLOCK_KERNEL(zsum, zsum_kernel);

extern "C" cudaError_t cudaZsum(int elems, const cuDoubleComplex* d, cuDoubleComplex* result)
{
    return kernel_launch::reduceToHost(zsum_kernel, elems, d, result);
}
