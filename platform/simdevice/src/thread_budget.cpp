/*
 * Decides how many threads run device work and keeps OpenBLAS at the same number. The machine's
 * figure is its CPU affinity, lowered by a cgroup quota, and is read once; a count set in the
 * device set takes precedence on each call. An atomic shared by all callers remembers the count
 * last claimed for OpenBLAS.
 */
#include "thread_budget.h"

#include <sched.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>

#include "device_state.h"

extern "C" void openblas_set_num_threads(int threads);

namespace simdevice {
namespace {

int affinityCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 0;
    return CPU_COUNT(&set);
}

// Cores granted by a quota over a period; 0 when there is no quota.
int quotaCores(double quota, double period)
{
    // Written as negations so that NaN is refused along with zero and the negative quota that
    // cgroup v1 uses for no limit.
    if (!(quota > 0) || !(period > 0))
        return 0;
    // Rounds up: a quota of 150000 over a period of 100000 is 1.5 cores and gives 2.
    return static_cast<int>(std::ceil(quota / period));
}

// cgroup v2 "cpu.max" ("max 100000" or "<quota> <period>"), else the v1 pair.
int cgroupCores()
{
    std::ifstream v2("/sys/fs/cgroup/cpu.max");
    std::string quota;
    double period = 0;
    if (v2 >> quota >> period)
        return quota == "max" ? 0 : quotaCores(std::atof(quota.c_str()), period);
    std::ifstream v1quota("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    std::ifstream v1period("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    double q = 0;
    if (v1quota >> q && v1period >> period)
        return quotaCores(q, period);
    return 0;
}

int readMachineCores()
{
    int cores = affinityCores();
    const int quota = cgroupCores();
    // A quota can only lower the count, unless the affinity mask could not be read and it is the
    // only figure there is.
    if (quota > 0 && (cores == 0 || quota < cores))
        cores = quota;
    return cores > 0 ? cores : 1;
}

std::atomic<int> blasThreads{0};

}  // namespace

int machineCores()
{
    static const int cores = readMachineCores();
    return cores;
}

int workerCount()
{
    const int configured = deviceSet().workerThreads;
    const int count = configured > 0 ? configured : machineCores();
    // The plain load keeps the usual case cheap. When several threads bring the same new count,
    // exchange() lets only the first of them call OpenBLAS.
    if (blasThreads.load(std::memory_order_relaxed) != count && blasThreads.exchange(count) != count)
        openblas_set_num_threads(count);
    return count;
}

}  // namespace simdevice
