/*
 * Times a toolbox operation against a reference and prints both medians, their ratio and a verdict
 * against a goal. A bench first settles the environment, which may restart the program, then
 * parses its options, sets the thread counts and only then times rows. The options carry the
 * filter and the repetition count into the table. A row that passes the filter is run once
 * untimed, sampled with the sides taking turns to go first, reduced to medians and flushed at
 * once.
 */
#include "compare.hxx"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

#include "simdevice/test_api.h"

namespace bench {

namespace {

double elapsedMs(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    // Makes the compiler treat memory as read here, so it cannot move the work's stores past the
    // second clock reading.
    benchmark::ClobberMemory();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

// Sorts its own copy, so the caller's samples keep their order; there must be at least one.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

int intOption(const char* arg, const char* prefix, int fallback)
{
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(arg, prefix, length) != 0)
        return fallback;
    // Text that is not a number reads as 0 and is raised to 1, so --reps=abc and --reps=0 both
    // mean one run.
    return std::max(1, std::atoi(arg + length));
}

// The cores this process may run on (taskset), as nproc counts them.
int cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    // hardware_concurrency() may return 0 when the count is unknown.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

Options parseOptions(int argc, char** argv)
{
    Options options;
    options.threads = cores();
    for (int i = 1; i < argc; ++i) {
        // Passing the current value as the fallback leaves it alone when the argument is something
        // else, so options can come in any order and the last of a kind wins.
        options.threads = intOption(argv[i], "--threads=", options.threads);
        options.repetitions = intOption(argv[i], "--reps=", options.repetitions);
        if (std::strncmp(argv[i], "--filter=", 9) == 0)
            options.filter = argv[i] + 9;
    }
    return options;
}

void settleEnvironment(char** argv)
{
    // Both are set after the restart below, so the second pass returns here instead of restarting
    // forever.
    if (std::getenv("OMP_WAIT_POLICY") != nullptr && std::getenv("OPENBLAS_THREAD_TIMEOUT") != nullptr)
        return;
    setenv("OMP_WAIT_POLICY", "passive", 0);
    // OpenBLAS threads spin about 0.1 s after each call by default; the shell
    // bounds that to about 50 us, and so do the benches.
    setenv("OPENBLAS_THREAD_TIMEOUT", "17", 0);
    // The libraries read these variables as they start up, so setting them in the running process
    // is too late. execv() returns only on failure.
    execv("/proc/self/exe", argv);
    std::perror("execv");  // carry on with the policy we have
}

std::string pythonWith(const std::string& module)
{
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        const std::string probe = std::string(python) + " -c 'import " + module + "' > /dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return python;
    }
    return "";
}

void useThreads(int threads)
{
    simdevice::test::DeviceSet set = simdevice::test::defaultDeviceSet();
    set.workerThreads = threads;
    simdevice::test::configure(set);
    omp_set_num_threads(threads);
    openblas_set_num_threads(threads);
}

void printHeader(const std::string& title, const Options& options)
{
    std::printf("== %s: cores %d, threads %d, %d repetitions (medians)\n", title.c_str(), cores(),
                options.threads, options.repetitions);
    std::printf("  %-40s %11s %13s %7s %6s\n", "operation", "zelvan_ms", "reference_ms", "ratio", "goal");
    std::fflush(stdout);
}

double medianMs(const std::function<void()>& work, int repetitions)
{
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i)
        times.push_back(elapsedMs(work));
    return median(times);
}

void Table::compare(const std::string& name, double goal, const std::function<void()>& zelvan,
                    const std::function<void()>& reference, const std::function<bool()>& check)
{
    if (!passesFilter(name, options_.filter))
        return;
    zelvan();
    reference();
    std::vector<double> zelvanMs, referenceMs;
    for (int i = 0; i < options_.repetitions; ++i) {
        if (i % 2 == 0) {
            zelvanMs.push_back(elapsedMs(zelvan));
            referenceMs.push_back(elapsedMs(reference));
        } else {
            referenceMs.push_back(elapsedMs(reference));
            zelvanMs.push_back(elapsedMs(zelvan));
        }
    }
    const double z = median(zelvanMs);
    const double r = median(referenceMs);
    const double ratio = z / r;
    const bool met = ratio <= goal;
    // Runs after the timing so that its cost stays out of the medians. A missing check counts as
    // equal, and a difference only adds a note: it does not change the verdict.
    const bool same = !check || check();
    std::printf("  %-40s %11.3f %13.3f %7.2f %6.2f  %s%s\n", name.c_str(), z, r, ratio, goal, met ? "ok" : "MISSED",
                same ? "" : " (results differ)");
    std::fflush(stdout);
}

void Table::time(const std::string& name, const std::function<void()>& zelvan)
{
    if (!passesFilter(name, options_.filter))
        return;
    zelvan();
    std::printf("  %-40s %11.3f %13s %7s %6s  -\n", name.c_str(), medianMs(zelvan, options_.repetitions), "-", "-",
                "-");
    std::fflush(stdout);
}

// An empty filter passes every name, since the empty string is found in any. With gpuAdd|Sum the
// bar is at 6, so the first part is gpuAdd and the next starts at 7; gpuSum 1e7 fails the first
// and passes the second.
bool passesFilter(const std::string& name, const std::string& filter)
{
    for (std::size_t start = 0;;) {
        const std::size_t bar = filter.find('|', start);
        const std::size_t length = bar == std::string::npos ? std::string::npos : bar - start;
        if (name.find(filter.substr(start, length)) != std::string::npos)
            return true;
        if (bar == std::string::npos)
            return false;
        start = bar + 1;
    }
}

}  // namespace bench
