// A small harness that times a toolbox operation and a reference doing the
// same work in one process, interleaved, and prints the ratio of medians.
#ifndef ZELVAN_BENCH_COMPARE_HXX
#define ZELVAN_BENCH_COMPARE_HXX

#include <omp.h>

#include <functional>
#include <string>

namespace bench {

struct Options {
    int threads = 0;        // workers of the executor, OpenMP and OpenBLAS
    int repetitions = 15;   // timed runs of each side
    std::string filter;     // only operations whose name passes it
};

// --threads=N (default: one per core), --reps=N, --filter=TEXT.
Options parseOptions(int argc, char** argv);

// Whether a name contains the filter "A|B|...", or one of its parts.
bool passesFilter(const std::string& name, const std::string& filter);

// OpenMP threads that spin after a parallel region take the cores from the
// executor's workers (and the other way round), so every bench runs with
// passive waiting: re-executes the program with OMP_WAIT_POLICY=passive
// unless the caller has chosen a policy.
void settleEnvironment(char** argv);

// Gives the simulated device's executor, OpenMP and OpenBLAS the same number
// of threads. Resets the simulated device, so call it before gpuInit.
void useThreads(int threads);

// Prints "cores N, threads T" and the column titles.
void printHeader(const std::string& title, const Options& options);

class Table {
public:
    explicit Table(const Options& options) : options_(options) {}

    // Runs each side once untimed, then `repetitions` times alternating
    // which goes first; prints name, both medians in ms, ratio and goal.
    // `check`, when given, runs last and flags a line whose results differ.
    void compare(const std::string& name, double goal, const std::function<void()>& zelvan,
                 const std::function<void()>& reference, const std::function<bool()>& check = {});

    // Prints the zelvan median only (no reference in this process).
    void time(const std::string& name, const std::function<void()>& zelvan);

private:
    Options options_;
};

// Median wall time of `repetitions` runs, in milliseconds.
double medianMs(const std::function<void()>& work, int repetitions);

// A Python interpreter that imports `module` ("python3" on the path first,
// then the system's /usr/bin/python3), or "" when none does.
std::string pythonWith(const std::string& module);

// Runs body(begin, end) over [0, count): on this thread unless parallel,
// else in even parts over the OpenMP team.
template <class Body>
void splitOverTeam(long long count, bool parallel, Body body)
{
    if (!parallel) {
        body(0LL, count);
        return;
    }
#pragma omp parallel
    {
        const long long threads = omp_get_num_threads(), me = omp_get_thread_num();
        body(count * me / threads, count * (me + 1) / threads);
    }
}

}  // namespace bench

#endif
