#include "interp_support.hxx"

#include "GpuError.hxx"
#include "GpuPointer.hxx"
#include "gpu_kernels.h"
#include "gpu_runtime.hxx"
#include "localization.h"
#include "operation_support.hxx"

namespace {

// The increasing-order test reports an error still pending in the runtime;
// one left by an earlier, unrelated call is not this test's failure.
bool strictIncreasing(GpuPointer* knots, int count)
{
    if (count < 2) {
        return true;  // nothing to order
    }
    cudaGetLastError();
    int flag = 0;
    operations::checkKernel(cudaStrictIncreasing(knots->getGpuPtr(), count, &flag));
    return flag != 0;
}

}  // namespace

namespace operations {

void requireListLength(const std::vector<GpuPointer*>& list, std::size_t length)
{
    bool complete = list.size() == length;
    for (GpuPointer* p : list) {
        complete = complete && p != nullptr;
    }
    if (!complete) {
        throw GpuError(gettext("Wrong number of GPU matrices given to the interpolation.\n"), 999);
    }
}

void requireStrictIncreasing(GpuPointer* knots, int count)
{
    // A grid of one knot is left to the kernels, which refuse it.
    if (!strictIncreasing(knots, count)) {
        throw GpuError(gettext("Wrong value for input arguments: Strict increasing vector expected.\n"), 999);
    }
}

}  // namespace operations

bool isStrictIncreasing(GpuPointer* knots)
{
    return strictIncreasing(knots, knots->getSize());
}
