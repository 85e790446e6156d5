// y = FFT of a over up to three dimensions with one cuFFT plan: a complex
// operand is transformed out of place into the result, a real one is widened
// into the result and transformed there in place; the inverse is divided by
// the number of transformed elements with one cublasZdscal. Extents that
// cover fewer elements transform the leading ones; the others keep the
// operand's values.
#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "GpuError.hxx"
#include "checkGpuStatus.hxx"
#include "gpu_backend.h"
#include "gpu_kernels.h"
#include "gpu_runtime.hxx"
#include "operation_support.hxx"
#include "operations_cuda.hxx"

using namespace operations;

namespace {

// The plan of one call, destroyed on every path (its status not examined).
class FftPlan {
public:
    FftPlan() = default;
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;
    ~FftPlan() { destroy(); }

    void create(int rank, int* extents, int* embed, int distance)
    {
        const cufftResult status =
            cufftPlanMany(&handle, rank, extents, embed, 1, distance, embed, 1, distance, CUFFT_Z2Z, 1);
        if (status > 0) checkGpuStatus(status, GPU_STATUS_CUFFT);
        made = true;
    }
    void execute(cuDoubleComplex* in, cuDoubleComplex* out, int direction)
    {
        const cufftResult status = cufftExecZ2Z(handle, in, out, direction);
        if (status > 0) checkGpuStatus(status, GPU_STATUS_CUFFT);
    }
    void destroy()
    {
        if (made) cufftDestroy(handle);
        made = false;
    }

private:
    cufftHandle handle = 0;
    bool made = false;
};

// Product of the extents, held at LLONG_MAX once it passes any element count;
// 0 when one of them is not positive (cuFFT refuses such a size).
long long transformedElements(const std::vector<int>& extents)
{
    long long product = 1;
    for (int e : extents) {
        if (e < 1) return 0;
        if (__builtin_mul_overflow(product, static_cast<long long>(e), &product)) return LLONG_MAX;
    }
    return product;
}

}  // namespace

GpuPointer* gpuFFTCuda(GpuPointer* a, int direction, int* extents, int count, int* embed)
{
    const std::unique_ptr<int[]> given(extents);
    // Reversed: cuFFT takes the slowest-varying extent first.
    std::vector<int> reversed;
    if (given) {
        for (int i = count - 1; i >= 0; --i) reversed.push_back(given[static_cast<std::size_t>(i)]);
    } else {
        const int* dims = a->getDimsArray();
        for (int i = a->getDims() - 1; i >= 0; --i) reversed.push_back(dims[i]);
    }
    const long long size = a->getSize();
    const long long transformed = transformedElements(reversed);
    if (transformed > size) {
        throw GpuError("Wrong size for FFT extents: their product exceeds the " + std::to_string(size) +
                           " elements of the operand.\n",
                       999);
    }
    // Extents of 1 after the first other one do not change the transform.
    std::vector<int> rankExtents;
    long long running = 1;
    for (int e : reversed) {
        if (e == 1 && running != 1) continue;
        rankExtents.push_back(e);
        // Past the int64 range the product is far from 1, and stays so.
        if (__builtin_mul_overflow(running, static_cast<long long>(e), &running)) running = LLONG_MAX;
    }

    Result result = resultShapedLike(a, true);
    cuDoubleComplex* out = complexArray(result.get());
    FftPlan plan;
    plan.create(static_cast<int>(rankExtents.size()), rankExtents.data(), embed, given ? 1 : 0);
    if (a->isGpuComplex()) {
        plan.execute(complexArray(a), out, direction);
        if (transformed < size) {
            // Elements beyond the extents are not part of the transform; they
            // are zero rather than whatever the new result held.
            long long left = size - transformed;
            double* tail = reinterpret_cast<double*>(out + transformed);
            while (left > 0) {
                const long long chunk = std::min<long long>(left, INT_MAX / 2);
                checkKernel(initCudaMatrix(0.0, static_cast<int>(2 * chunk), tail));
                tail += 2 * chunk;
                left -= chunk;
            }
        }
    } else {
        // Rows by the remaining element count covers every page.
        const int rows = a->getRows();
        const int cols = rows > 0 ? static_cast<int>(size / rows) : 0;
        checkKernel(rewritecucomplex(realArray(a), rows, cols, out));
        plan.execute(out, out, direction);
    }
    if (direction == CUFFT_INVERSE) {
        cublasZdscal(static_cast<int>(transformed), 1.0 / static_cast<double>(transformed), out, 1);
        checkCublas();
    }
    plan.destroy();
    synchronize();
    return result.release();
}

GpuPointer* gpuFFT(GpuPointer* a, int direction, int* extents, int count, int* embed)
{
    if (useCuda() == 0) {
        delete[] extents;
        return nullptr;
    }
    return gpuFFTCuda(a, direction, extents, count, embed);
}
