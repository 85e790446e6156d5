// Largest element of a real vector (the value, not its position).
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "reduction.h"

namespace {

// Only a strictly greater value replaces the running maximum, so a NaN never
// replaces a number. Slots of threads past the end hold nothing and are never
// read: a partner is taken only when it holds a value. Selects rather than
// conditional stores: no branch on the data.
struct MaxOp {
    static constexpr bool emptySlot = false;
    static constexpr bool emptyNeutral = false;
    static constexpr int extremum = 1;
    __host__ __device__ static double empty() { return 0.0; }
    __host__ __device__ static double start(double x) { return x; }
    __host__ __device__ static double fold(double slot, double x) { return x > slot ? x : slot; }
    template <class V>
    __host__ __device__ static V combine(V mine, V other)
    {
        return other > mine ? other : mine;
    }
};

}  // namespace

__global__ void idmax_kernel(const double* d, int elems, double* result)
{
    ZELVAN_DYNAMIC_SHARED(double, accumResult);
    reduceBlock<MaxOp>(d, elems, result, accumResult);
}
ZELVAN_REGISTER_BLOCK_KERNEL(idmax, idmax_kernel);

extern "C" cudaError_t cudaIdmax(int elems, const double* d, double* result)
{
    return kernel_launch::reduceToHost(idmax_kernel, elems, d, result);
}
