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

}  // namespace blas
}  // namespace simdevice

#endif
