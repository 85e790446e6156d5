// The simulated cuFFT: plans of every layout against a direct DFT, statuses
// of bad plans and executions, memory checks, injected faults and the cache
// of FFTW plans.
#include <cmath>
#include <complex>
#include <cstdint>
#include <thread>

#include "cufft_plans.h"
#include "simdevice/cufft.h"
#include "test_cublas_fixture.h"

namespace {

using simdevice::test::cachedFftwPlans;
using simdevice::test::injectFault;
using simdevice::test::liveFftPlans;
using cplx = std::complex<double>;

// One side of a transform as cuFFT describes it; embed empty: contiguous.
struct Side {
    // Extents of the storage around the data, slowest dimension first. The first entry does not
    // influence any stride.
    std::vector<int> embed;
    // Elements between neighbours along the fastest dimension; ignored when embed is empty.
    int stride = 1;
    // Elements between the first elements of consecutive batches; ignored when embed is empty.
    int distance = 0;
};

// When inPlace is set, the helpers and the test use the in layout for the output too.
struct LayoutCase {
    const char* name;
    std::vector<int> n;  // slowest first
    int batch;
    Side in, out;
    bool inPlace;
    int direction;
};

// Also serves as the batch distance of a contiguous side.
long long elementsOf(const std::vector<int>& n)
{
    long long p = 1;
    for (int e : n) p *= e;
    return p;
}

// Element strides of a side, slowest dimension first, and its batch distance.
std::vector<long long> stridesOf(const std::vector<int>& n, const Side& side, long long* distance)
{
    const int rank = static_cast<int>(n.size());
    std::vector<long long> s(n.size());
    // Works from the fastest dimension outwards, each stride being the previous one times the
    // storage extent. For n {5, 3}, embed {5, 4} and stride 2 the strides are 2 for the last
    // dimension and 2 * 4 = 8 for the first.
    long long step = side.embed.empty() ? 1 : side.stride;
    for (int k = rank - 1; k >= 0; --k) {
        s[static_cast<std::size_t>(k)] = step;
        step *= side.embed.empty() ? n[static_cast<std::size_t>(k)] : side.embed[static_cast<std::size_t>(k)];
    }
    *distance = side.embed.empty() ? elementsOf(n) : side.distance;
    return s;
}

// Number of elements a side needs: the index of its last element plus one, gaps included. The
// Padded2d input gives 45 + 4 * 8 + 2 * 2 + 1 = 82. This holds for strides and distances that are
// not negative.
long long spanOf(const std::vector<int>& n, int batch, const Side& side)
{
    long long distance = 0;
    const std::vector<long long> s = stridesOf(n, side, &distance);
    long long last = (batch - 1) * distance;
    for (std::size_t k = 0; k < n.size(); ++k) last += (n[k] - 1) * s[k];
    return last + 1;
}

// Multi-index of the j-th element of a dense array of extents n, last fastest.
std::vector<int> indexOf(long long j, const std::vector<int>& n)
{
    // Peels off the fastest dimension first by remainder and division: with n {4, 6}, j = 8 gives
    // 8 % 6 = 2 and then 8 / 6 = 1, so {1, 2}.
    std::vector<int> idx(n.size());
    for (int k = static_cast<int>(n.size()) - 1; k >= 0; --k) {
        idx[static_cast<std::size_t>(k)] = static_cast<int>(j % n[static_cast<std::size_t>(k)]);
        j /= n[static_cast<std::size_t>(k)];
    }
    return idx;
}

// The direct DFT of every batch, read from in through its layout and written
// into out through its own (out keeps its other elements).
void directDft(const LayoutCase& c, const std::vector<Complex>& in, std::vector<Complex>& out)
{
    // Each batch is gathered into a dense array, transformed there by the plain sum, and scattered
    // again, so the sum itself need not know about strides. The cost is the square of the element
    // count, which calls for small cases.
    long long inDistance = 0, outDistance = 0;
    const auto is = stridesOf(c.n, c.in, &inDistance);
    const auto os = stridesOf(c.n, c.inPlace ? c.in : c.out, &outDistance);
    const long long count = elementsOf(c.n);
    const double pi = std::acos(-1.0);
    for (int b = 0; b < c.batch; ++b) {
        std::vector<cplx> x(static_cast<std::size_t>(count)), y(static_cast<std::size_t>(count));
        for (long long j = 0; j < count; ++j) {
            const auto idx = indexOf(j, c.n);
            long long at = b * inDistance;
            for (std::size_t k = 0; k < idx.size(); ++k) at += idx[k] * is[k];
            x[static_cast<std::size_t>(j)] = {in[static_cast<std::size_t>(at)].x, in[static_cast<std::size_t>(at)].y};
        }
        for (long long f = 0; f < count; ++f) {
            const auto fi = indexOf(f, c.n);
            cplx sum = 0;
            for (long long j = 0; j < count; ++j) {
                const auto ji = indexOf(j, c.n);
                // The phase is a fraction of a full turn, summed over the dimensions. Taking the
                // integer product modulo the extent first drops whole turns without rounding: for
                // extent 13, 12 * 12 = 144 leaves 1, so 1/13 of a turn.
                double phase = 0;
                for (std::size_t k = 0; k < ji.size(); ++k)
                    phase += static_cast<double>((static_cast<long long>(ji[k]) * fi[k]) % c.n[k]) / c.n[k];
                // The direction is used as the sign of the exponent. Nothing is divided by the
                // element count, so the inverse is unnormalised, as in cuFFT.
                sum += x[static_cast<std::size_t>(j)] * std::polar(1.0, c.direction * 2 * pi * phase);
            }
            y[static_cast<std::size_t>(f)] = sum;
        }
        // Writes just the positions that belong to the output layout; whatever out held in the
        // gaps stays and becomes part of the expected result.
        for (long long f = 0; f < count; ++f) {
            const auto idx = indexOf(f, c.n);
            long long at = b * outDistance;
            for (std::size_t k = 0; k < idx.size(); ++k) at += idx[k] * os[k];
            out[static_cast<std::size_t>(at)] = {y[static_cast<std::size_t>(f)].real(), y[static_cast<std::size_t>(f)].imag()};
        }
    }
}

// Repeatable values without random numbers. Different seeds give different data, so input and
// prefilled output can be told apart.
std::vector<Complex> samples(long long count, int seed)
{
    std::vector<Complex> v;
    for (long long k = 0; k < count; ++k) v.push_back({std::sin(0.7 * k + seed), std::cos(1.3 * k - seed)});
    return v;
}

void expectClose(const std::vector<Complex>& actual, const std::vector<Complex>& expected, double tolerance)
{
    // A fatal assertion leaves this function but not the calling test. It is needed here because
    // the loop indexes expected by the size of actual.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) {
        EXPECT_NEAR(actual[k].x, expected[k].x, tolerance) << "element " << k;
        EXPECT_NEAR(actual[k].y, expected[k].y, tolerance) << "element " << k;
    }
}

