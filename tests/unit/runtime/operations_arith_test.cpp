// Arithmetic operations against host computations, for every kind pairing
// and size case; each call must leave exactly its result allocated.
#include <functional>
#include <string>

#include "operations_fixture.hxx"

namespace {

// One value picks the device call in run() and the host formula in expected(). The switches treat
// Mult as their default, so a new enumerator without cases of its own would be named, run and
// computed as a multiplication.
enum class Op { Add, Subtract, DotMult, Mult };

// The name ends up in the test name, so it may hold only letters, digits and underscores, and must
// differ within one table.
struct Shapes {
    const char* name;
    std::vector<int> a, b;
};

struct ArithCase {
    Op op;
    Shapes shapes;
    bool complexA, complexB;
};

const char* opName(Op op)
{
    switch (op) {
    case Op::Add: return "Add";
    case Op::Subtract: return "Subtract";
    case Op::DotMult: return "DotMult";
    default: return "Mult";
    }
}

// The caller owns the returned matrix; the test wraps it in a Gpu at once.
GpuPointer* run(Op op, GpuPointer* a, GpuPointer* b)
{
    switch (op) {
    case Op::Add: return gpuAdd(a, b);
    case Op::Subtract: return gpuSubtract(a, b);
    case Op::DotMult: return gpuDotMult(a, b);
    default: return gpuMult(a, b);
    }
}

// Element k of an operand, its single element repeated when it is a scalar.
cplx element(const Host& h, int k)
{
    return h.size() == 1 ? h.z[0] : h.z[static_cast<std::size_t>(k)];
}

// Builds the result from the host copies alone, so a mistake in a device operation cannot also
// enter the value it is compared with.
Host expected(Op op, const Host& a, const Host& b)
{
    Host c;
    c.complex = a.complex || b.complex;
    // A 1 x 1 operand turns Mult into scaling: {3, 4} times {1, 1} has no matching inner
    // dimensions and must skip the product loop below.
    const bool scalarCase = a.size() == 1 || b.size() == 1;
    if (op == Op::Mult && !scalarCase) {
        c.dims = {a.rows(), b.cols()};
        // Columns form the outer loop because push_back has to fill c.z with the row index running
        // fastest, the storage order of Host.
        for (int j = 0; j < b.cols(); ++j) {
            for (int i = 0; i < a.rows(); ++i) {
                cplx sum = 0.0;
                for (int k = 0; k < a.cols(); ++k) sum += a.at(i, k) * b.at(k, j);
                c.z.push_back(sum);
            }
        }
        return c;
    }
    // The result takes the shape of the operand that is not scalar. For {1, 1} with {2, 2, 3} that
    // is b, giving 12 elements, and element() repeats a's single value for each. DotMult does not
    // widen scalars, so its shape and count come from a.
    c.dims = a.size() == 1 && op != Op::DotMult ? b.dims : a.dims;
    const int n = a.size() == 1 && op != Op::DotMult ? b.size() : a.size();
    for (int k = 0; k < n; ++k) {
        const cplx x = element(a, k), y = element(b, k);
        switch (op) {
        case Op::Add: c.z.push_back(x + y); break;
        case Op::Subtract: c.z.push_back(x - y); break;
        // Serves DotMult and the scalar cases of Mult, which are both element by element here.
        default: c.z.push_back(x * y); break;
        }
    }
    return c;
}

const Shapes addShapes[] = {
    {"BScalar", {3, 4}, {1, 1}},        {"AScalar", {1, 1}, {3, 4}},
    {"ElementWise", {3, 4}, {3, 4}},    {"TwoScalars", {1, 1}, {1, 1}},
    {"Pages", {2, 3, 2}, {2, 3, 2}},    {"ScalarAndPages", {1, 1}, {2, 2, 3}},
};
const Shapes multShapes[] = {
    {"BScalar", {3, 4}, {1, 1}},      {"AScalar", {1, 1}, {3, 4}},      {"Product", {3, 4}, {4, 2}},
    {"TwoScalars", {1, 1}, {1, 1}},   {"RowByColumn", {1, 5}, {5, 1}},  {"ColumnByRow", {4, 1}, {1, 3}},
};
const Shapes dotMultShapes[] = {
    {"ElementWise", {3, 4}, {3, 4}}, {"TwoScalars", {1, 1}, {1, 1}}, {"Pages", {2, 2, 2}, {2, 2, 2}},
};

// Crosses each shape with the four real and complex pairings: 24 cases each for Add, Subtract and
// Mult and 12 for DotMult, 84 in all.
std::vector<ArithCase> allCases()
{
    std::vector<ArithCase> cases;
    auto add = [&cases](Op op, const Shapes* begin, const Shapes* end) {
        for (const Shapes* s = begin; s != end; ++s) {
            // Bit 2 makes a complex and bit 1 makes b complex, so 0 to 3 run through RR, RC, CR
            // and CC.
            for (int kinds = 0; kinds < 4; ++kinds) {
                cases.push_back({op, *s, (kinds & 2) != 0, (kinds & 1) != 0});
            }
        }
    };
    add(Op::Add, std::begin(addShapes), std::end(addShapes));
    add(Op::Subtract, std::begin(addShapes), std::end(addShapes));
    add(Op::Mult, std::begin(multShapes), std::end(multShapes));
    add(Op::DotMult, std::begin(dotMultShapes), std::end(dotMultShapes));
    return cases;
}

// Gives names such as Add_BScalar_RC for a real a and a complex b. The operation has to be part of
// the name because the shape names recur between tables, and GoogleTest requires unique names
// within a suite.
std::string caseName(const testing::TestParamInfo<ArithCase>& info)
{
    const ArithCase& c = info.param;
    return std::string(opName(c.op)) + "_" + c.shapes.name + "_" + (c.complexA ? "C" : "R") +
           (c.complexB ? "C" : "R");
}

class ArithmeticTest : public OperationsTest, public testing::WithParamInterface<ArithCase> {};

TEST_P(ArithmeticTest, MatchesHostAndLeavesOnlyTheResult)
{
    const ArithCase& c = GetParam();
    const Host a = sample(c.shapes.a, c.complexA, 1);
    const Host b = sample(c.shapes.b, c.complexB, 2);
    Gpu ga = upload(a), gb = upload(b);
    // Counted after both uploads, so that the difference seen later belongs to the operation
    // alone.
    const std::size_t operands = liveBlocks();

    Gpu result(run(c.op, ga.get(), gb.get()));
    // Fatal, because the lines below download from this pointer.
    ASSERT_NE(result, nullptr);
    // One block more means that the result is there and that temporaries, such as a widened real
    // operand, are already released.
    EXPECT_EQ(liveBlocks(), operands + 1);

    const Host want = expected(c.op, a, b);
    const Host got = download(result.get());
    EXPECT_EQ(got.dims, want.dims);
    EXPECT_EQ(got.complex, want.complex);
    // Exact comparison without a tolerance, so the order in which expected() sums a product can
    // matter.
    EXPECT_EQ(got.z, want.z);
    // Operands are only read.
    EXPECT_EQ(download(ga.get()).z, a.z);
    EXPECT_EQ(download(gb.get()).z, b.z);
    // Released by hand, since the result would otherwise live until the end of the scope and still
    // be counted below.
    result.reset();
    EXPECT_EQ(liveBlocks(), operands);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ArithmeticTest, testing::ValuesIn(allCases()), caseName);

// Subtraction with the scalar on the left cannot simply swap its operands: 2 - {1, 5, 0.5+i} is
// {1, -3, 1.5-i}, while the reverse would have each sign flipped.
TEST_F(OperationsTest, ScalarMinusMatrixIsNotReversed)
{
    Gpu two = upload(values({1, 1}, {2.0}, false));
    Gpu m = upload(values({1, 3}, {1.0, 5.0, cplx(0.5, 1.0)}, true));
    Gpu d(gpuSubtract(two.get(), m.get()));
    EXPECT_EQ(download(d.get()).z, (std::vector<cplx>{1.0, -3.0, cplx(1.5, -1.0)}));
}

TEST_F(OperationsTest, RealScalarPlusComplexKeepsImaginaryParts)
{
    Gpu s = upload(values({1, 1}, {0.5}, false));
    Gpu m = upload(values({2, 1}, {cplx(1, 2), cplx(-1, -3)}, true));
    Gpu r(gpuAdd(s.get(), m.get()));
    const Host h = download(r.get());
    EXPECT_TRUE(h.complex);
    EXPECT_EQ(h.z, (std::vector<cplx>{cplx(1.5, 2), cplx(-0.5, -3)}));
}

// --- transpose and Kronecker ----------------------------------------------

struct TransposeCase {
    const char* name;
    Host in;
};

class TransposeTest : public OperationsTest, public testing::WithParamInterface<TransposeCase> {};

// Rows and columns swap and complex elements are conjugated. The 1 x 1 case isolates the second
// rule: nothing moves, yet 1+2i must become 1-2i.
TEST_P(TransposeTest, ConjugateTransposeOfHost)
{
    const Host& in = GetParam().in;
    Gpu g = upload(in);
    Gpu t(gpuTranspose(g.get()));
    const Host h = download(t.get());
    EXPECT_EQ(h.dims, (std::vector<int>{in.cols(), in.rows()}));
    EXPECT_EQ(h.complex, in.complex);
    for (int r = 0; r < in.rows(); ++r) {
        for (int c = 0; c < in.cols(); ++c) EXPECT_EQ(h.at(c, r), std::conj(in.at(r, c)));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TransposeTest,
                         testing::Values(TransposeCase{"Real2x3", sample({2, 3}, false, 3)},
                                         TransposeCase{"Complex2x3", sample({2, 3}, true, 4)},
                                         TransposeCase{"Complex1x1", values({1, 1}, {cplx(1, 2)}, true)},
                                         TransposeCase{"Column", sample({5, 1}, false, 5)}),
                         [](const testing::TestParamInfo<TransposeCase>& i) { return i.param.name; });

class KroneckerTest : public OperationsTest, public testing::WithParamInterface<int> {};

TEST_P(KroneckerTest, TwoByThreeByFourByFive)
{
    // The parameter is a pair of bits, as in allCases(): 2 for a complex a, 1 for a complex b.
    const bool complexA = (GetParam() & 2) != 0, complexB = (GetParam() & 1) != 0;
    const Host a = sample({2, 3}, complexA, 6), b = sample({4, 5}, complexB, 7);
    Gpu ga = upload(a), gb = upload(b);
    Gpu k(gpuKronecker(ga.get(), gb.get()));
    const Host h = download(k.get());
    // Fatal, as the loops index up to row 7 and column 14 of the result.
    ASSERT_EQ(h.dims, (std::vector<int>{8, 15}));
    EXPECT_EQ(h.complex, complexA || complexB);
    // Each element of a scales a whole copy of b, and the copy for (ra, ca) starts at row ra * 4,
    // column ca * 5. With ra = 1, ca = 2, rb = 2, cb = 3 the product stands at row 6, column 13.
    for (int ra = 0; ra < 2; ++ra)
        for (int ca = 0; ca < 3; ++ca)
            for (int rb = 0; rb < 4; ++rb)
                for (int cb = 0; cb < 5; ++cb)
                    EXPECT_EQ(h.at(ra * 4 + rb, ca * 5 + cb), a.at(ra, ca) * b.at(rb, cb));
}

INSTANTIATE_TEST_SUITE_P(AllKinds, KroneckerTest, testing::Values(0, 1, 2, 3));

// --- operands without elements --------------------------------------------

using Binary = std::function<void(GpuPointer*, GpuPointer*)>;

struct EmptyCase {
    const char* name;
    Binary call;
};

class EmptyOperandTest : public OperationsTest, public testing::WithParamInterface<EmptyCase> {};

// A 2 x 3 matrix reshaped to 0 x 3: no elements, but a live buffer that an
// operation reading it would not trip over.
TEST_P(EmptyOperandTest, RefusedBeforeAnyDeviceWork)
{
    Gpu empty = upload(sample({2, 3}, false, 8));
    // Only the row count changes; the buffer from the upload stays allocated and is part of the
    // count taken below.
    empty->setRows(0);
    ASSERT_EQ(empty->getSize(), 0);
    Gpu full = upload(sample({2, 3}, true, 9));
    const std::size_t before = liveBlocks();
    // Counters are read after the uploads, whose own device calls must not be mistaken for work of
    // the refused operation.
    const int launches = simdevice::test::callCount("cudaLaunch");
    const int copies = simdevice::test::callCount("cublasZcopy") + simdevice::test::callCount("cublasDcopy");
    // Both orders are tried, as a check on the first operand alone would let the second through.
    for (int order = 0; order < 2; ++order) {
        try {
            if (order == 0) {
                GetParam().call(empty.get(), full.get());
            } else {
                GetParam().call(full.get(), empty.get());
            }
            ADD_FAILURE() << "accepted an empty operand, order " << order;
        } catch (const GpuError& e) {
            EXPECT_EQ(e.getId(), 999);
            EXPECT_NE(std::string(e.what()).find("without elements"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(liveBlocks(), before);
    EXPECT_EQ(simdevice::test::callCount("cudaLaunch"), launches);
    EXPECT_EQ(simdevice::test::callCount("cublasZcopy") + simdevice::test::callCount("cublasDcopy"), copies);
}

// Holds the result in a Gpu that frees it on return, so an operation that wrongly accepts the
// operand fails on the missing exception and not also on a leaked block.
Binary keep(GpuPointer* (*op)(GpuPointer*, GpuPointer*))
{
    return [op](GpuPointer* a, GpuPointer* b) { Gpu r(op(a, b)); };
}

INSTANTIATE_TEST_SUITE_P(
    TwoOperandOperations, EmptyOperandTest,
    testing::Values(EmptyCase{"Add", keep(gpuAdd)}, EmptyCase{"Subtract", keep(gpuSubtract)},
                    EmptyCase{"Mult", keep(gpuMult)}, EmptyCase{"DotMult", keep(gpuDotMult)},
                    EmptyCase{"Kronecker", keep(gpuKronecker)}),
    [](const testing::TestParamInfo<EmptyCase>& i) { return i.param.name; });

}  // namespace
