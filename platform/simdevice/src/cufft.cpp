// cuFFT entry points of the simulated device: plans describe a batch of
// double-complex transforms, executions check both arrays against live device
// memory and run the cached FFTW plan.
#include <cstdint>
#include <map>
#include <mutex>

#include "cufft_plans.h"
#include "device_state.h"
#include "simdevice/cufft.h"

namespace simdevice {
namespace {

using fft::Layout;
using fft::Problem;

// Maps integer handles to transform descriptions and runs them on device memory. cufftPlanMany
// validates the shape and stores a Problem with both layouts worked out; no FFTW plan is made
// until cufftExecZ2Z looks the handle up, checks both arrays and asks planFor for one. The mutex
// guards the map and the handle counter, and is released before any FFTW planning or execution.
// Destroying a handle drops only its description, so a later plan of the same shape can reuse the
// cached FFTW plan.
struct Handles {
    std::mutex mutex;
    std::map<cufftHandle, Problem> plans;
    cufftHandle next = 1;
};

Handles& handles()
{
    static Handles h;
    return h;
}

// a * b + c, false when it leaves the int64 range.
bool multiplyAdd(long long a, long long b, long long c, long long* result)
{
    // The product goes to a local and c arrives by value, so result may point at the variable
    // passed as c, as describeLayout does.
    long long product = 0;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, result);
}

// Fills the strides, distance and span of one side. embed null: contiguous.
cufftResult describeLayout(const Problem& p, const int* embed, int stride, int distance, Layout* layout)
{
    if (embed == nullptr) {
        // The last dimension varies fastest: n = {4, 8} gives strides {8, 1} and a distance of 32.
        long long step = 1;
        for (int k = p.rank - 1; k >= 0; --k) {
            layout->stride[k] = step;
            step *= p.n[k];  // at most three ints: no overflow
        }
        layout->distance = step;
    } else {
        if (stride < 1 || distance < 0) return CUFFT_INVALID_VALUE;
        long long step = stride;
        for (int k = p.rank - 1; k >= 0; --k) {
            layout->stride[k] = step;
            // embed[0] is never read, since the outermost extent affects no stride. With stride 2,
            // n = {4, 8} and embed[1] = 10, the strides are {20, 2}.
            if (k > 0) {
                if (embed[k] < p.n[k]) return CUFFT_INVALID_VALUE;
                if (!multiplyAdd(step, embed[k], 0, &step)) return CUFFT_INVALID_SIZE;
            }
        }
        layout->distance = distance;
    }
    // Sums the offset of the last element over batch and dimensions: the contiguous {4, 8} case
    // with batch 3 gives 2 * 32 + 3 * 8 + 7 = 95, hence a span of 96.
    long long last = 0;
    if (!multiplyAdd(p.batch - 1, layout->distance, 0, &last)) return CUFFT_INVALID_SIZE;
    for (int k = 0; k < p.rank; ++k) {
        if (!multiplyAdd(p.n[k] - 1, layout->stride[k], last, &last)) return CUFFT_INVALID_SIZE;
    }
    // Addressed in bytes.
    if (last >= (std::int64_t(1) << 58)) return CUFFT_INVALID_SIZE;
    layout->span = last + 1;
    return CUFFT_SUCCESS;
}

bool inLiveMemory(const cufftDoubleComplex* data, const Layout& layout)
{
    // The span stays at or below 2^58 elements of 16 bytes, so the byte count cannot overflow.
    return rangeIsLive(data, static_cast<std::size_t>(layout.span) * sizeof(cufftDoubleComplex));
}

}  // namespace

void resetFftState()
{
    {
        // The handle counter is not reset, so handles from before the reset are not handed out
        // again straight away. The lock ends with this block, before the cache takes the planner's
        // lock.
        Handles& h = handles();
        std::lock_guard<std::mutex> lock(h.mutex);
        h.plans.clear();
    }
    fft::releaseCachedPlans();
}

namespace test {

int liveFftPlans()
{
    Handles& h = handles();
    std::lock_guard<std::mutex> lock(h.mutex);
    // Counts handles, not FFTW plans; cachedFftwPlans counts those.
    return static_cast<int>(h.plans.size());
}

std::size_t cachedFftwPlans()
{
    return fft::cachedPlanCount();
}

}  // namespace test
}  // namespace simdevice

using namespace simdevice;

extern "C" {

cufftResult cufftPlanMany(cufftHandle* plan, int rank, int* n, int* inembed, int istride, int idist, int* onembed,
                          int ostride, int odist, cufftType type, int batch)
{
    if (int fault = injectedFault("cufftPlanMany")) return static_cast<cufftResult>(fault);
    if (plan == nullptr) return CUFFT_INVALID_VALUE;
    if (rank < 1 || rank > 3) return CUFFT_INVALID_SIZE;
    if (n == nullptr) return CUFFT_INVALID_VALUE;
    if (type != CUFFT_Z2Z) return CUFFT_INVALID_TYPE;
    if (batch < 1) return CUFFT_INVALID_SIZE;
    // Dimensions beyond rank keep their defaults, so equal shapes yield equal cache keys.
    Problem problem;
    problem.rank = rank;
    problem.batch = batch;
    for (int k = 0; k < rank; ++k) {
        if (n[k] < 1) return CUFFT_INVALID_SIZE;
        problem.n[k] = n[k];
    }
    // One missing embedding makes both layouts the basic, contiguous one.
    const bool advanced = inembed != nullptr && onembed != nullptr;
    if (cufftResult r = describeLayout(problem, advanced ? inembed : nullptr, istride, idist, &problem.in)) return r;
    if (cufftResult r = describeLayout(problem, advanced ? onembed : nullptr, ostride, odist, &problem.out)) return r;

    Handles& h = handles();
    std::lock_guard<std::mutex> lock(h.mutex);
    const cufftHandle handle = h.next++;
    h.plans.emplace(handle, problem);
    *plan = handle;
    return CUFFT_SUCCESS;
}

cufftResult cufftExecZ2Z(cufftHandle plan, cufftDoubleComplex* idata, cufftDoubleComplex* odata, int direction)
{
    if (int fault = injectedFault("cufftExecZ2Z")) return static_cast<cufftResult>(fault);
    Problem problem;
    {
        Handles& h = handles();
        std::lock_guard<std::mutex> lock(h.mutex);
        auto it = h.plans.find(plan);
        if (it == h.plans.end()) return CUFFT_INVALID_PLAN;
        // Copied so that the transform runs without the lock and a concurrent cufftDestroy cannot
        // pull the description away.
        problem = it->second;
    }
    if (direction != CUFFT_FORWARD && direction != CUFFT_INVERSE) return CUFFT_INVALID_VALUE;
    if (idata == nullptr || odata == nullptr) return CUFFT_INVALID_VALUE;
    if (!inLiveMemory(idata, problem.in) || !inLiveMemory(odata, problem.out)) return CUFFT_INVALID_VALUE;
    // The shared pointer keeps the FFTW plan alive through execution, even if another thread
    // evicts it from the cache meanwhile.
    const auto fftwPlan = fft::planFor(problem, direction, idata, odata);
    if (!fftwPlan) return CUFFT_EXEC_FAILED;
    fftwPlan->execute(idata, odata);
    return CUFFT_SUCCESS;
}

cufftResult cufftDestroy(cufftHandle plan)
{
    if (int fault = injectedFault("cufftDestroy")) return static_cast<cufftResult>(fault);
    Handles& h = handles();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.plans.erase(plan) == 1 ? CUFFT_SUCCESS : CUFFT_INVALID_PLAN;
}

}  // extern "C"