// A null embed makes cuFFT treat the side as contiguous and ignore its stride and distance, the
// same rule stridesOf follows.
int* embedOf(Side& side)
{
    return side.embed.empty() ? nullptr : side.embed.data();
}

// Takes the case by value because cufftPlanMany wants pointers to non-const int, while the cases
// in the table are const.
cufftResult plan(LayoutCase c, cufftHandle* handle)
{
    return cufftPlanMany(handle, static_cast<int>(c.n.size()), c.n.data(), embedOf(c.in), c.in.stride, c.in.distance,
                         embedOf(c.out), c.out.stride, c.out.distance, CUFFT_Z2Z, c.batch);
}

const Side contiguous{};

// The distances leave room between batches: in Strided1d the input's first batch ends at index 6 *
// 2 = 12 and the second starts at 16. In Interleaved1d, element j of batch b sits at 3 * j + b, so
// the batches share one range without overlapping.
const LayoutCase layoutCases[] = {
    {"Batched1d", {8}, 3, contiguous, contiguous, false, CUFFT_FORWARD},
    {"Batched2dInverse", {4, 6}, 2, contiguous, contiguous, false, CUFFT_INVERSE},
    {"ThreeD", {3, 4, 5}, 1, contiguous, contiguous, false, CUFFT_FORWARD},
    {"PrimeInPlace", {13}, 2, contiguous, contiguous, true, CUFFT_INVERSE},
    {"NonPowerOfTwo2dInPlace", {30, 7}, 1, contiguous, contiguous, true, CUFFT_FORWARD},
    // Strided and padded layouts, elements in the gaps left alone.
    {"Strided1d", {7}, 2, {{7}, 2, 16}, {{7}, 3, 25}, false, CUFFT_FORWARD},
    {"Padded2d", {5, 3}, 2, {{5, 4}, 2, 45}, {{5, 3}, 1, 15}, false, CUFFT_INVERSE},
    {"Padded3dInPlace", {2, 3, 4}, 2, {{2, 4, 5}, 1, 41}, {{2, 4, 5}, 1, 41}, true, CUFFT_FORWARD},
    // Batches interleaved: distance 1, the transform's own stride the batch count.
    {"Interleaved1d", {6}, 3, {{6}, 3, 1}, {{6}, 3, 1}, false, CUFFT_FORWARD},
};

