// Sharing the threads of a block among workers, for kernels registered as
// independent threads (KernelMode::independent).
#ifndef ZELVAN_SIMDEVICE_EXECUTOR_SPLIT_H
#define ZELVAN_SIMDEVICE_EXECUTOR_SPLIT_H

#include <cstdint>

#include "executor.h"

namespace simdevice {

// Runs the launch of an independent kernel in pieces of threads when its grid
// has too few blocks to keep the workers busy and its threads prove heavy
// enough: the first piece is timed on the calling thread, then the rest is
// run on this thread alone or shared among the workers. False (nothing run)
// when the launch does not qualify; otherwise the launch's outcome is in
// *status. Every thread runs exactly once, with the threadIdx and blockIdx of
// the launch, so what each computes does not depend on who runs it.
bool executeSplit(KernelThunk thunk, const unsigned char* arguments, const LaunchShape& shape, KernelFaults faults,
                  cudaError_t* status);

// Threads per piece for the `rest` threads that follow the timed ones, at
// nanosecondsPerThread each, on `workers` workers: rest itself when they run
// on the calling thread alone, otherwise a multiple of 8 threads.
std::uint64_t splitPieceThreads(std::uint64_t rest, double nanosecondsPerThread, int workers);

}  // namespace simdevice

#endif
