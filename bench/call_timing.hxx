// Per-call timing for benches that call gateways as the shell does: calls
// batched so that a sample lasts about 2 ms, zelvan and reference samples
// interleaved, medians in microseconds, one table row and one "@row" line
// (tab separated: operation, n, threads, zelvan_us, reference_us and, for
// rows also timed in a loop, loop_us) per measurement for report.py.
#ifndef ZELVAN_BENCH_CALL_TIMING_HXX
#define ZELVAN_BENCH_CALL_TIMING_HXX

#include <functional>
#include <string>
#include <vector>

#include "compare.hxx"
#include "function.hxx"

namespace bench {

// Calls on at most this many elements must take at most kTinyCallUs each:
// the reference loop of so few elements is no measure of a gateway call.
constexpr long long kTinyElements = 100;
constexpr double kTinyCallUs = 1.5;
// Rows of at most kShortRowElements take at least kShortRowSamples samples
// of 2 ms, so that a median spans some 120 ms of ours and as much of the
// reference. This machine's host runs such calls up to twice as slow for
// tens of milliseconds at a time (the reference loop only 10-20 % slower),
// and seven samples fell within one such stretch.
constexpr long long kShortRowElements = 100 * 100;
constexpr int kShortRowSamples = 31;
// Rows timed alone in a loop first run that long untimed, as numpy_ops.py does.
constexpr double kLoopWarmUpMs = 100.0;

struct CallRunner {
    Options options;
    std::vector<int> sizes;
    // Rows of at most this many elements are timed a second time alone:
    // samples back to back, no reference in between, as a NumPy or shell
    // loop runs them (interleaving leaves the other cores idle for a few
    // milliseconds before every sample of ours, and this machine runs
    // threaded work slower right after). 0: no such rows.
    long long loopUpTo = 0;
    // Only those rows, only the loop, no reference: one "@loop" line each
    // (operation, n, threads, loop_us), for rounds paired with NumPy's.
    bool loopOnly = false;

    // Prints the table's header line.
    static void header();
    // Times both, prints the row (ratio against goal, or the call's own time
    // for a tiny n) and its machine-readable twin; skipped unless the label
    // "operation n" contains the filter (or one of its '|'-separated parts).
    void compare(const std::string& operation, long long n, double goal, const std::function<void()>& zelvan,
                 const std::function<void()>& reference) const;
};

// A gateway call as the shell makes it; the result is deleted like a
// temporary of the interpreter. Exits on a failed call.
class GatewayCall {
public:
    using Gateway = types::Function::ReturnValue (*)(types::typed_list&, int, types::typed_list&);
    GatewayCall(Gateway gateway, std::vector<types::InternalType*> in) : gateway_(gateway), in_(std::move(in)) {}
    void operator()();

private:
    Gateway gateway_;
    types::typed_list in_;
};

// The edges given by --sizes=A,B,..., or the defaults.
std::vector<int> parseSizes(int argc, char** argv, std::vector<int> defaults);

}  // namespace bench

#endif
