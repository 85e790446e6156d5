#include "interp_support.hxx"

#include "GpuError.hxx"
#include "GpuPointer.hxx"
#include "gpu_kernels.h"
#include "gpu_runtime.hxx"
#include "localization.h"
#include "operation_support.hxx"

namespace operations {

void requireListLength(const std::vector<GpuPointer*>& list, std::size_t length)
{
    if (list.size() != length) {
        throw GpuError(gettext("Wrong number of GPU matrices given to the interpolation.\n"), 999);
    }
    for (GpuPointer* p : list) {
        if (p == nullptr) {
            throw GpuError(gettext("Wrong number of GPU matrices given to the interpolation.\n"), 999);
        }
    }
}

void requireStrictIncreasing(GpuPointer* knots, int count)
{
    if (count < 2) {
        return;  // nothing to order; the kernels refuse a grid of one knot
    }
    int flag = 0;
    checkKernel(cudaStrictIncreasing(knots->getGpuPtr(), count, &flag));
    if (flag == 0) {
        throw GpuError(gettext("Wrong value for input arguments: Strict increasing vector expected.\n"), 999);
    }
}

}  // namespace operations

bool isStrictIncreasing(GpuPointer* knots)
{
    if (knots->getSize() < 2) {
        return true;
    }
    int flag = 0;
    operations::checkKernel(cudaStrictIncreasing(knots->getGpuPtr(), knots->getSize(), &flag));
    return flag != 0;
}
