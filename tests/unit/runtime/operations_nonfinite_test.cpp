// NaN and Inf through every scalar-factor path of the product: a zero factor
// must give NaN for NaN and Inf elements (0 * Inf is NaN), never a zero fill.
// gpuDotMult with a one-element operand goes through gpuMult (its gateway
// routes it there), so these paths cover it as well.
#include <cmath>
#include <limits>
#include <string>

#include "operations_fixture.hxx"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The products the device forms: the textbook complex product, a real operand
// meeting a complex one taken as (x, 0) when the factor is complex, and both
// parts scaled when the factor is real.
cplx product(cplx s, bool complexS, cplx x, bool complexX)
{
    if (!complexS) return cplx(s.real() * x.real(), s.real() * x.imag());
    if (!complexX) x = cplx(x.real(), 0.0);
    return cplx(s.real() * x.real() - s.imag() * x.imag(), s.real() * x.imag() + s.imag() * x.real());
}

bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

struct FactorCase {
    const char* name;
    cplx factor;
    bool complexFactor;
    bool complexMatrix;
    bool factorFirst;
    bool oneElement;  // the matrix operand is 1 x 1 too
};

std::vector<FactorCase> factorCases()
{
    struct Factor {
        const char* name;
        cplx value;
        bool complex;
    };
    const Factor factors[] = {
        {"Zero", 0.0, false},
        {"MinusHalf", -0.5, false},
        {"ComplexZero", cplx(0.0, 0.0), true},
        {"Imaginary", cplx(0.0, 2.0), true},
        {"RealPartOnly", cplx(1.5, 0.0), true},
        {"General", cplx(1.0, -1.0), true},
    };
    std::vector<FactorCase> cases;
    for (const Factor& f : factors) {
        for (int variant = 0; variant < 8; ++variant) {
            cases.push_back({f.name, f.value, f.complex, (variant & 1) != 0, (variant & 2) != 0, (variant & 4) != 0});
        }
    }
    return cases;
}

std::string factorName(const testing::TestParamInfo<FactorCase>& info)
{
    const FactorCase& c = info.param;
    return std::string(c.name) + (c.complexMatrix ? "_Complex" : "_Real") + (c.factorFirst ? "_FactorFirst" : "_FactorSecond") +
           (c.oneElement ? "_OneByOne" : "_Matrix");
}

class ScalarFactorNonFiniteTest : public OperationsTest, public testing::WithParamInterface<FactorCase> {};

TEST_P(ScalarFactorNonFiniteTest, EveryElementIsMultiplied)
{
    const FactorCase& c = GetParam();
    // Two complex 1 x 1 operands go through zgemm, whose alpha (1, 0) is itself
    // a complex product: an infinite part would turn the other part into NaN
    // there, so that case carries a NaN instead.
    const Host matrix = c.oneElement ? values({1, 1}, {c.complexMatrix ? cplx(nan, 1.0) : cplx(inf)}, c.complexMatrix)
                        : c.complexMatrix
                            ? values({2, 3}, {cplx(inf, 1.0), cplx(nan, 0.0), cplx(1.0, inf), cplx(2.0, -3.0),
                                              cplx(-inf, -inf), cplx(0.0, nan)},
                                     true)
                            : values({2, 3}, {inf, nan, 1.0, -inf, 0.0, -2.5}, false);
    const Host factor = values({1, 1}, {c.factor}, c.complexFactor);
    Gpu gm = upload(matrix), gs = upload(factor);
    Gpu result(c.factorFirst ? gpuMult(gs.get(), gm.get()) : gpuMult(gm.get(), gs.get()));
    ASSERT_NE(result, nullptr);
    const Host got = download(result.get());
    EXPECT_EQ(got.dims, matrix.dims);
    ASSERT_EQ(got.z.size(), matrix.z.size());
    for (std::size_t k = 0; k < matrix.z.size(); ++k) {
        const cplx want = product(c.factor, c.complexFactor, matrix.z[k], c.complexMatrix);
        EXPECT_TRUE(same(got.z[k].real(), want.real()) && same(got.z[k].imag(), want.imag()))
            << "element " << k << ": got " << got.z[k] << ", want " << want;
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, ScalarFactorNonFiniteTest, testing::ValuesIn(factorCases()), factorName);

// The headline case, spelled out.
TEST_F(OperationsTest, ZeroTimesInfAndNaNIsNaN)
{
    Gpu zero = upload(values({1, 1}, {0.0}, false));
    Gpu m = upload(values({1, 3}, {inf, nan, 1.0}, false));
    Gpu r(gpuMult(zero.get(), m.get()));
    const Host h = download(r.get());
    ASSERT_EQ(h.z.size(), 3u);
    EXPECT_TRUE(std::isnan(h.z[0].real()));
    EXPECT_TRUE(std::isnan(h.z[1].real()));
    EXPECT_EQ(h.z[2].real(), 0.0);
}

}  // namespace
