// gpuFFT against FFTW called directly with the same thread count, from an
// FFTW_ESTIMATE plan made beforehand, out of place into memory already
// touched. The toolbox side makes its result, its cuFFT plan and (for a real
// operand) the complex widening on every call. Lines are named as in
// octave_fft.m, so run_all.sh can set them beside Octave's timings.
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "compare.hxx"
#include "device_buffer.hxx"
#include "gpu_runtime.hxx"
#include "gpu_values.hxx"

using bench::Gpu;

namespace {

// FFTW arrays that live as long as the bench line.
struct FftwArray {
    explicit FftwArray(std::size_t n) : data(fftw_alloc_complex(n)), size(n) {}
    ~FftwArray() { fftw_free(data); }
    FftwArray(const FftwArray&) = delete;
    FftwArray& operator=(const FftwArray&) = delete;
    fftw_complex* data;
    std::size_t size;
};

struct Case {
    const char* name;
    std::vector<int> dims;  // column-major
    bool complex;
    double goal;
};

bool close(const double* a, const double* b, std::size_t doubles, double scale)
{
    for (std::size_t i = 0; i < doubles; ++i)
        if (std::fabs(a[i] - b[i]) > 1e-9 * scale)
            return false;
    return true;
}

void run(bench::Table& table, const Case& c)
{
    std::size_t n = 1;
    for (int d : c.dims) n *= static_cast<std::size_t>(d);
    std::vector<double> re = bench::randomValues(n, 11), im(n, 0.0);
    if (c.complex) im = bench::randomValues(n, 12);
    std::vector<int> dims = c.dims;
    const int rank = static_cast<int>(dims.size());
    Gpu a = bench::owned(c.complex ? createGpuPointer(re.data(), im.data(), rank, dims.data())
                                   : createGpuPointer(re.data(), rank, dims.data()));

    // FFTW takes the slowest-varying extent first.
    std::vector<int> extents(dims.rbegin(), dims.rend());
    FftwArray in(n), out(n);
    for (std::size_t i = 0; i < n; ++i) {
        in.data[i][0] = re[i];
        in.data[i][1] = im[i];
    }
    std::memset(out.data, 0, n * sizeof(fftw_complex));
    fftw_plan plan = fftw_plan_dft(rank, extents.data(), in.data, out.data, FFTW_FORWARD, FFTW_ESTIMATE);

    table.compare(
        c.name, c.goal, [&] { Gpu r = bench::owned(gpuFFT(a.get(), -1, nullptr, 0, nullptr)); },
        [&] { fftw_execute(plan); },
        [&] {
            Gpu r = bench::owned(gpuFFT(a.get(), -1, nullptr, 0, nullptr));
            return close(r->getGpuPtr(), &out.data[0][0], 2 * n, std::sqrt(double(n)));
        });
    fftw_destroy_plan(plan);
}

}  // namespace

int main(int argc, char** argv)
{
    bench::settleEnvironment(argv);
    const bench::Options options = bench::parseOptions(argc, argv);
    bench::useThreads(options.threads);
    fftw_init_threads();
    fftw_plan_with_nthreads(options.threads);
    bench::GpuSession session;
    bench::printHeader("fft (reference: FFTW, same threads, FFTW_ESTIMATE plan made beforehand)", options);
    bench::Table table(options);
    const Case cases[] = {
        {"gpuFFT complex 2^20", {1 << 20, 1}, true, 1.3},
        {"gpuFFT complex 1024x1024", {1024, 1024}, true, 1.3},
        {"gpuFFT complex 128x128x128", {128, 128, 128}, true, 1.3},
        {"gpuFFT real 1024x1024", {1024, 1024}, false, 1.6},
    };
    for (const Case& c : cases) run(table, c);
    return 0;
}
