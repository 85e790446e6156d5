// gpuFFT against a direct DFT on the host: every shape rule, real and complex
// operands, both directions, given extents, and the refusals.
#include <cmath>
#include <string>

#include "operations_fixture.hxx"

namespace {

using simdevice::test::liveFftPlans;

// The DFT of the leading elements of h taken as an array of the extents
// (first fastest), divided by their product for the inverse; the elements
// beyond them are h's own (widened) for a real h, zero for a complex one.
std::vector<cplx> directDft(const Host& h, const std::vector<int>& extents, int direction)
{
    // 64 bits wide, as is the index arithmetic below, so that products of extents and indices are
    // not limited to int.
    long long count = 1;
    for (int e : extents) count *= e;
    const double pi = std::acos(-1.0);
    // Starting from a copy of the operand leaves the elements beyond count as they were, which is
    // the rule for a real h; the next line clears them for a complex one.
    std::vector<cplx> y = h.z;
    if (h.complex) std::fill(y.begin() + count, y.end(), cplx(0));
    // Coordinate d of linear element k: divide by the extents before d, then take the remainder.
    // With extents {4, 5}, element 13 has the coordinates 1 and 3, since 13 = 1 + 4 * 3.
    auto index = [&](long long k, std::size_t d) {
        for (std::size_t i = 0; i < d; ++i) k /= extents[i];
        return k % extents[d];
    };
    for (long long f = 0; f < count; ++f) {
        cplx sum = 0;
        for (long long j = 0; j < count; ++j) {
            double phase = 0;
            // Whole turns are dropped before the division, which keeps the angle small and the
            // sine and cosine accurate. For extent 5, j = 4 and f = 3 this adds 12 % 5 / 5 = 0.4
            // of a turn instead of 2.4.
            for (std::size_t d = 0; d < extents.size(); ++d)
                phase += static_cast<double>((index(j, d) * index(f, d)) % extents[d]) / extents[d];
            // Reads h.z and not y, whose leading elements are being overwritten. Direction is the
            // sign of the exponent: -1 forward, 1 inverse.
            sum += h.z[static_cast<std::size_t>(j)] * std::polar(1.0, direction * 2 * pi * phase);
        }
        y[static_cast<std::size_t>(f)] = direction == 1 ? sum / static_cast<double>(count) : sum;
    }
    return y;
}

// gpuFFT with the extents copied into an array it takes over (none: null).
Gpu transform(GpuPointer* a, int direction, const std::vector<int>* extents)
{
    int* given = nullptr;
    if (extents != nullptr) {
        // Must come from new[] and is not deleted here, because gpuFFT takes the array over.
        given = new int[extents->size()];
        std::copy(extents->begin(), extents->end(), given);
    }
    return Gpu(gpuFFT(a, direction, given, extents ? static_cast<int>(extents->size()) : 0, nullptr));
}

void expectClose(const std::vector<cplx>& actual, const std::vector<cplx>& expected)
{
    // Keeps the loop within both vectors. A fatal failure leaves only this helper; the calling
    // test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) {
        // Relative for large values, absolute near zero, and growing with the square root of the
        // length. For an expected magnitude of 9 among 4 elements it is 1e-12 * 10 * 2 = 2e-11.
        const double tolerance = 1e-12 * (1.0 + std::abs(expected[k])) * std::sqrt(double(actual.size()));
        EXPECT_NEAR(actual[k].real(), expected[k].real(), tolerance) << "element " << k;
        EXPECT_NEAR(actual[k].imag(), expected[k].imag(), tolerance) << "element " << k;
    }
}

struct FftCase {
    const char* name;
    std::vector<int> dims;
    bool complex;
    int direction;
    bool given;
    std::vector<int> extents;  // the transform's extents, given or the dims'
};