class CufftLayout : public CublasTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(CufftLayout, MatchesTheDirectTransformAndLeavesTheGapsAlone)
{
    const LayoutCase& c = GetParam();
    const long long inSpan = spanOf(c.n, c.batch, c.in);
    const long long outSpan = spanOf(c.n, c.batch, c.inPlace ? c.in : c.out);
    const std::vector<Complex> input = samples(inSpan, 3);
    ZVec in(input);
    // The output is filled with other samples before the transform, so a write into a gap or a gap
    // taken from the input is noticed.
    ZVec out(samples(outSpan, 9));
    // The expected result starts as what the target holds before the call; directDft then replaces
    // the transformed elements alone.
    std::vector<Complex> expected = c.inPlace ? input : out.read();
    directDft(c, input, expected);

    cufftHandle handle = 0;
    ASSERT_EQ(plan(c, &handle), CUFFT_SUCCESS);
    Complex* target = c.inPlace ? in.get() : out.get();
    ASSERT_EQ(cufftExecZ2Z(handle, in.get(), target, c.direction), CUFFT_SUCCESS);
    // Compares the full span, so the gaps are checked together with the results.
    expectClose(c.inPlace ? in.read() : out.read(), expected, 1e-11);
    if (!c.inPlace) {
        EXPECT_EQ(in.read(), input) << "out of place keeps the input";
    }
    EXPECT_EQ(cufftDestroy(handle), CUFFT_SUCCESS);
    EXPECT_EQ(liveFftPlans(), 0);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, CufftLayout, testing::ValuesIn(layoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& i) { return i.param.name; });

// One layout is used for both input and output. The rank is kept apart from n so that it can
// disagree with the number of extents, and the type is a plain int so that values other than
// CUFFT_Z2Z can be passed.
struct BadPlan {
    const char* name;
    int rank;
    std::vector<int> n, inembed;
    int istride, idist;
    int type, batch;
    cufftResult status;
};

// In EmbeddingBelowExtent rows of 6 elements would be stored 5 apart and overlap. In
// LayoutBeyondAddresses the strides grow to 2^30, 2^60 and 2^90, and the last does not fit in 64
// bits, so the size check has to catch the overflow.
const BadPlan badPlans[] = {
    {"RankZero", 0, {4}, {}, 1, 0, CUFFT_Z2Z, 1, CUFFT_INVALID_SIZE},
    {"RankFour", 4, {2, 2, 2, 2}, {}, 1, 0, CUFFT_Z2Z, 1, CUFFT_INVALID_SIZE},
    {"ZeroExtent", 2, {4, 0}, {}, 1, 0, CUFFT_Z2Z, 1, CUFFT_INVALID_SIZE},
    {"NegativeExtent", 1, {-8}, {}, 1, 0, CUFFT_Z2Z, 1, CUFFT_INVALID_SIZE},
    {"ZeroBatch", 1, {8}, {}, 1, 0, CUFFT_Z2Z, 0, CUFFT_INVALID_SIZE},
    {"OtherType", 1, {8}, {}, 1, 0, 0x29, 1, CUFFT_INVALID_TYPE},
    {"ZeroStride", 1, {8}, {8}, 0, 8, CUFFT_Z2Z, 1, CUFFT_INVALID_VALUE},
    {"NegativeDistance", 1, {8}, {8}, 1, -8, CUFFT_Z2Z, 2, CUFFT_INVALID_VALUE},
    {"EmbeddingBelowExtent", 2, {4, 6}, {4, 5}, 1, 24, CUFFT_Z2Z, 1, CUFFT_INVALID_VALUE},
    {"LayoutBeyondAddresses", 3, {2, 2, 2}, {2, 1 << 30, 1 << 30}, 1 << 30, 0, CUFFT_Z2Z, 1, CUFFT_INVALID_SIZE},
};

