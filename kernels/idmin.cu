// Smallest element of a real vector (the value, not its position).
#include "kernel_support.h"

#include "gpu_kernels.h"
#include "reduction.h"

namespace {

// Only a strictly smaller value replaces the running minimum, so a NaN never
// replaces a number. Slots of threads past the end hold nothing and are never
// read: a partner is taken only when it holds a value. Selects rather than
// conditional stores: no branch on the data.
struct MinOp {
    static constexpr bool emptySlot = false;
    static constexpr bool emptyNeutral = false;
    static constexpr int extremum = -1;
    __host__ __device__ static double empty() { return 0.0; }
    __host__ __device__ static double start(double x) { return x; }
    __host__ __device__ static double fold(double slot, double x) { return x < slot ? x : slot; }
    template <class V>
    __host__ __device__ static V combine(V mine, V other)
    {
        return other < mine ? other : mine;
    }
};

}  // namespace

__global__ void idmin_kernel(const double* d, int elems, double* result)
{
    ZELVAN_DYNAMIC_SHARED(double, accumResult);
    reduceBlock<MinOp>(d, elems, result, accumResult);
}
ZELVAN_REGISTER_BLOCK_KERNEL(idmin, idmin_kernel);

extern "C" cudaError_t cudaIdmin(int elems, const double* d, double* result)
{
    return kernel_launch::reduceToHost(idmin_kernel, elems, d, result);
}
