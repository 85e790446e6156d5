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
//
// A product thread gets at least 2^19 multiply-adds, some 25 us of one
// core's work, about what waking it and waiting for it costs on a busy
// machine (mid-size products, cut into tiles of C on the executor's
// workers, give each tile about as much; see cublas_level3.cpp). OpenBLAS's
// own split (a thread per 2^18) would wake three for 100 x 100, slower than
// one as soon as other work holds the cores. The thread count changes the bits of a product (OpenBLAS blocks it
// differently), not its accuracy.
class BlasThreads {
public:
    BlasThreads(double work, double workPerThread);
    ~BlasThreads();
    BlasThreads(const BlasThreads&) = delete;
    BlasThreads& operator=(const BlasThreads&) = delete;

    // Units: elements of a vector routine, multiply-adds of a product.
    static constexpr double kVectorElements = 1 << 17;
    static constexpr double kProductMultiplyAdds = 1 << 19;

private:
    int budget_;
    int used_;
};

}  // namespace blas
}  // namespace simdevice

#endif
