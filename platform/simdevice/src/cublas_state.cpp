// Helper functions of the legacy cuBLAS interface: initialisation, the
// recorded status, device memory.
#include <atomic>
#include <cstdlib>

#include "cublas_state.h"
#include "device_state.h"
#include "thread_budget.h"

// Keeps the process-wide state behind the legacy cuBLAS calls and the helpers its core routines
// share. cublasInit looks up the current context's device and opens the gate that enter checks;
// cublasShutdown closes it. Failures passed to record stay until cublasGetError takes them,
// whereas the init, shutdown, alloc and free functions hand their status straight back without
// recording it. The live-range checks turn BLAS shapes into byte counts for rangeIsLive, and
// BlasThreads adjusts OpenBLAS's thread count for one call.
extern "C" void openblas_set_num_threads(int threads);

namespace simdevice {
namespace {

// Process-wide like the legacy library: one initialised flag, one status.
std::atomic<bool> initialised{false};
std::atomic<bool> doubleSupported{true};
std::atomic<int> recorded{CUBLAS_STATUS_SUCCESS};

// Double precision needs compute capability 1.3 or higher.
bool supportsDouble(const test::DeviceSpec& device)
{
    return device.major > 1 || (device.major == 1 && device.minor >= 3);
}

}  // namespace

void resetBlasState()
{
    initialised = false;
    doubleSupported = true;
    recorded = CUBLAS_STATUS_SUCCESS;
}

namespace blas {

void record(cublasStatus status)
{
    // A later failure replaces an earlier one, so cublasGetError reports the latest.
    if (status != CUBLAS_STATUS_SUCCESS) recorded = status;
}

bool enter(const char* entryPoint)
{
    // Checked first, so an injected fault shows even before cublasInit, and it is recorded like a
    // real failure.
    if (int fault = injectedFault(entryPoint)) {
        record(static_cast<cublasStatus>(fault));
        return false;
    }
    if (!initialised) {
        record(CUBLAS_STATUS_NOT_INITIALIZED);
        return false;
    }
    if (!doubleSupported) {
        record(CUBLAS_STATUS_ARCH_MISMATCH);
        return false;
    }
    return true;
}

bool vectorIsLive(const void* x, int n, int increment, std::size_t elementBytes)
{
    // Widened before taking the absolute value, because negating INT_MIN as an int would overflow.
    const std::size_t stride = static_cast<std::size_t>(std::llabs(static_cast<long long>(increment)));
    // Three elements at increment -2 span (3 - 1) * 2 + 1 = 5 elements. With n = 0 the subtraction
    // would wrap to a huge count, hence the n > 0 precondition.
    const std::size_t elements = static_cast<std::size_t>(n - 1) * stride + 1;
    return rangeIsLive(x, elements * elementBytes);
}

bool matrixIsLive(const void* a, int rows, int columns, int ld, std::size_t elementBytes)
{
    // The last column counts only its rows, not the full ld: 3 rows, 4 columns and ld 5 need 3 * 5
    // + 3 = 18 elements, not 20.
    const std::size_t elements =
        static_cast<std::size_t>(columns - 1) * static_cast<std::size_t>(ld) + static_cast<std::size_t>(rows);
    return rangeIsLive(a, elements * elementBytes);
}

BlasThreads::BlasThreads(double work, double workPerThread) : budget_(workerCount()), used_(budget_)
{
    const double wanted = work / workPerThread;
    // Rounds down: 100 x 100 x 100 multiply-adds over 2^19 give 1.9, so one thread.
    used_ = wanted < 1 ? 1 : wanted < budget_ ? static_cast<int>(wanted) : budget_;
    if (used_ != budget_)
        openblas_set_num_threads(used_);
}

BlasThreads::~BlasThreads()
{
    if (used_ != budget_)
        openblas_set_num_threads(budget_);
}

}  // namespace blas
}  // namespace simdevice

using namespace simdevice;

extern "C" {

cublasStatus cublasInit(void)
{
    if (int fault = injectedFault("cublasInit")) return static_cast<cublasStatus>(fault);
    int status = 0;
    CUcontext context = runtimeContext(&status);
    if (context == nullptr) return CUBLAS_STATUS_NOT_INITIALIZED;
    // Binds to the device of the current context, also when called again.
    doubleSupported = supportsDouble(contextDevice(context));
    recorded = CUBLAS_STATUS_SUCCESS;
    // Set last, so a thread that sees the flag also sees the device's double support.
    initialised = true;
    return CUBLAS_STATUS_SUCCESS;
}

cublasStatus cublasShutdown(void)
{
    if (int fault = injectedFault("cublasShutdown")) return static_cast<cublasStatus>(fault);
    // The exchange lets just one of several concurrent shutdowns succeed.
    if (!initialised.exchange(false)) return CUBLAS_STATUS_NOT_INITIALIZED;
    return CUBLAS_STATUS_SUCCESS;
}

cublasStatus cublasGetError(void)
{
    const int fault = injectedFault("cublasGetError");
    // Reading clears the status, even when an injected fault is returned in its place.
    const int last = recorded.exchange(CUBLAS_STATUS_SUCCESS);
    return static_cast<cublasStatus>(fault != 0 ? fault : last);
}

cublasStatus cublasAlloc(int n, int element_size, void** device_pointer)
{
    if (int fault = injectedFault("cublasAlloc")) return static_cast<cublasStatus>(fault);
    if (!initialised) return CUBLAS_STATUS_NOT_INITIALIZED;
    if (n <= 0 || element_size <= 0 || device_pointer == nullptr) return CUBLAS_STATUS_INVALID_VALUE;
    *device_pointer = nullptr;
    int status = 0;
    CUcontext context = runtimeContext(&status);
    if (context == nullptr) return CUBLAS_STATUS_ALLOC_FAILED;
    // Both factors are positive ints, so the product fits a 64-bit size_t.
    const std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(element_size);
    void* address = nullptr;
    if (allocate(context, bytes, "cublasAlloc", &address) != CUDA_SUCCESS) return CUBLAS_STATUS_ALLOC_FAILED;
    *device_pointer = address;
    return CUBLAS_STATUS_SUCCESS;
}

cublasStatus cublasFree(void* device_pointer)
{
    if (int fault = injectedFault("cublasFree")) return static_cast<cublasStatus>(fault);
    if (!initialised) return CUBLAS_STATUS_NOT_INITIALIZED;
    // Freeing null succeeds, but only once the library is initialised.
    if (device_pointer == nullptr) return CUBLAS_STATUS_SUCCESS;
    int status = 0;
    CUcontext context = runtimeContext(&status);
    if (context == nullptr || release(context, device_pointer) != CUDA_SUCCESS) return CUBLAS_STATUS_INTERNAL_ERROR;
    return CUBLAS_STATUS_SUCCESS;
}

}  // extern "C"
