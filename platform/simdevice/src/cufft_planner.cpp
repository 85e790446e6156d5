// FFTW plans behind the simulated cuFFT. The toolbox makes and destroys a
// cuFFT plan for every transform, so FFTW plans (FFTW_ESTIMATE) are kept by
// the whole description of what they compute: problem, direction, in or out
// of place, the arrays' alignment and the thread count. FFTW's planner is not
// thread-safe: planning and destruction take one lock; execution does not.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "cufft_plans.h"
#include "executor.h"

namespace simdevice {
namespace fft {
namespace {

using Key = std::array<long long, 18>;

std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

Key keyOf(const Problem& p, int direction, bool inPlace, int alignIn, int alignOut, int threads)
{
    return Key{p.rank, p.n[0], p.n[1], p.n[2], p.batch,
               p.in.stride[0], p.in.stride[1], p.in.stride[2], p.in.distance,
               p.out.stride[0], p.out.stride[1], p.out.stride[2], p.out.distance,
               direction, inPlace ? 1 : 0, alignIn, alignOut, threads};
}

// Called with the planner lock held.
fftw_plan makePlan(const Problem& p, int direction, cufftDoubleComplex* in, cufftDoubleComplex* out, int threads)
{
    static const bool threaded = fftw_init_threads() != 0;
    fftw_iodim64 dims[3];
    for (int k = 0; k < p.rank; ++k) {
        dims[k].n = p.n[k];
        dims[k].is = p.in.stride[k];
        dims[k].os = p.out.stride[k];
    }
    fftw_iodim64 batch;
    batch.n = p.batch;
    batch.is = p.in.distance;
    batch.os = p.out.distance;
    // The thread count is planner state shared with every other FFTW user of
    // the process: set it for this plan only.
    const int previous = threaded ? fftw_planner_nthreads() : 1;
    if (threaded) fftw_plan_with_nthreads(threads);
    // FFTW_ESTIMATE never touches the arrays while planning.
    fftw_plan plan = fftw_plan_guru64_dft(p.rank, dims, 1, &batch, reinterpret_cast<fftw_complex*>(in),
                                          reinterpret_cast<fftw_complex*>(out), direction, FFTW_ESTIMATE);
    if (threaded) fftw_plan_with_nthreads(previous);
    return plan;
}

class PlanCache {
public:
    // The lock must outlive the cache, which releases its plans at exit.
    PlanCache() { plannerMutex(); }
    ~PlanCache() { release(); }

    std::shared_ptr<const Plan> find(const Problem& problem, int direction, cufftDoubleComplex* in,
                                     cufftDoubleComplex* out)
    {
        const int threads = std::max(1, executorWorkerCount());
        const Key key = keyOf(problem, direction, in == out, fftw_alignment_of(reinterpret_cast<double*>(in)),
                              fftw_alignment_of(reinterpret_cast<double*>(out)), threads);
        // Declared before the lock: an evicted plan is destroyed after it is
        // released, since destruction takes the lock itself.
        std::shared_ptr<const Plan> evicted;
        std::lock_guard<std::mutex> lock(plannerMutex());
        const std::uint64_t now = ++clock_;
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            it->second.lastUse = now;
            return it->second.plan;
        }
        fftw_plan made = makePlan(problem, direction, in, out, threads);
        if (made == nullptr) return nullptr;
        auto plan = std::make_shared<const Plan>(made);
        if (entries_.size() >= kPlanCacheCapacity) {
            auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            evicted = std::move(oldest->second.plan);
            entries_.erase(oldest);
        }
        entries_.emplace(key, Entry{plan, now});
        return plan;
    }

    void release()
    {
        std::vector<std::shared_ptr<const Plan>> dropped;
        std::lock_guard<std::mutex> lock(plannerMutex());
        for (auto& entry : entries_) dropped.push_back(std::move(entry.second.plan));
        entries_.clear();
    }

    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        return entries_.size();
    }

private:
    struct Entry {
        std::shared_ptr<const Plan> plan;
        std::uint64_t lastUse;
    };
    std::map<Key, Entry> entries_;
    std::uint64_t clock_ = 0;
};

// Released with the library, at the end of the process.
PlanCache& cache()
{
    static PlanCache plans;
    return plans;
}

}  // namespace

Plan::~Plan()
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftw_destroy_plan(plan_);
}

void Plan::execute(cufftDoubleComplex* in, cufftDoubleComplex* out) const
{
    fftw_execute_dft(plan_, reinterpret_cast<fftw_complex*>(in), reinterpret_cast<fftw_complex*>(out));
}

std::shared_ptr<const Plan> planFor(const Problem& problem, int direction, cufftDoubleComplex* in,
                                    cufftDoubleComplex* out)
{
    return cache().find(problem, direction, in, out);
}

void releaseCachedPlans()
{
    cache().release();
}

std::size_t cachedPlanCount()
{
    return cache().size();
}

}  // namespace fft
}  // namespace simdevice