// Where given is false, the extents state what gpuFFT has to derive from the dims: {1, 1, 7} is
// one transform of length 7. In the LeadingSix rows {2, 3} means the first six elements in storage
// order, the first column of the 4 x 5 matrix and two elements of the second, not its upper left
// corner.
const FftCase fftCases[] = {
    {"ColumnReal", {6, 1}, false, -1, false, {6}},
    {"RowComplexInverse", {1, 6}, true, 1, false, {6}},
    {"MatrixReal", {4, 5}, false, -1, false, {4, 5}},
    {"MatrixComplexInverse", {4, 5}, true, 1, false, {4, 5}},
    {"PagesComplex", {3, 4, 2}, true, -1, false, {3, 4, 2}},
    {"PagesRealInverse", {3, 4, 2}, false, 1, false, {3, 4, 2}},
    {"PagesOnlyReal", {1, 1, 7}, false, -1, false, {7}},
    {"ColumnOfPagesComplex", {5, 1, 3}, true, -1, false, {5, 1, 3}},
    {"ExtentsOfAllElementsComplex", {4, 5}, true, -1, true, {20}},
    {"ExtentsOfAllElementsRealInverse", {4, 5}, false, 1, true, {20}},
    {"NonPowerOfTwoComplex", {30, 7}, true, -1, false, {30, 7}},
    {"NonPowerOfTwoRealInverse", {30, 7}, false, 1, false, {30, 7}},
    {"PrimeRowReal", {1, 13}, false, -1, false, {13}},
    {"PrimeMatrixComplexInverse", {11, 13}, true, 1, false, {11, 13}},
    // Fewer extents than elements: the leading ones; the rest of a real
    // operand as widened, of a complex one zero.
    {"FirstPageOfPagesReal", {4, 5, 2}, false, -1, true, {4, 5}},
    {"FirstPageOfPagesComplexInverse", {4, 5, 2}, true, 1, true, {4, 5}},
    {"LeadingSixComplex", {4, 5}, true, -1, true, {2, 3}},
    {"LeadingSixRealInverse", {4, 5}, false, 1, true, {2, 3}},
};

class FftTest : public OperationsTest, public testing::WithParamInterface<FftCase> {};

TEST_P(FftTest, MatchesTheDirectTransform)
{
    const FftCase& c = GetParam();
    const Host h = sample(c.dims, c.complex, 31);
    Gpu a = upload(h);
    const std::size_t operands = liveBlocks();

    // The extents reach gpuFFT only when the case gives them; directDft() gets them either way.
    Gpu y = transform(a.get(), c.direction, c.given ? &c.extents : nullptr);
    ASSERT_TRUE(y);
    const Host result = download(y.get());
    // The result is complex even for a real operand, and keeps the operand's dims even when fewer
    // extents were given.
    EXPECT_TRUE(result.complex);
    EXPECT_EQ(result.dims, c.dims);
    expectClose(result.z, directDft(h, c.extents, c.direction));
    EXPECT_EQ(download(a.get()).z, h.z) << "the operand is only read";
    // Checked while the result is still held, so the plan has to be destroyed before gpuFFT
    // returns.
    EXPECT_EQ(liveFftPlans(), 0);
    y.reset();
    EXPECT_EQ(liveBlocks(), operands);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FftTest, testing::ValuesIn(fftCases),
                         [](const testing::TestParamInfo<FftCase>& i) { return i.param.name; });

// For length 4 the factors are only 1, -1, i and -i, so exact comparison is possible. Element 1 is
// 1 - 2i - 3 + 4i = -2 + 2i. The way back divides by 4 and stays complex, although its imaginary
// parts are zero.
TEST_F(OperationsTest, FftOfOneToFourAndBack)
{
    Gpu a = upload(values({1, 4}, {1, 2, 3, 4}, false));
    Gpu y = transform(a.get(), -1, nullptr);
    EXPECT_EQ(download(y.get()).z, (std::vector<cplx>{{10, 0}, {-2, 2}, {-2, 0}, {-2, -2}}));
    Gpu back = transform(y.get(), 1, nullptr);
    const Host b = download(back.get());
    EXPECT_TRUE(b.complex);
    EXPECT_EQ(b.z, (std::vector<cplx>{1, 2, 3, 4}));
}

TEST_F(OperationsTest, FftExtentsBeyondTheElementsAreRefusedBeforeAnyDeviceWork)
{
    Gpu a = upload(sample({4, 5}, true, 3));
    const std::size_t operands = liveBlocks();
    const int allocations = simdevice::test::callCount("cuMemAlloc_v2");
    // The products are 21, 24, 24 and 2^48 against 20 elements. The first is the smallest that
    // must be refused; the low 32 bits of the last are zero, so a product held in 32 bits could
    // pass as small.
    for (const std::vector<int>& extents : {std::vector<int>{21}, {4, 6}, {2, 2, 6}, {1 << 16, 1 << 16, 1 << 16}}) {
        try {
            transform(a.get(), -1, &extents);
            ADD_FAILURE() << "extents accepted";
        } catch (const GpuError& e) {
            EXPECT_EQ(e.getId(), 999);
            EXPECT_STREQ(e.what(), "Wrong size for FFT extents: their product exceeds the 20 elements of the operand.\n");
        }
    }
    EXPECT_EQ(simdevice::test::callCount("cuMemAlloc_v2"), allocations);
    // Compared with zero and not with an earlier count, so this relies on counters that start at
    // zero for the test.
    EXPECT_EQ(simdevice::test::callCount("cufftPlanMany"), 0);
    EXPECT_EQ(liveBlocks(), operands);
}

