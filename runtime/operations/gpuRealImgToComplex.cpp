// Complex matrix from a real part and an imaginary part on the device.
#include <memory>

#include "GpuPointer.hxx"
#include "checkGpuStatus.hxx"
#include "gpu_backend.h"
#include "gpu_kernels.h"
#include "gpu_runtime.hxx"

namespace {

GpuPointer* gpuRealImgToComplexCuda(GpuPointer* re, GpuPointer* im)
{
    std::unique_ptr<GpuPointer> result(new PointerCuda(re->getDims(), re->getDimsArray(), true));
    const int rows = re->getRows();
    // The packing is element-wise: rows x (size / rows) covers every dimension.
    const int cols = rows > 0 ? re->getSize() / rows : 0;
    checkGpuStatus(createcucomplex(re->getGpuPtr(), im->getGpuPtr(), rows, cols,
                                   reinterpret_cast<cuDoubleComplex*>(result->getGpuPtr())),
                   GPU_STATUS_CUDA);
    checkGpuStatus(cudaThreadSynchronize(), GPU_STATUS_CUDA);
    return result.release();
}

}  // namespace

GpuPointer* gpuRealImgToComplex(GpuPointer* re, GpuPointer* im)
{
    return useCuda() ? gpuRealImgToComplexCuda(re, im) : nullptr;
}
