// The simulated cuFFT: what a plan describes, and the FFTW plans that carry
// the transforms out, made once per description and kept in a bounded cache.
#ifndef ZELVAN_SIMDEVICE_CUFFT_PLANS_H
#define ZELVAN_SIMDEVICE_CUFFT_PLANS_H

#include <cstddef>
#include <memory>

#include <fftw3.h>

#include "simdevice/cufft.h"

namespace simdevice {
namespace fft {

// Where the elements of one side of a transform lie, in elements: stride of
// each dimension (slowest first) and the distance between batches.
struct Layout {
    long long stride[3] = {0, 0, 0};
    long long distance = 0;
    // Elements from the first to the last one touched, inclusive.
    long long span = 0;
};

struct Problem {
    int rank = 0;
    int n[3] = {1, 1, 1};
    int batch = 1;
    Layout in;
    Layout out;
};

// An FFTW plan for one problem, direction, placement and alignment.
class Plan {
public:
    explicit Plan(fftw_plan plan) : plan_(plan) {}
    ~Plan();
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    // Thread-safe: FFTW's new-array execution.
    void execute(cufftDoubleComplex* in, cufftDoubleComplex* out) const;

private:
    fftw_plan plan_;
};

// The cached plan for the problem run from in to out in that direction
// (-1 or +1), planned with the executor's thread count on first use; null
// when FFTW cannot plan it.
std::shared_ptr<const Plan> planFor(const Problem& problem, int direction, cufftDoubleComplex* in,
                                    cufftDoubleComplex* out);

// Destroys every cached FFTW plan (those in use go when their user lets go).
void releaseCachedPlans();
std::size_t cachedPlanCount();

// At most this many FFTW plans are kept; the least recently used goes first.
constexpr std::size_t kPlanCacheCapacity = 32;

}  // namespace fft
}  // namespace simdevice

#endif
