// Results of the arithmetic and reduction gateways, with host and GPU
// arguments mixed; the copies of host arguments are gone after each call.
#include <cmath>
#include <limits>

#include "arith_fixture.hxx"
#include "gateways.hxx"

namespace {

using simdevice::test::callCount;

// 1, 2, ..., rows * cols in column-major order.
types::Double* counting(int rows, int cols)
{
    // Element k holds k + 1, so counting(2, 3) is the matrix [1 3 5; 2 4 6].
    std::vector<double> re;
    for (int k = 0; k < rows * cols; ++k) re.push_back(k + 1);
    return host({rows, cols}, re);
}

std::vector<cplx> reals(std::initializer_list<double> list)
{
    return std::vector<cplx>(list.begin(), list.end());
}

// The complex flag is compared separately because elements() fills in zero imaginary parts for a
// real matrix, so the values alone would not show the difference.
struct Expected {
    std::vector<int> dims;
    bool complex;
    std::vector<cplx> z;
};

void expectGpu(const Call& call, const Expected& want)
{
    ASSERT_EQ(call.result, types::Function::OK) << std::string(call.message.begin(), call.message.end());
    ASSERT_EQ(call.outputs.size(), 1u);
    auto* g = dynamic_cast<GpuPointer*>(call.outputs[0].get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::vector<int>(g->getDimsArray(), g->getDimsArray() + g->getDims()), want.dims);
    EXPECT_EQ(g->isGpuComplex(), want.complex);
    // The comparison is exact, which works because the expected values are small whole numbers and
    // halves that a double holds without rounding. NaN would fail here, as it is unequal to
    // itself.
    EXPECT_EQ(elements(g), want.z);
}

TEST_F(ArithGatewayTest, HostScalarPlusGpuMatrix)
{
    const Inputs inputs{new types::Double(10.0), device(counting(3, 4))};
    const Call call = callGateway(orvane_gpuAdd, inputs, 1);
    expectGpu(call, {{3, 4}, false, reals({11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22})});
    // The GPU argument and the result; the copy of the host scalar is gone.
    EXPECT_EQ(liveBlocks(), 2u);
}

TEST_F(ArithGatewayTest, TwoMinusGpuMatrix)
{
    // The third element is 2 - (0.5 + 1i) = 1.5 - 1i, so the scalar on the left must also negate
    // the imaginary part.
    const Inputs inputs{new types::Double(2.0), device(host({1, 3}, {1, 5, 0.5}, {0, 0, 1}))};
    const Call call = callGateway(orvane_gpuSubtract, inputs, 1);
    expectGpu(call, {{1, 3}, true, {1.0, -3.0, cplx(1.5, -1)}});
}

TEST_F(ArithGatewayTest, ProductOfHostMatrices)
{
    // The first result column is 1*1 + 3*2 + 5*3 = 22 and 2*1 + 4*2 + 6*3 = 28.
    const Inputs inputs{counting(2, 3), counting(3, 2)};
    const Call call = callGateway(orvane_gpuMult, inputs, 1);
    // [1 3 5; 2 4 6] * [1 4; 2 5; 3 6]
    expectGpu(call, {{2, 2}, false, reals({22, 28, 49, 64})});
    // Both operands came from the host, so the one block left is the result, which call still
    // holds.
    EXPECT_EQ(liveBlocks(), 1u);
}

TEST_F(ArithGatewayTest, ScalarTimesAnyMatrix)
{
    // The inner dimensions 3 and 1 differ; a 1 x 1 operand is exempt from that rule.
    const Inputs inputs{counting(2, 3), new types::Double(0.5)};
    const Call call = callGateway(orvane_gpuMult, inputs, 1);
    expectGpu(call, {{2, 3}, false, reals({0.5, 1, 1.5, 2, 2.5, 3})});
}

TEST_F(ArithGatewayTest, ScalarScalesEveryPageOfAnArray)
{
    const Inputs inputs{new types::Double(2.0), host({1, 2, 2}, {1, 2, 3, 4})};
    const Call call = callGateway(orvane_gpuMult, inputs, 1);
    expectGpu(call, {{1, 2, 2}, false, reals({2, 4, 6, 8})});
}

TEST_F(ArithGatewayTest, DotMultWithScalarGoesThroughProduct)
{
    const Inputs inputs{new types::Double(0.0, 2.0), device(counting(2, 2))};
    // The counts are read before the call and compared afterwards, so earlier kernel calls do not
    // matter.
    const int kernels = callCount("dotmultZD_kernel") + callCount("dotmult_kernel");
    const Call call = callGateway(orvane_gpuDotMult, inputs, 1);
    expectGpu(call, {{2, 2}, true, {cplx(0, 2), cplx(0, 4), cplx(0, 6), cplx(0, 8)}});
    EXPECT_EQ(callCount("dotmultZD_kernel") + callCount("dotmult_kernel"), kernels);
}

TEST_F(ArithGatewayTest, DotMultByAZeroScalarKeepsNaNAndInf)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Covers a real and a complex zero on either side. Returning zeros at once for a zero scalar
    // would lose the NaN that 0 * Inf and 0 * NaN must give.
    for (bool complexZero : {false, true}) {
        for (bool zeroFirst : {false, true}) {
            auto* zero = complexZero ? new types::Double(0.0, 0.0) : new types::Double(0.0);
            auto* m = host({1, 3}, {inf, nan, 1.0});
            const Inputs inputs = zeroFirst ? Inputs{zero, m} : Inputs{m, zero};
            const Call call = callGateway(orvane_gpuDotMult, inputs, 1);
            ASSERT_EQ(call.outputs.size(), 1u);
            const std::vector<cplx> z = elements(call.outputs[0].get());
            ASSERT_EQ(z.size(), 3u);
            EXPECT_TRUE(std::isnan(z[0].real()) && std::isnan(z[1].real()))
                << "0 * Inf and 0 * NaN, complex " << complexZero << ", zero first " << zeroFirst;
            EXPECT_EQ(z[2].real(), 0.0);
        }
    }
}