// cuFFT's own refusals come back through its status table, all released.
TEST_F(OperationsTest, FftRefusedByCufftReportsItsStatus)
{
    Gpu fourD = upload(sample({2, 2, 2, 2}, false, 4));
    Gpu matrix = upload(sample({4, 5}, true, 5));
    const std::size_t operands = liveBlocks();
    // These products are 0, 4 and -2^48, none of them above the matrix's 20 elements, so the
    // extents pass the size check and it is left to cuFFT to refuse them. The four-dimensional
    // operand fails there too, as cuFFT plans have at most three dimensions.
    const std::vector<int> zero{0, 5}, negative{-2, -2}, large{-(1 << 16), 1 << 16, 1 << 16};
    const std::pair<GpuPointer*, const std::vector<int>*> calls[] = {
        {fourD.get(), nullptr}, {matrix.get(), &zero}, {matrix.get(), &negative}, {matrix.get(), &large}};
    for (const auto& call : calls) {
        try {
            transform(call.first, -1, call.second);
            ADD_FAILURE() << "transform made";
        } catch (const GpuError& e) {
            EXPECT_EQ(e.getId(), 8);
            EXPECT_STREQ(e.what(), "Cufft error : The user specifies an unsupported FFT size.\n");
        }
    }
    EXPECT_EQ(liveBlocks(), operands);
    EXPECT_EQ(liveFftPlans(), 0);
}


// Every call of every entry point that one transform makes, failed in turn:
// the transform either gives the right answer or raises GpuError, and then
// leaves no matrix and no plan behind.
struct FftSweep {
    const char* name;
    bool complex;
    int direction;
    std::vector<int> extents;  // none when empty
};

// Between them the rows cover both directions, both kinds, and transforms of all 20 elements as
// well as of only the leading 6 or 7.
const FftSweep fftSweeps[] = {
    {"RealForward", false, -1, {}},
    {"ComplexInverse", true, 1, {}},
    {"ComplexLeadingInverse", true, 1, {2, 3}},
    {"RealLeading", false, -1, {7}},
};

class FftSweepTest : public OperationsTest, public testing::WithParamInterface<FftSweep> {};

TEST_P(FftSweepTest, EveryCallFailedInTurn)
{
    const FftSweep& c = GetParam();
    Gpu a = upload(sample({4, 5}, c.complex, 9));
    const std::vector<int>* extents = c.extents.empty() ? nullptr : &c.extents;
    // The reference comes from gpuFFT itself, run without faults; its correctness is the matter of
    // FftTest. The temporary Gpu is gone at the end of this statement and so is not in the count
    // below.
    const Host expected = download(transform(a.get(), c.direction, extents).get());
    const std::size_t operands = liveBlocks();

    // Each entry point with the status it is made to return.
    const std::pair<const char*, int> entryPoints[] = {
        {"cuMemAlloc_v2", 2}, {"cudaLaunch", 7}, {"cudaGetDeviceProperties", 4}, {"cudaGetLastError", 7},
        {"cudaThreadSynchronize", 4}, {"cublasGetError", 14}, {"cufftPlanMany", 2}, {"cufftExecZ2Z", 6},
    };
    for (const auto& entry : entryPoints) {
        // A run without faults counts how often this transform calls the entry point, which sets
        // the range of nth. If it is not called at all, the loop is skipped.
        const int first = simdevice::test::callCount(entry.first);
        transform(a.get(), c.direction, extents);
        const int calls = simdevice::test::callCount(entry.first) - first;
        for (int nth = 1; nth <= calls; ++nth) {
            SCOPED_TRACE(std::string(entry.first) + " call " + std::to_string(nth));
            simdevice::test::injectFault(entry.first, nth, entry.second);
            // Declared outside the try block so that a result returned despite the fault can still
            // be examined.
            Gpu y;
            bool failed = false;
            try {
                y = transform(a.get(), c.direction, extents);
            } catch (const GpuError&) {
                failed = true;
            }
            // Comes before the download, which uses the device itself and could run into a fault
            // that is still pending.
            simdevice::test::clearFaults();
            // Success is allowed, but only with the exact values of the undisturbed run.
            if (!failed) {
                ASSERT_TRUE(y);
                EXPECT_EQ(download(y.get()).z, expected.z) << "a failure reported as success";
                y.reset();
            }
            // Holds for both outcomes: y is empty after an exception and was reset after a
            // success.
            EXPECT_EQ(liveBlocks(), operands);
            EXPECT_EQ(liveFftPlans(), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transforms, FftSweepTest, testing::ValuesIn(fftSweeps),
                         [](const testing::TestParamInfo<FftSweep>& i) { return i.param.name; });

}  // namespace