class CufftBadPlan : public CublasTest, public testing::WithParamInterface<BadPlan> {};

TEST_P(CufftBadPlan, GivesTheStatusAndMakesNoPlan)
{
    BadPlan c = GetParam();
    int* embed = c.inembed.empty() ? nullptr : c.inembed.data();
    // A start value that no successful plan is expected to leave shows whether a refused call
    // wrote to the handle.
    cufftHandle handle = -7;
    EXPECT_EQ(cufftPlanMany(&handle, c.rank, c.n.data(), embed, c.istride, c.idist, embed, c.istride, c.idist,
                            static_cast<cufftType>(c.type), c.batch),
              c.status);
    EXPECT_EQ(handle, -7);
    EXPECT_EQ(liveFftPlans(), 0);
}

INSTANTIATE_TEST_SUITE_P(Statuses, CufftBadPlan, testing::ValuesIn(badPlans),
                         [](const testing::TestParamInfo<BadPlan>& i) { return i.param.name; });

class Cufft : public CublasTest {
protected:
    // Makes a contiguous plan; the caller destroys it. A failure is reported as a non-fatal error
    // and the handle returned is whatever the call left, 0 if it wrote nothing.
    cufftHandle plan1d(int n, int batch = 1)
    {
        cufftHandle handle = 0;
        EXPECT_EQ(cufftPlanMany(&handle, 1, &n, nullptr, 1, 0, nullptr, 1, 0, CUFFT_Z2Z, batch), CUFFT_SUCCESS);
        return handle;
    }
};

TEST_F(Cufft, NullPointersAreInvalidValues)
{
    int n = 8;
    EXPECT_EQ(cufftPlanMany(nullptr, 1, &n, nullptr, 1, 0, nullptr, 1, 0, CUFFT_Z2Z, 1), CUFFT_INVALID_VALUE);
    cufftHandle handle = 0;
    EXPECT_EQ(cufftPlanMany(&handle, 1, nullptr, nullptr, 1, 0, nullptr, 1, 0, CUFFT_Z2Z, 1), CUFFT_INVALID_VALUE);
    // A valid plan and a valid data block are needed here, so that the null pointer is the one
    // thing wrong with each execution.
    handle = plan1d(8);
    ZVec data(samples(8, 1));
    EXPECT_EQ(cufftExecZ2Z(handle, nullptr, data.get(), CUFFT_FORWARD), CUFFT_INVALID_VALUE);
    EXPECT_EQ(cufftExecZ2Z(handle, data.get(), nullptr, CUFFT_FORWARD), CUFFT_INVALID_VALUE);
    cufftDestroy(handle);
}

TEST_F(Cufft, UnknownAndDestroyedPlansAreInvalid)
{
    ZVec data(samples(8, 1));
    EXPECT_EQ(cufftExecZ2Z(12345, data.get(), data.get(), CUFFT_FORWARD), CUFFT_INVALID_PLAN);
    const cufftHandle handle = plan1d(8);
    EXPECT_EQ(liveFftPlans(), 1);
    EXPECT_EQ(cufftDestroy(handle), CUFFT_SUCCESS);
    EXPECT_EQ(liveFftPlans(), 0);
    // A destroyed handle must behave like one never made, for execution and for a second destroy.
    EXPECT_EQ(cufftExecZ2Z(handle, data.get(), data.get(), CUFFT_FORWARD), CUFFT_INVALID_PLAN);
    EXPECT_EQ(cufftDestroy(handle), CUFFT_INVALID_PLAN);
}

TEST_F(Cufft, DirectionOtherThanForwardOrInverseIsRefused)
{
    const cufftHandle handle = plan1d(8);
    const std::vector<Complex> input = samples(8, 2);
    ZVec data(input);
    for (int direction : {0, 2, -2}) {
        EXPECT_EQ(cufftExecZ2Z(handle, data.get(), data.get(), direction), CUFFT_INVALID_VALUE) << direction;
    }
    // Exact comparison: the refused executions must not have started the transform, which would be
    // in place.
    EXPECT_EQ(data.read(), input);
    cufftDestroy(handle);
}

