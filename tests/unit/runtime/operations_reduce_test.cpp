// Reductions and element-wise extrema against host computations.
#include <algorithm>
#include <cmath>
#include <string>

#include "operations_fixture.hxx"

namespace {

using simdevice::test::callCount;

// --- real reductions -------------------------------------------------------

class RealReductionTest : public OperationsTest, public testing::WithParamInterface<std::vector<int>> {};

// Exact comparison is sound here: 1025 quarters of size at most 2 sum to at most 2050 in
// magnitude, which a double holds exactly, so the order in which the device adds does not matter.
TEST_P(RealReductionTest, SumMaxMinOfRealMatrix)
{
    const Host h = sample(GetParam(), false, 11);
    // The extrema start from the first element, so the matrix must not be empty. Starting from 0
    // would give a wrong maximum for all-negative data.
    double sum = 0.0, hi = h.z[0].real(), lo = h.z[0].real();
    for (const cplx& v : h.z) {
        sum += v.real();
        hi = std::max(hi, v.real());
        lo = std::min(lo, v.real());
    }
    Gpu g = upload(h);
    const std::size_t before = liveBlocks();
    EXPECT_EQ(gpuSum(g.get()), sum);
    EXPECT_EQ(gpuMax(g.get()), hi);
    EXPECT_EQ(gpuMin(g.get()), lo);
    // The complex variants must accept a real matrix too and return the same numbers with a zero
    // imaginary part.
    EXPECT_EQ(gpuComplexSum(g.get()), cplx(sum, 0.0));
    EXPECT_EQ(gpuComplexMax(g.get()), cplx(hi, 0.0));
    EXPECT_EQ(gpuComplexMin(g.get()), cplx(lo, 0.0));
    EXPECT_EQ(liveBlocks(), before);
}

// One element, a few, a matrix, and more than one block of 1024 threads.
INSTANTIATE_TEST_SUITE_P(Sizes, RealReductionTest,
                         testing::Values(std::vector<int>{1, 1}, std::vector<int>{7, 1}, std::vector<int>{3, 4},
                                         std::vector<int>{1025, 1}, std::vector<int>{2, 3, 2}));

// The real parts would give 12, 7 and 5, so the zeros can only come from the rule for complex
// input.
TEST_F(OperationsTest, RealReductionsOfComplexAreZeroWithoutDeviceWork)
{
    Gpu g = upload(values({1, 2}, {cplx(5, 1), cplx(7, -2)}, true));
    // Counted after the upload; the unchanged count at the end shows that the answer comes without
    // a kernel.
    const int launches = callCount("cudaLaunch");
    EXPECT_EQ(gpuSum(g.get()), 0.0);
    EXPECT_EQ(gpuMax(g.get()), 0.0);
    EXPECT_EQ(gpuMin(g.get()), 0.0);
    EXPECT_EQ(callCount("cudaLaunch"), launches);
}

// Both parts are quarters and only 15 are added, so the sum is exact whatever the order.
TEST_F(OperationsTest, ComplexSum)
{
    const Host h = sample({3, 5}, true, 12);
    cplx sum = 0.0;
    for (const cplx& v : h.z) sum += v;
    Gpu g = upload(h);
    EXPECT_EQ(gpuComplexSum(g.get()), sum);
}

TEST_F(OperationsTest, ComplexExtremaByModulusSum)
{
    // Modulus sums 3, 4, 4: the first 4 wins the maximum; by modulus 2+2i
    // would be the minimum.
    Gpu g = upload(values({1, 3}, {cplx(3, 0), cplx(0, -4), cplx(2, 2)}, true));
    // The result is the element itself with its sign and both parts, not its modulus sum 4.
    EXPECT_EQ(gpuComplexMax(g.get()), cplx(0, -4));
    EXPECT_EQ(gpuComplexMin(g.get()), cplx(3, 0));
}

TEST_F(OperationsTest, ComplexExtremaOfEmptyAreZeroWithoutRead)
{
    Gpu g = upload(sample({2, 2}, true, 13));
    // The matrix is created with data and then cut to 0 x 2, which leaves a size of 0 on an
    // otherwise ordinary pointer.
    g->setRows(0);
    // Taken after the upload, so only a read by the reductions could raise it. With no element to
    // pick there is nothing to fetch from the device.
    const int reads = callCount("cudaMemcpy");
    EXPECT_EQ(gpuComplexMax(g.get()), cplx(0, 0));
    EXPECT_EQ(gpuComplexMin(g.get()), cplx(0, 0));
    EXPECT_EQ(callCount("cudaMemcpy"), reads);
}

TEST_F(OperationsTest, NormIsFrobenius)
{
    Gpu real = upload(values({2, 2}, {1.0, 3.0, 2.0, 4.0}, false));
    // 1 + 9 + 4 + 16 = 30. The tolerance allows for the rounding of the square root.
    EXPECT_NEAR(gpuNorm(real.get()), std::sqrt(30.0), 1e-14);
    Gpu complex = upload(values({1, 2}, {cplx(3, 4), cplx(0, 12)}, true));
    // Both parts of each element count: 9 + 16 + 144 = 169, whose root is 13.
    EXPECT_NEAR(gpuNorm(complex.get()), 13.0, 1e-14);
}

// --- element-wise extrema --------------------------------------------------

// The kernels' rule: the complex operand first, compared by |re| + |im| (a
// real second operand by its absolute value); the second wins only when
// strictly better, so ties keep the first.
cplx pick(bool max, cplx a, bool complexA, cplx b, bool complexB)
{
    // Two real operands compare by signed value, not by size: of -2 and 1 the maximum is 1,
    // although -2 is larger in absolute value.
    if (!complexA && !complexB) {
        const bool bWins = max ? a.real() < b.real() : a.real() > b.real();
        return bWins ? b : a;
    }
    // Reached only when at least one operand is complex, so a real a means b is the complex one.
    // After the swap a tie keeps the complex operand even if the caller passed it second.
    if (!complexA) std::swap(a, b);
    // The swap exchanges the values but not the flags. The inequality is symmetric, so it still
    // says correctly whether the second operand is real.
    const bool realSecond = complexA != complexB;
    const double va = std::fabs(a.real()) + std::fabs(a.imag());
    const double vb = realSecond ? std::fabs(b.real()) : std::fabs(b.real()) + std::fabs(b.imag());
    // The comparison is strict both ways: 1+2i and -2+i both have the sum 3, so a stays for the
    // maximum and for the minimum.
    const bool bWins = max ? va < vb : va > vb;
    return bWins ? b : a;
}

struct ExtremaCase {
    bool max;
    std::vector<int> dims;
    bool complexA, complexB;
};

class ElementwiseExtremaTest : public OperationsTest, public testing::WithParamInterface<ExtremaCase> {};

TEST_P(ElementwiseExtremaTest, MatchesKernelRule)
{
    const ExtremaCase& c = GetParam();
    // Different seeds keep the operands apart; with equal ones either choice would pass.
    const Host a = sample(c.dims, c.complexA, 14), b = sample(c.dims, c.complexB, 15);
    Gpu ga = upload(a), gb = upload(b);
    std::vector<int> dims = c.dims;
    // The output has to be complex as soon as one operand is, since the chosen element may have an
    // imaginary part.
    Gpu out(createGpuPointer(static_cast<int>(dims.size()), dims.data(), c.complexA || c.complexB));
    const std::size_t before = liveBlocks();
    (c.max ? gpuElemMax : gpuElemMin)(ga.get(), gb.get(), out.get());
    EXPECT_EQ(liveBlocks(), before);
    const Host got = download(out.get());
    // Exact equality is right because the result is one of the two operands copied, with no
    // arithmetic on it.
    for (int k = 0; k < a.size(); ++k) {
        EXPECT_EQ(got.z[k], pick(c.max, a.z[k], c.complexA, b.z[k], c.complexB)) << "element " << k;
    }
    if (c.complexA != c.complexB) {
        // The complex operand goes first either way.
        Gpu swapped(createGpuPointer(static_cast<int>(dims.size()), dims.data(), true));
        (c.max ? gpuElemMax : gpuElemMin)(gb.get(), ga.get(), swapped.get());
        EXPECT_EQ(download(swapped.get()).z, got.z);
    }
}

// All 16 combinations: two operations, two shapes of 12 elements each, and four kinds. Bit 2 of
// kinds makes a complex and bit 1 makes b complex, so kinds = 2 is complex with real.
std::vector<ExtremaCase> extremaCases()
{
    std::vector<ExtremaCase> cases;
    for (bool max : {true, false})
        for (const std::vector<int>& dims : {std::vector<int>{4, 3}, std::vector<int>{2, 2, 3}})
            for (int kinds = 0; kinds < 4; ++kinds) cases.push_back({max, dims, (kinds & 2) != 0, (kinds & 1) != 0});
    return cases;
}

// googletest needs distinct names, so the name covers each field that varies, for example
// Max_Pages_CR for a maximum over three dimensions with a complex a and a real b.
INSTANTIATE_TEST_SUITE_P(AllKinds, ElementwiseExtremaTest, testing::ValuesIn(extremaCases()),
                         [](const testing::TestParamInfo<ExtremaCase>& i) {
                             const ExtremaCase& c = i.param;
                             return std::string(c.max ? "Max_" : "Min_") + (c.dims.size() > 2 ? "Pages_" : "") +
                                    (c.complexA ? "C" : "R") + (c.complexB ? "C" : "R");
                         });

// Both elements have the modulus sum 3. The second call exchanges the operands, so an
// implementation that favours one fixed value cannot pass both checks.
TEST_F(OperationsTest, ComplexTieKeepsFirstOperand)
{
    Gpu a = upload(values({1, 1}, {cplx(1, 2)}, true));
    Gpu b = upload(values({1, 1}, {cplx(-2, 1)}, true));
    Gpu out(createGpuPointer(1, 1, true));
    gpuElemMax(a.get(), b.get(), out.get());
    EXPECT_EQ(download(out.get()).z[0], cplx(1, 2));
    gpuElemMin(b.get(), a.get(), out.get());
    EXPECT_EQ(download(out.get()).z[0], cplx(-2, 1));
}

TEST_F(OperationsTest, ElementwiseExtremaRefuseEmptyOperand)
{
    Gpu empty = upload(sample({2, 2}, false, 16));
    empty->setRows(0);
    Gpu full = upload(sample({2, 2}, false, 17));
    Gpu out = upload(sample({2, 2}, false, 18));
    const int launches = callCount("cudaLaunch");
    // Both functions share one signature, so a single loop covers them. The empty matrix is the
    // second operand, so checking only the first would not be enough.
    for (auto op : {gpuElemMax, gpuElemMin}) {
        try {
            op(full.get(), empty.get(), out.get());
            ADD_FAILURE() << "accepted an empty operand";
        } catch (const GpuError& e) {
            EXPECT_EQ(e.getId(), 999);
        }
    }
    // Unchanged across both refusals: the operand check comes before any kernel launch.
    EXPECT_EQ(callCount("cudaLaunch"), launches);
}

}  // namespace
