// One thread budget for the whole process: the executor's workers, OpenBLAS
// and FFTW all use the same count, so that their pools do not compete for the
// cores.
#ifndef ZELVAN_SIMDEVICE_THREAD_BUDGET_H
#define ZELVAN_SIMDEVICE_THREAD_BUDGET_H

namespace simdevice {

// Cores this process may run on: the CPU affinity mask, capped by a cgroup
// CPU quota where one is set. Read once; at least 1.
int machineCores();

// Threads that run device work: the device set's `workers`, or machineCores()
// when that is 0. Cheap enough to call on every launch. The first call, and
// every call after the count changed, hands the count to OpenBLAS. FFTW
// users plan with fftw_plan_with_nthreads(workerCount()).
int workerCount();

}  // namespace simdevice

#endif
