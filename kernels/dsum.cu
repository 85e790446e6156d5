// Sum of a real vector.
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "reduction.h"

namespace {

// A slot starts at 0 and adds its thread's grid-stride slice in order, then
// the block halves its partial sums; slots without element hold 0.
// A slot is a sum begun with 0.0 + x, so never -0.0: adding the empty slot's
// +0.0 changes no bit of it.
struct SumOp {
    static constexpr bool emptySlot = true;
    static constexpr bool emptyNeutral = true;
    static constexpr int extremum = 0;
    __host__ __device__ static double empty() { return 0.0; }
    __host__ __device__ static double start(double x) { return 0.0 + x; }
    __host__ __device__ static double fold(double slot, double x) { return slot + x; }
    template <class V>
    __host__ __device__ static V combine(V mine, V other)
    {
        return mine + other;
    }
};

}  // namespace

__global__ void dsum_kernel(const double* d, int elems, double* result)
{
    ZELVAN_DYNAMIC_SHARED(double, accumResult);
    reduceBlock<SumOp>(d, elems, result, accumResult);
}
ZELVAN_REGISTER_BLOCK_KERNEL(dsum, dsum_kernel);

extern "C" cudaError_t cudaDsum(int elems, const double* d, double* result)
{
    return kernel_launch::reduceToHost(dsum_kernel, elems, d, result);
}