TEST_F(Cufft, RangesOutsideLiveMemoryAreRefusedUntouched)
{
    // Two batches of 8 contiguous elements need 16 in a row. The 15-element block is one short,
    // and so is the 16-element block when entered at its second element.
    const cufftHandle handle = plan1d(8, 2);
    const std::vector<Complex> fifteen = samples(15, 4), sixteen = samples(16, 5);
    ZVec shortBlock(fifteen), block(sixteen);
    // One element short, as input and as output; past the start of a block.
    EXPECT_EQ(cufftExecZ2Z(handle, shortBlock.get(), block.get(), CUFFT_FORWARD), CUFFT_INVALID_VALUE);
    EXPECT_EQ(cufftExecZ2Z(handle, block.get(), shortBlock.get(), CUFFT_FORWARD), CUFFT_INVALID_VALUE);
    EXPECT_EQ(cufftExecZ2Z(handle, block.get() + 1, block.get() + 1, CUFFT_FORWARD), CUFFT_INVALID_VALUE);
    // Host memory and a freed block.
    std::vector<Complex> host = sixteen;
    // The simulated device could read this address, since device addresses are host addresses; it
    // is refused because it lies in no live device block.
    EXPECT_EQ(cufftExecZ2Z(handle, host.data(), block.get(), CUFFT_FORWARD), CUFFT_INVALID_VALUE);
    ZVec freed(sixteen);
    Complex* dangling = freed.releaseAndKeepAddress();
    EXPECT_EQ(cufftExecZ2Z(handle, block.get(), dangling, CUFFT_FORWARD), CUFFT_INVALID_VALUE);
    // After all the refusals the contents are compared exactly, including the blocks that were
    // named as outputs.
    EXPECT_EQ(shortBlock.read(), fifteen);
    EXPECT_EQ(block.read(), sixteen);
    EXPECT_EQ(host, sixteen);
    cufftDestroy(handle);
}

TEST_F(Cufft, InjectedFaultsReachEveryEntryPoint)
{
    const std::vector<Complex> input = samples(8, 6);
    ZVec data(input);
    cufftHandle handle = -1;
    int n = 8;
    injectFault("cufftPlanMany", 1, CUFFT_ALLOC_FAILED);
    EXPECT_EQ(cufftPlanMany(&handle, 1, &n, nullptr, 1, 0, nullptr, 1, 0, CUFFT_Z2Z, 1), CUFFT_ALLOC_FAILED);
    // A failed plan must leave the handle as it was and register nothing.
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(liveFftPlans(), 0);

    handle = plan1d(8);
    injectFault("cufftExecZ2Z", 1, CUFFT_EXEC_FAILED);
    EXPECT_EQ(cufftExecZ2Z(handle, data.get(), data.get(), CUFFT_FORWARD), CUFFT_EXEC_FAILED);
    EXPECT_EQ(data.read(), input);

    // A failed destroy leaves the plan behind, as a real failure would.
    injectFault("cufftDestroy", 1, CUFFT_INTERNAL_ERROR);
    EXPECT_EQ(cufftDestroy(handle), CUFFT_INTERNAL_ERROR);
    EXPECT_EQ(liveFftPlans(), 1);
    EXPECT_EQ(cufftDestroy(handle), CUFFT_SUCCESS);
    // Calls that fail through an injected fault are counted too: one failed destroy and one
    // successful.
    EXPECT_EQ(simdevice::test::callCount("cufftDestroy"), 2);
}

TEST_F(Cufft, FftwPlansAreReusedBoundedAndDroppedByAReset)
{
    ZVec data(samples(64, 7));
    for (int k = 0; k < 3; ++k) {
        const cufftHandle handle = plan1d(64);
        ASSERT_EQ(cufftExecZ2Z(handle, data.get(), data.get(), CUFFT_FORWARD), CUFFT_SUCCESS);
        cufftDestroy(handle);
    }
    // Three cuFFT plans of the same length, direction and placement share one FFTW plan, which
    // stays cached after cufftDestroy.
    EXPECT_EQ(cachedFftwPlans(), 1u);
    // Lengths 2 to 49 add 48 different transforms to the one cached already, enough to fill the
    // cache; its size must then stop at the capacity. Each length fits in the 64-element block.
    for (int n = 2; n < 50; ++n) {
        const cufftHandle handle = plan1d(n);
        ASSERT_EQ(cufftExecZ2Z(handle, data.get(), data.get(), CUFFT_INVERSE), CUFFT_SUCCESS);
        cufftDestroy(handle);
    }
    EXPECT_EQ(cachedFftwPlans(), simdevice::fft::kPlanCacheCapacity);
    simdevice::test::reset();
    EXPECT_EQ(cachedFftwPlans(), 0u);
    EXPECT_EQ(liveFftPlans(), 0);
}

