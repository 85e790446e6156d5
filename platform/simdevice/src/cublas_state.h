// Library state shared by the legacy cuBLAS routines of the simulated device:
// initialisation, the recorded status that cublasGetError reads, and the
// checks every core routine makes before it touches memory.
#ifndef ZELVAN_SIMDEVICE_CUBLAS_STATE_H
#define ZELVAN_SIMDEVICE_CUBLAS_STATE_H

#include <cstddef>

#include "simdevice/cublas.h"

namespace simdevice {

// Back to the state of a freshly loaded library: not initialised, no status.
void resetBlasState();

namespace blas {

// Records a failure for cublasGetError; success never overwrites a failure.
void record(cublasStatus status);

// Entry checks of a core routine: injected fault, initialisation, double
// support of the device. Records the failure and answers false when the
// routine must not run.
bool enter(const char* entryPoint);

// True when the n elements of a strided vector lie inside one live
// allocation (n > 0; the sign of the increment does not change the range).
bool vectorIsLive(const void* x, int n, int increment, std::size_t elementBytes);
// True when the rows x columns block of a column-major matrix with leading
// dimension ld lies inside one live allocation (rows, columns > 0).
bool matrixIsLive(const void* a, int rows, int columns, int ld, std::size_t elementBytes);

// OpenBLAS threads for one routine call: one until the call's work pays for
// waking others (a sleeping OpenBLAS thread takes tens of microseconds to
// wake, and level-1 routines split from 10 000 elements), then one more per
// workPerThread units of work, at most workerCount(). The count of the
// process comes back when the call ends.
class BlasThreads {
public:
    BlasThreads(double work, double workPerThread);
    ~BlasThreads();
    BlasThreads(const BlasThreads&) = delete;
    BlasThreads& operator=(const BlasThreads&) = delete;

    // Units: elements of a vector routine, multiply-adds of a product.
    static constexpr double kVectorElements = 1 << 17;
    static constexpr double kProductMultiplyAdds = 1 << 24;

private:
    int budget_;
    int used_;
};

}  // namespace blas
}  // namespace simdevice

#endif