TEST_F(ArithGatewayTest, DotMultElementWise)
{
    // The last element is 4 * (2 - 1i) = 8 - 4i.
    const Inputs inputs{counting(2, 2), host({2, 2}, {1, 1, 2, 2}, {1, 0, 0, -1})};
    const Call call = callGateway(orvane_gpuDotMult, inputs, 1);
    expectGpu(call, {{2, 2}, true, {cplx(1, 1), cplx(2, 0), cplx(6, 0), cplx(8, -4)}});
}

TEST_F(ArithGatewayTest, KroneckerAndTranspose)
{
    // The product is [1 10 100; 2 20 200], listed column by column.
    const Inputs kron{host({2, 1}, {1, 2}), host({1, 3}, {1, 10, 100})};
    expectGpu(callGateway(orvane_gpuKronecker, kron, 1), {{2, 3}, false, reals({1, 2, 10, 20, 100, 200})});
    // The transpose also conjugates: 1 + 3i becomes 1 - 3i.
    const Inputs tr{host({2, 1}, {1, 2}, {3, -4})};
    expectGpu(callGateway(orvane_gpuTranspose, tr, 1), {{1, 2}, true, {cplx(1, -3), cplx(2, 4)}});
}

TEST_F(ArithGatewayTest, ElementWiseExtremaAreGpuMatrices)
{
    // The same inputs serve both calls, so gpuMax must leave them unchanged.
    const Inputs inputs{host({1, 3}, {1, -5, 3}), device(host({1, 3}, {2, -6, 3}))};
    expectGpu(callGateway(orvane_gpuMax, inputs, 1), {{1, 3}, false, reals({2, -5, 3})});
    expectGpu(callGateway(orvane_gpuMin, inputs, 1), {{1, 3}, false, reals({1, -6, 3})});
    const Inputs pages{host({1, 2, 2}, {1, 9, 3, -4}), host({1, 2, 2}, {2, 8, 3, -5})};
    expectGpu(callGateway(orvane_gpuMax, pages, 1), {{1, 2, 2}, false, reals({2, 9, 3, -4})});
}

// --- host scalars ------------------------------------------------------------

struct ScalarCase {
    const char* label;
    types::Function::GW_FUNC gateway;
    bool complexInput;
    bool complexResult;
    // Complex extrema compare |re| + |im|, here 3, 4 and 4. The maximum is a tie that the earlier
    // element, 0-4i, wins. The minimum is 3, although the true modulus of 2+2i is smaller, about
    // 2.83.
    cplx value;
};

// Input: [3, 0-4i, 2+2i] (complex) or [3, -4, 2] (real).
const ScalarCase scalarCases[] = {
    {"SumReal", orvane_gpuSum, false, false, 1.0},
    {"SumComplex", orvane_gpuSum, true, true, cplx(5, -2)},
    {"MaxReal", orvane_gpuMax, false, false, 3.0},
    {"MaxComplexByModulusSum", orvane_gpuMax, true, true, cplx(0, -4)},
    {"MinReal", orvane_gpuMin, false, false, -4.0},
    {"MinComplexByModulusSum", orvane_gpuMin, true, true, cplx(3, 0)},
    {"NormComplexIsReal", orvane_gpuNorm, true, false, std::sqrt(33.0)},
    {"NormReal", orvane_gpuNorm, false, false, std::sqrt(29.0)},
};

class ScalarResultTest : public ArithGatewayTest, public testing::WithParamInterface<ScalarCase> {};

TEST_P(ScalarResultTest, KindAndValue)
{
    const ScalarCase& c = GetParam();
    const Inputs inputs{c.complexInput ? host({1, 3}, {3, 0, 2}, {0, -4, 2}) : host({1, 3}, {3, -4, 2})};
    const Call call = callGateway(c.gateway, inputs, 1);
    ASSERT_EQ(call.result, types::Function::OK);
    ASSERT_EQ(call.outputs.size(), 1u);
    // Reductions return a host Double, unlike the element-wise extrema above.
    auto* d = dynamic_cast<types::Double*>(call.outputs[0].get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getSize(), 1);
    EXPECT_EQ(d->isComplex(), c.complexResult);
    // The tolerance leaves room for rounding in the square roots of the norms.
    EXPECT_NEAR(d->get(0), c.value.real(), 1e-14);
    if (c.complexResult) {
        EXPECT_EQ(d->getImg(0), c.value.imag());
    }
    // Input and result are both host values, so no block may remain.
    EXPECT_EQ(liveBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Reductions, ScalarResultTest, testing::ValuesIn(scalarCases),
                         [](const testing::TestParamInfo<ScalarCase>& i) { return i.param.label; });

}  // namespace