// A plan made for one alignment must not run on arrays of another: the
// cache keeps them apart and each placement computes the right numbers.
TEST_F(Cufft, ArraysOfAnyAlignmentAndPlacementGiveTheSameTransform)
{
    const int n = 64;
    const std::vector<Complex> input = samples(n, 8);
    LayoutCase c{"", {n}, 1, contiguous, contiguous, false, CUFFT_FORWARD};
    std::vector<Complex> expected(n);
    directDft(c, input, expected);
    const cufftHandle handle = plan1d(n);
    void* raw = nullptr;
    // Room for the input at the largest offset, 24 bytes or one and a half elements, and for the
    // output that starts 2 * n elements after it.
    ASSERT_EQ(cublasAlloc(4 * n + 2, sizeof(Complex), &raw), CUBLAS_STATUS_SUCCESS);
    // Offsets in bytes: 8 and 24 put the arrays half an element away from where 0 and 16 put them,
    // so the arrays do not all share one 16-byte alignment.
    for (std::size_t offset : {0, 8, 16, 24}) {
        auto* in = reinterpret_cast<Complex*>(static_cast<char*>(raw) + offset);
        Complex* out = in + 2 * n;
        std::memcpy(in, input.data(), n * sizeof(Complex));
        ASSERT_EQ(cufftExecZ2Z(handle, in, out, CUFFT_FORWARD), CUFFT_SUCCESS);
        expectClose(std::vector<Complex>(out, out + n), expected, 1e-11);
        // Relies on the out-of-place run having left the input intact, as it is not copied in
        // again before this in-place run.
        ASSERT_EQ(cufftExecZ2Z(handle, in, in, CUFFT_FORWARD), CUFFT_SUCCESS);
        expectClose(std::vector<Complex>(in, in + n), expected, 1e-11);
    }
    cufftDestroy(handle);
    cublasFree(raw);
}

TEST_F(Cufft, ConcurrentPlansAndExecutionsStayCorrect)
{
    constexpr int kThreads = 6;
    std::vector<void*> buffers(kThreads, nullptr);
    // The buffers are allocated before the threads start. Each holds 2 * n elements, input in the
    // first half and output in the second, for n from 20 to 25.
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(cublasAlloc(2 * (20 + t), sizeof(Complex), &buffers[t]), 0);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures, &buffers] {
            int n = 20 + t;
            const std::vector<Complex> input = samples(n, t);
            LayoutCase c{"", {n}, 1, contiguous, contiguous, false, CUFFT_FORWARD};
            std::vector<Complex> expected(static_cast<std::size_t>(n));
            directDft(c, input, expected);
            auto* d = static_cast<Complex*>(buffers[static_cast<std::size_t>(t)]);
            // Each thread counts in its own slot, so no lock is needed, and the test compares the
            // counts after the join.
            int& failed = failures[static_cast<std::size_t>(t)];
            for (int k = 0; k < 30; ++k) {
                // The input is written afresh in every round, so an error in one round does not
                // carry over into the next.
                std::memcpy(d, input.data(), static_cast<std::size_t>(n) * sizeof(Complex));
                cufftHandle handle = 0;
                if (cufftPlanMany(&handle, 1, &n, nullptr, 1, 0, nullptr, 1, 0, CUFFT_Z2Z, 1) != CUFFT_SUCCESS ||
                    cufftExecZ2Z(handle, d, d + n, CUFFT_FORWARD) != CUFFT_SUCCESS)
                    ++failed;
                cufftDestroy(handle);
                for (int j = 0; j < n; ++j) {
                    const Complex& want = expected[static_cast<std::size_t>(j)];
                    if (std::abs(d[n + j].x - want.x) > 1e-11 || std::abs(d[n + j].y - want.y) > 1e-11) ++failed;
                }
            }
        });
    }
    // The threads use the buffers and the failure counts by reference, so all must have finished
    // before the buffers are freed and the counts read.
    for (auto& thread : threads) thread.join();
    for (void* buffer : buffers) cublasFree(buffer);
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    EXPECT_EQ(liveFftPlans(), 0);
}

}  // namespace
