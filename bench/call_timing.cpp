// Per-call timing shared by the gateway and product benches.
#include "call_timing.hxx"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes a copy because it sorts, and needs at least one value. An even count gives the mean of the
// middle two: 1, 2, 4, 9 yields 3.
double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Calls per sample so that a sample lasts about 2 ms (one call when a call
// takes longer).
int batchFor(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    // The floor of 0.05 us keeps a reading near zero from blowing up the quotient and limits a
    // batch to 40,000 calls. A 40 us call gives 50 calls; a 5 ms call gives 0.4, raised to 1.
    const double once = std::max(0.05, microseconds(Clock::now() - start));
    return static_cast<int>(std::clamp(2000.0 / once, 1.0, 100000.0));
}

double sampleUs(const std::function<void()>& work, int batch)
{
    // The clock is read only twice per batch, so its cost is spread over the calls.
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i)
        work();
    return microseconds(Clock::now() - start) / batch;
}

// Calls for about `ms` milliseconds: a loop of threaded calls on this
// machine takes some 100 ms to reach its pace (a 300 x 300 product on 15
// workers: 520-600 us a call over the first 30 ms, 390-420 over 800 ms).
void warmUp(const std::function<void()>& work, double ms)
{
    const auto until = Clock::now() + std::chrono::duration<double, std::milli>(ms);
    do
        work();
    while (Clock::now() < until);
}

}  // namespace

void CallRunner::header()
{
    std::printf("  %-34s %12s %14s %7s %6s\n", "operation n", "zelvan_us", "reference_us", "ratio", "goal");
}

void CallRunner::compare(const std::string& operation, long long n, double goal, const std::function<void()>& zelvan,
                         const std::function<void()>& reference) const
{
    const std::string label = operation + " " + std::to_string(n);
    if (!passesFilter(label, options.filter))
        return;
    const int samples =
        n <= kShortRowElements ? std::max(options.repetitions, kShortRowSamples) : options.repetitions;
    if (loopOnly) {
        if (n > loopUpTo)
            return;
        // Warming up first lets batchFor() see the settled pace rather than a slow first call.
        warmUp(zelvan, kLoopWarmUpMs);
        const int batch = batchFor(zelvan);
        std::vector<double> loop;
        for (int i = 0; i < samples; ++i)
            loop.push_back(sampleUs(zelvan, batch));
        const double lm = medianOf(loop);
        std::printf("  %-34s %12.2f  (in a loop)\n", label.c_str(), lm);
        std::printf("@loop\t%s\t%lld\t%d\t%.4f\n", operation.c_str(), n, options.threads, lm);
        std::fflush(stdout);
        return;
    }
    // One untimed call of each side keeps first-use costs out of both the batch sizes and the
    // samples.
    zelvan();
    reference();
    const bool tiny = n <= kTinyElements;
    // Each side has its own batch size, so their samples last about equally long even when one
    // side is much faster.
    const int zb = batchFor(zelvan), rb = batchFor(reference);
    std::vector<double> z, r;
    for (int i = 0; i < samples; ++i) {
        // Swapping the order every round keeps either side from always going first.
        if (i % 2 == 0) {
            z.push_back(sampleUs(zelvan, zb));
            r.push_back(sampleUs(reference, rb));
        } else {
            r.push_back(sampleUs(reference, rb));
            z.push_back(sampleUs(zelvan, zb));
        }
    }
    std::vector<double> loop;
    if (n <= loopUpTo)
        for (int i = 0; i < samples; ++i)
            loop.push_back(sampleUs(zelvan, zb));
    const double zm = medianOf(z), rm = medianOf(r);
    // A tiny row is judged by its own time, any other by the ratio: 30 us against 24 us is 1.25,
    // which meets a goal of 1.5.
    const bool met = tiny ? zm <= kTinyCallUs : zm / rm <= goal;
    std::printf("  %-34s %12.2f %14.2f %7.2f %6.2f%s  %s", label.c_str(), zm, rm, zm / rm, tiny ? kTinyCallUs : goal,
                tiny ? "us" : "", met ? "ok" : "MISSED");
    // An empty loop means n was above loopUpTo, and the @row line then has no sixth field.
    if (loop.empty()) {
        std::printf("\n@row\t%s\t%lld\t%d\t%.4f\t%.4f\n", operation.c_str(), n, options.threads, zm, rm);
    } else {
        const double lm = medianOf(loop);
        std::printf("  (in a loop: %.2f)\n", lm);
        std::printf("@row\t%s\t%lld\t%d\t%.4f\t%.4f\t%.4f\n", operation.c_str(), n, options.threads, zm, rm, lm);
    }
    std::fflush(stdout);
}

void GatewayCall::operator()()
{
    // A new output list for each call means out[0] is this call's result. Only that is deleted:
    // the arguments in in_ are used again by the next call.
    types::typed_list out;
    if (gateway_(in_, 1, out) != types::Function::OK || out.size() != 1) {
        std::fprintf(stderr, "gateway call failed\n");
        std::exit(1);
    }
    delete out[0];
}

std::vector<int> parseSizes(int argc, char** argv, std::vector<int> defaults)
{
    std::vector<int> sizes = std::move(defaults);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sizes=", 8) != 0)
            continue;
        // A later --sizes= replaces the defaults and any earlier list rather than adding to them.
        sizes.clear();
        for (const char* p = argv[i] + 8; *p != '\0';) {
            char* end = nullptr;
            const long size = std::strtol(p, &end, 10);
            // No digits were read, so parsing stops and keeps what it has: 10,x,30 yields just 10.
            if (end == p)
                break;
            sizes.push_back(static_cast<int>(size));
            p = *end == ',' ? end + 1 : end;
        }
    }
    return sizes;
}

}  // namespace bench
