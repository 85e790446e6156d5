// Indexed extraction and insertion of GPU matrices with interpreter index
// values: shapes and elements read, elements written, refusals, the user's
// index values left alone, and failures of every kind of device call.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "checkGpuStatus.hxx"
#include "operations_fixture.hxx"
#include "orvane_host.hxx"

namespace {

using Owned = std::unique_ptr<types::InternalType>;

// An index list holding its values.
struct Args {
    // Deletes the added values together with this object; list carries the bare pointers in
    // argument order, and a borrowed value appears there alone.
    std::vector<Owned> owned;
    types::typed_list list;

    Args& add(types::InternalType* v)
    {
        owned.emplace_back(v);
        list.push_back(v);
        return *this;
    }
    // A value the caller keeps (a GPU matrix).
    Args& borrow(types::InternalType* v)
    {
        list.push_back(v);
        return *this;
    }
};

// Both vectors are column-major and need rows * cols entries. An empty im makes a real matrix;
// otherwise the result is complex even if all imaginary parts are 0.
types::Double* hostMatrix(int rows, int cols, std::vector<double> re, std::vector<double> im = {})
{
    auto* d = new types::Double(rows, cols, !im.empty());
    for (int k = 0; k < rows * cols; ++k) {
        d->get()[k] = re[static_cast<std::size_t>(k)];
        if (!im.empty()) d->getImg()[k] = im[static_cast<std::size_t>(k)];
    }
    return d;
}

types::Double* num(double v)
{
    return new types::Double(v);
}

types::Double* rowOf(std::vector<double> v)
{
    return hostMatrix(1, static_cast<int>(v.size()), v);
}

types::Double* columnOf(std::vector<double> v)
{
    return hostMatrix(static_cast<int>(v.size()), 1, v);
}

types::Colon* colon()
{
    return new types::Colon();
}

// $ + c
types::Polynom* dollar(double c = 0.0)
{
    // Coefficients go up in powers, {c, 1} being c + 1 * $. On the 3 x 4 value dollar(-1) as a
    // single index is 12 - 1 = 11; as a row index $ stands for 3.
    return new types::Polynom(L"$", std::vector<double>{c, 1.0});
}

// 3 x 4 value whose element k (1-based, column-major) is k, so that every
// element read names its own position.
Host positionsValue(bool complex = false)
{
    std::vector<cplx> z;
    // The complex variant gives element k the value (k, -k), so a result can be checked for lost
    // or misplaced imaginary parts by comparing each one with its own real part.
    for (int k = 1; k <= 12; ++k) z.emplace_back(k, complex ? -k : 0.0);
    return values({3, 4}, z, complex);
}

std::vector<double> realParts(const Host& h)
{
    std::vector<double> re;
    for (const cplx& v : h.z) re.push_back(v.real());
    return re;
}

// Turns the outcome of a call into one string to compare. Other exception types pass through and
// fail the test; "(no error)" differs from the messages expected here, so a call that wrongly
// succeeds is noticed too.
std::string internalErrorText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ast::InternalError& e) {
        return e.what();
    }
    return "(no error)";
}

class IndexTest : public OperationsTest {};

struct ReadCase {
    // Also the suffix of the generated test name, so it has to be unique within its table and made
    // of letters, digits or underscores.
    const char* name;
    std::function<void(Args&)> indices;
    std::vector<int> dims;
    std::vector<double> elements;  // positions in the 3 x 4 value
};

// Position of (r, c) is r + 3 * (c - 1). Block takes rows 1, 3 and columns 2, 4: 1 + 3 = 4, 3 + 3
// = 6, 1 + 9 = 10, 3 + 9 = 12, the rows running fastest. TwiceLastIsEvaluated is -18 + 2 * 12 = 6.
// FractionalColumn must give 1 + 3 * (2 - 1) = 4; truncating after combining would give 1 + 3 *
// 1.9 = 6.7, position 6. A list as single index yields a column, whatever the shape of the list.
const ReadCase readCases[] = {
    {"Element", [](Args& a) { a.add(num(2)).add(num(3)); }, {1, 1}, {8}},
    {"Block", [](Args& a) { a.add(rowOf({1, 3})).add(rowOf({2, 4})); }, {2, 2}, {4, 6, 10, 12}},
    {"Column", [](Args& a) { a.add(colon()).add(num(2)); }, {3, 1}, {4, 5, 6}},
    {"Row", [](Args& a) { a.add(num(2)).add(colon()); }, {1, 4}, {2, 5, 8, 11}},
    {"AllAsColumn", [](Args& a) { a.add(colon()); }, {12, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    {"AllAsCopy", [](Args& a) { a.add(colon()).add(colon()); }, {3, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    {"LastLast", [](Args& a) { a.add(dollar()).add(dollar()); }, {1, 1}, {12}},
    {"LastMinusOne", [](Args& a) { a.add(dollar(-1)); }, {1, 1}, {11}},
    {"LastRowSecondColumn", [](Args& a) { a.add(dollar()).add(num(2)); }, {1, 1}, {6}},
    {"TwiceLastIsEvaluated", [](Args& a) { a.add(new types::Polynom(L"$", std::vector<double>{-18, 2})); }, {1, 1}, {6}},
    {"RowOfPositions", [](Args& a) { a.add(rowOf({2, 5, 7})); }, {3, 1}, {2, 5, 7}},
    {"ColumnOfPositions", [](Args& a) { a.add(columnOf({2, 5, 7})); }, {3, 1}, {2, 5, 7}},
    {"MatrixOfPositions", [](Args& a) { a.add(hostMatrix(2, 2, {1, 2, 12, 3})); }, {4, 1}, {1, 2, 12, 3}},
    {"FractionTruncated", [](Args& a) { a.add(num(2.9)); }, {1, 1}, {2}},
    // Each index is truncated before the two are combined.
    {"FractionalColumn", [](Args& a) { a.add(num(1)).add(num(2.9)); }, {1, 1}, {4}},
    {"FractionalRow", [](Args& a) { a.add(num(2.9)).add(num(4)); }, {1, 1}, {11}},
    {"FractionalColumns", [](Args& a) { a.add(rowOf({1, 2})).add(rowOf({2.9, 4})); }, {2, 2}, {4, 5, 10, 11}},
    {"FractionalRows", [](Args& a) { a.add(rowOf({2.5, 1})).add(num(2)); }, {2, 1}, {5, 4}},
    {"FractionalLast", [](Args& a) { a.add(dollar(-0.5)); }, {1, 1}, {11}},
    {"FractionalLastRow", [](Args& a) { a.add(dollar(-0.5)).add(num(2)); }, {1, 1}, {5}},
    // Whole positions of any shape are taken in column-major order.
    {"ShapedIndices", [](Args& a) { a.add(hostMatrix(2, 2, {1, 3, 2, 1})).add(columnOf({4, 2})); }, {4, 2},
     {10, 12, 11, 10, 4, 6, 5, 4}},
    {"RepeatedPositions", [](Args& a) { a.add(rowOf({3, 3})).add(rowOf({1, 4, 1})); }, {2, 3}, {3, 3, 12, 12, 3, 3}},
};

class ReadTest : public IndexTest, public testing::WithParamInterface<ReadCase> {};

// Runs each case on a real and a complex value. The block count is taken after the upload and
// compared after the result is gone, so a surplus would be a temporary left by the extraction.
TEST_P(ReadTest, ShapeAndElements)
{
    const ReadCase& c = GetParam();
    for (bool complex : {false, true}) {
        Gpu a = upload(positionsValue(complex));
        const std::size_t before = liveBlocks();
        Args args;
        c.indices(args);
        Gpu r(dynamic_cast<GpuPointer*>(a->extract(&args.list)));
        ASSERT_TRUE(r) << (complex ? "complex" : "real");
        const Host got = download(r.get());
        EXPECT_EQ(got.dims, c.dims);
        EXPECT_EQ(got.complex, complex);
        EXPECT_EQ(realParts(got), c.elements);
        if (complex) {
            for (const cplx& v : got.z) EXPECT_EQ(v.imag(), -v.real());
        }
        EXPECT_EQ(download(a.get()).z, positionsValue(complex).z);
        r.reset();
        EXPECT_EQ(liveBlocks(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(On3x4, ReadTest, testing::ValuesIn(readCases),
                         [](const testing::TestParamInfo<ReadCase>& i) { return i.param.name; });

// null: the operation answers null (the type does not take these indices).
struct RefusalCase {
    const char* name;
    std::function<void(Args&)> indices;
    // With a text, the extraction must throw exactly that; null stands for a null return. The two
    // operations have separate fields because they differ: for a position of 0 the extraction
    // answers null while the insertion throws.
    const char* readError;
    const char* writeError;
};

const char* const invalid = "Invalid index.\n";
// Comparisons with NaN are false, so a largest or smallest value found by comparing can skip it,
// which is what the cases with NaN first, last and beside 1e300 exercise.
const double nan = std::nan("");
const char* const noIndex = "Invalid index: one or two indices expected.\n";

// Reading tells two groups apart. Positions above the size or below 0 throw, even -0.5, which
// would truncate to 0. Positions from 0 up to but not including 1 make the extraction answer null,
// as does NaN. BeyondColumnsInList has both, row 0 and column 5 of 4, and the error wins.
// BeyondLast is 12 + 1 = 13. Writing throws for all of these and keeps null for three indices and
// for host values of the wrong kind.
const RefusalCase refusalCases[] = {
    {"BeyondSize", [](Args& a) { a.add(num(13)); }, invalid, invalid},
    {"BeyondRows", [](Args& a) { a.add(num(4)).add(num(1)); }, invalid, invalid},
    {"BeyondColumns", [](Args& a) { a.add(num(1)).add(num(5)); }, invalid, invalid},
    {"BeyondLast", [](Args& a) { a.add(dollar(1)); }, invalid, invalid},
    {"Negative", [](Args& a) { a.add(num(-1)); }, invalid, invalid},
    {"NegativeFraction", [](Args& a) { a.add(rowOf({1, -0.5})); }, invalid, invalid},
    // Positions the kernels refuse.
    {"Zero", [](Args& a) { a.add(num(0)); }, nullptr, invalid},
    {"Half", [](Args& a) { a.add(rowOf({1, 0.5})); }, nullptr, invalid},
    // Not L = 0 + 3 * (2 - 1), which would be element (3, 1).
    {"ZeroRowOfSecondColumn", [](Args& a) { a.add(num(0)).add(num(2)); }, nullptr, invalid},
    {"ZeroColumn", [](Args& a) { a.add(num(1)).add(num(0.5)); }, nullptr, invalid},
    {"ZeroInRowList", [](Args& a) { a.add(rowOf({1, 0})).add(num(2)); }, nullptr, invalid},
    {"HalfInColumnList", [](Args& a) { a.add(colon()).add(rowOf({1, 0.5})); }, nullptr, invalid},
    {"BeyondColumnsInList", [](Args& a) { a.add(num(0)).add(rowOf({1, 5})); }, invalid, invalid},
    // Not a number: refused like 0, and nothing written before the refusal,
    // wherever it hides from the extremes.
    {"NaN", [](Args& a) { a.add(num(nan)); }, nullptr, invalid},
    {"NaNAfterPosition", [](Args& a) { a.add(rowOf({1, nan})); }, nullptr, invalid},
    {"NaNBeforePosition", [](Args& a) { a.add(rowOf({nan, 1})); }, nullptr, invalid},
    {"NaNHidingBeyond", [](Args& a) { a.add(rowOf({nan, 1e300})); }, nullptr, invalid},
    {"NaNInRows", [](Args& a) { a.add(rowOf({1, nan})).add(num(1)); }, nullptr, invalid},
    {"NaNInColumns", [](Args& a) { a.add(colon()).add(rowOf({nan, 2})); }, nullptr, invalid},
    {"ThreeIndices", [](Args& a) { a.add(num(1)).add(num(2)).add(num(3)); }, nullptr, nullptr},
    {"NoIndex", [](Args&) {}, noIndex, noIndex},
    {"EmptyHostIndex", [](Args& a) { a.add(new types::Double(0, 0)); }, nullptr, nullptr},
    {"ComplexHostIndex", [](Args& a) { a.add(new types::Double(1.0, 1.0)); }, nullptr, nullptr},
    {"StringIndex", [](Args& a) { a.add(new types::String("x")); }, nullptr, nullptr},
    {"BooleanIndex", [](Args& a) { a.add(num(1)).add(new types::Bool(1)); }, nullptr, nullptr},
};

class RefusalTest : public IndexTest, public testing::WithParamInterface<RefusalCase> {};

// Both operations run on the same value in turn. Neither may leave a block behind, and the final
// download shows that a refused insertion wrote nothing, also where part of its positions were
// valid, as in {1, 0}.
TEST_P(RefusalTest, ErrorOrNullAndNothingLeft)
{
    const RefusalCase& c = GetParam();
    Gpu a = upload(positionsValue());
    const std::size_t before = liveBlocks();
    Args args;
    c.indices(args);
    if (c.readError != nullptr) {
        EXPECT_EQ(internalErrorText([&] { Owned r(a->extract(&args.list)); }), c.readError);
    } else {
        EXPECT_EQ(a->extract(&args.list), nullptr);
    }
    EXPECT_EQ(liveBlocks(), before);

    Owned seven(num(7));
    if (c.writeError != nullptr) {
        EXPECT_EQ(internalErrorText([&] { a->insert(&args.list, seven.get()); }), c.writeError);
    } else {
        EXPECT_EQ(a->insert(&args.list, seven.get()), nullptr);
    }
    EXPECT_EQ(liveBlocks(), before);
    EXPECT_EQ(download(a.get()).z, positionsValue().z);
}

INSTANTIATE_TEST_SUITE_P(On3x4, RefusalTest, testing::ValuesIn(refusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& i) { return i.param.name; });

// Columns longer than the table of positions that ':' is usually taken from.
TEST_F(IndexTest, ColonBeyondTheTableOfPositions)
{
    const int rows = 70000;
    std::vector<cplx> z;
    for (int k = 1; k <= 2 * rows; ++k) z.emplace_back(k, 0.0);
    Gpu a = upload(values({rows, 2}, z, false));

    Args second;
    second.add(colon()).add(num(2));
    Gpu column(dynamic_cast<GpuPointer*>(a->extract(&second.list)));
    ASSERT_TRUE(column);
    EXPECT_EQ(download(column.get()).z, std::vector<cplx>(z.begin() + rows, z.end()));

    Args first;
    first.add(colon()).add(num(1));
    Owned zero(num(0));
    EXPECT_EQ(a->insert(&first.list, zero.get()), a.get());
    std::vector<cplx> written = z;
    std::fill(written.begin(), written.begin() + rows, cplx(0.0, 0.0));
    EXPECT_EQ(download(a.get()).z, written);
}

TEST_F(IndexTest, MoreDimensionsUseTheFirstTwo)
{
    std::vector<cplx> z;
    for (int k = 1; k <= 12; ++k) z.emplace_back(k, 0.0);
    // Two planes of 2 x 3. With two indices the position ignores the third dimension: (2, 3) is 2
    // + 2 * (3 - 1) = 6.
    Gpu cube = upload(values({2, 3, 2}, z, false));

    Args all;
    all.add(colon());
    Gpu column(dynamic_cast<GpuPointer*>(cube->extract(&all.list)));
    ASSERT_TRUE(column);
    EXPECT_EQ(column->getDims(), 2);
    EXPECT_EQ(download(column.get()).dims, (std::vector<int>{12, 1}));
    EXPECT_EQ(download(column.get()).z, z);

    Args element;
    element.add(num(2)).add(num(3));
    Gpu e(dynamic_cast<GpuPointer*>(cube->extract(&element.list)));
    ASSERT_TRUE(e);
    EXPECT_EQ(realParts(download(e.get())), std::vector<double>{6});

    Args beyond;
    // Column 4 is beyond the second dimension, 3. Folding the planes into the columns would make 6
    // columns and let (1, 4) through as element 7.
    beyond.add(num(1)).add(num(4));
    EXPECT_EQ(internalErrorText([&] { Owned r(cube->extract(&beyond.list)); }), invalid);
    EXPECT_EQ(download(cube.get()).dims, (std::vector<int>{2, 3, 2}));
}

// Unlike a complex host index, which gets a null answer, a complex index on the GPU throws with a
// text of its own, from both operations.
TEST_F(IndexTest, ComplexGpuIndexIsRefused)
{
    Gpu a = upload(positionsValue());
    Gpu index = upload(values({1, 1}, {cplx(2, 1)}, true));
    const std::size_t before = liveBlocks();
    Args args;
    // Borrowed because index already belongs to a Gpu handle; adding it would delete it twice.
    args.borrow(index.get());
    EXPECT_EQ(internalErrorText([&] { Owned r(a->extract(&args.list)); }),
              "Invalid index: a complex GPU matrix cannot hold positions.\n");
    Owned seven(num(7));
    EXPECT_EQ(internalErrorText([&] { a->insert(&args.list, seven.get()); }),
              "Invalid index: a complex GPU matrix cannot hold positions.\n");
    EXPECT_EQ(liveBlocks(), before);
    EXPECT_EQ(download(a.get()).z, positionsValue().z);
}

// The user's GPU matrices serve as indices as they are: not copied, not
// released, not reshaped, also when one of them is both indices.
TEST_F(IndexTest, GpuIndexKeepsItsShapeAndLife)
{
    Gpu a = upload(positionsValue());
    Gpu pair = upload(values({1, 2}, {1.0, 3.0}, false));
    Gpu square = upload(values({2, 2}, {2.0, 12.0, 1.0, 7.0}, false));
    std::vector<cplx> cubeZ{1.0, 2.0, 3.0, 1.0};
    Gpu cube = upload(values({2, 1, 2}, cubeZ, false));
    // Counted with all four matrices alive, so a released index would show as a missing block and
    // a leftover copy as an extra one.
    const std::size_t before = liveBlocks();

    Args both;
    // The same object is rows and columns: {1, 3} x {1, 3} is 1, 3, 1 + 6 = 7, 3 + 6 = 9. Changing
    // it in place for one index would spoil the other.
    both.borrow(pair.get()).borrow(pair.get());
    Gpu block(dynamic_cast<GpuPointer*>(a->extract(&both.list)));
    ASSERT_TRUE(block);
    EXPECT_EQ(download(block.get()).dims, (std::vector<int>{2, 2}));
    EXPECT_EQ(realParts(download(block.get())), (std::vector<double>{1, 3, 7, 9}));

    Args one;
    one.borrow(square.get());
    Gpu column(dynamic_cast<GpuPointer*>(a->extract(&one.list)));
    ASSERT_TRUE(column);
    EXPECT_EQ(download(column.get()).dims, (std::vector<int>{4, 1}));
    EXPECT_EQ(realParts(download(column.get())), (std::vector<double>{2, 12, 1, 7}));

    Args nd;
    // The 2 x 1 x 2 index is read as the list 1, 2, 3, 1, giving four rows of column 1.
    nd.borrow(cube.get()).add(num(1));
    Gpu firstColumn(dynamic_cast<GpuPointer*>(a->extract(&nd.list)));
    ASSERT_TRUE(firstColumn);
    EXPECT_EQ(download(firstColumn.get()).dims, (std::vector<int>{4, 1}));

    Owned zero(num(0));
    EXPECT_EQ(a->insert(&both.list, zero.get()), a.get());
    EXPECT_EQ(realParts(download(a.get())), (std::vector<double>{0, 2, 0, 4, 5, 6, 0, 8, 0, 10, 11, 12}));

    block.reset();
    column.reset();
    firstColumn.reset();
    EXPECT_EQ(liveBlocks(), before);
    EXPECT_EQ(download(pair.get()).dims, (std::vector<int>{1, 2}));
    EXPECT_EQ(realParts(download(pair.get())), (std::vector<double>{1, 3}));
    EXPECT_EQ(download(square.get()).dims, (std::vector<int>{2, 2}));
    EXPECT_EQ(download(cube.get()).dims, (std::vector<int>{2, 1, 2}));
    EXPECT_EQ(download(cube.get()).z, cubeZ);
}

struct WriteCase {
    const char* name;
    bool complexTarget;
    std::function<void(Args&)> indices;
    std::function<types::InternalType*()> data;
    std::vector<cplx> expected;  // the whole 3 x 4 value afterwards
};

// Starts from the untouched pattern and overwrites the listed elements; positions are 1-based,
// hence the - 1. complex chooses the pattern of the other elements: with false they have imaginary
// part 0, which is also what a real target holds after being widened.
std::vector<cplx> withElements(bool complex, std::vector<std::pair<int, cplx>> written)
{
    std::vector<cplx> z = positionsValue(complex).z;
    for (const auto& w : written) z[static_cast<std::size_t>(w.first - 1)] = w.second;
    return z;
}

// Rows 1 and 2 over four columns are 1, 2, 4, 5, 7, 8, 10, 11; a single value goes to every
// position. Several values are taken in column-major order: BlockFromMatrix sends -1, -2, -3, -4
// to 4, 6, 10, 12. A complex value written into a real matrix turns the whole matrix complex, and
// a real one written into a complex matrix replaces the imaginary part by 0, so in RealIntoComplex
// element 4 goes from (4, -4) to (20, 0).
const WriteCase writeCases[] = {
    {"FirstTwoRowsZero", false, [](Args& a) { a.add(rowOf({1, 2})).add(colon()); }, [] { return num(0); },
     withElements(false, {{1, 0}, {2, 0}, {4, 0}, {5, 0}, {7, 0}, {8, 0}, {10, 0}, {11, 0}})},
    {"EverythingFive", false, [](Args& a) { a.add(colon()).add(colon()); }, [] { return num(5); },
     std::vector<cplx>(12, cplx(5, 0))},
    {"ThreeElements", false, [](Args& a) { a.add(rowOf({1, 2, 3})); }, [] { return rowOf({7, 8, 9}); },
     withElements(false, {{1, 7}, {2, 8}, {3, 9}})},
    {"BlockFromMatrix", false, [](Args& a) { a.add(rowOf({1, 3})).add(rowOf({2, 4})); },
     [] { return hostMatrix(2, 2, {-1, -2, -3, -4}); }, withElements(false, {{4, -1}, {6, -2}, {10, -3}, {12, -4}})},
    {"LastElement", false, [](Args& a) { a.add(dollar()); }, [] { return num(-5); }, withElements(false, {{12, -5}})},
    {"FractionalColumn", false, [](Args& a) { a.add(num(1)).add(num(2.9)); }, [] { return num(-4); },
     withElements(false, {{4, -4}})},
    // The untouched elements keep their values, with imaginary part 0.
    {"ComplexIntoReal", false, [](Args& a) { a.add(num(2)).add(num(2)); }, [] { return new types::Double(1.0, 2.0); },
     withElements(false, {{5, cplx(1, 2)}})},
    {"ComplexRowIntoReal", false, [](Args& a) { a.add(num(3)).add(colon()); },
     [] { return hostMatrix(1, 4, {1, 2, 3, 4}, {1, 1, 1, 1}); },
     withElements(false, {{3, cplx(1, 1)}, {6, cplx(2, 1)}, {9, cplx(3, 1)}, {12, cplx(4, 1)}})},
    // The written elements get imaginary part 0.
    {"RealIntoComplex", true, [](Args& a) { a.add(rowOf({1, 4})); }, [] { return rowOf({10, 20}); },
     withElements(true, {{1, 10}, {4, 20}})},
    {"ComplexIntoComplex", true, [](Args& a) { a.add(num(12)); }, [] { return new types::Double(0.0, 3.0); },
     withElements(true, {{12, cplx(0, 3)}})},
};

class WriteTest : public IndexTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteTest, InPlace)
{
    const WriteCase& c = GetParam();
    Gpu a = upload(positionsValue(c.complexTarget));
    const std::size_t before = liveBlocks();
    Args args;
    c.indices(args);
    Owned data(c.data());
    EXPECT_EQ(a->insert(&args.list, data.get()), a.get());
    const Host got = download(a.get());
    EXPECT_EQ(got.dims, (std::vector<int>{3, 4}));
    const bool complexData = data->isComplex();
    EXPECT_EQ(got.complex, c.complexTarget || complexData);
    EXPECT_EQ(got.z, c.expected);
    // Holds after widening as well: the complex block takes the place of the real one, so the
    // number of blocks does not change.
    EXPECT_EQ(liveBlocks(), before);
}

INSTANTIATE_TEST_SUITE_P(On3x4, WriteTest, testing::ValuesIn(writeCases),
                         [](const testing::TestParamInfo<WriteCase>& i) { return i.param.name; });

// Two kinds of refusal: a wrong number of values throws, while data the type does not take (empty,
// string, boolean) returns null. Both leave the matrix and the block count alone.
TEST_F(IndexTest, WriteRefusals)
{
    Gpu a = upload(positionsValue());
    const std::size_t before = liveBlocks();
    Args three;
    three.add(rowOf({1, 2, 3}));
    Owned two(rowOf({7, 8}));
    EXPECT_EQ(internalErrorText([&] { a->insert(&three.list, two.get()); }), invalid);
    Owned empty(new types::Double(0, 0));
    EXPECT_EQ(a->insert(&three.list, empty.get()), nullptr);
    Owned text(new types::String("x"));
    EXPECT_EQ(a->insert(&three.list, text.get()), nullptr);
    Owned yes(new types::Bool(1));
    EXPECT_EQ(a->insert(&three.list, yes.get()), nullptr);
    EXPECT_EQ(liveBlocks(), before);
    EXPECT_EQ(download(a.get()).z, positionsValue().z);

    // Invalid positions are known before anything is written: the value is
    // neither widened nor partly written.
    Args zero;
    // Position 1 is valid and 0 is not, so writing before checking would change element 1; the
    // imaginary data would also force the widening that is ruled out below.
    zero.add(rowOf({1, 0}));
    Owned imaginary(new types::Double(0.0, 1.0));
    EXPECT_EQ(internalErrorText([&] { a->insert(&zero.list, imaginary.get()); }), invalid);
    EXPECT_FALSE(a->isGpuComplex());
    EXPECT_EQ(download(a.get()).z, positionsValue().z);
    EXPECT_EQ(liveBlocks(), before);
}

TEST_F(IndexTest, GpuDataAndWritingAValueIntoItself)
{
    Gpu a = upload(positionsValue());
    Gpu column = upload(values({3, 1}, {-1.0, -2.0, -3.0}, false));
    Args second;
    second.add(colon()).add(num(2));
    EXPECT_EQ(a->insert(&second.list, column.get()), a.get());
    EXPECT_EQ(download(a.get()).z, withElements(false, {{4, -1}, {5, -2}, {6, -3}}));
    EXPECT_EQ(download(column.get()).dims, (std::vector<int>{3, 1}));

    // a(positions) = a reads a as it was before the call.
    Gpu pair = upload(values({1, 2}, {1.0, 2.0}, false));
    const std::size_t before = liveBlocks();
    Args reversed;
    // Element 2 gets the old element 1 and element 1 the old element 2, giving {2, 1}. Reading
    // from the matrix while writing it in this order would give {1, 1}.
    reversed.add(rowOf({2, 1}));
    EXPECT_EQ(pair->insert(&reversed.list, pair.get()), pair.get());
    EXPECT_EQ(realParts(download(pair.get())), (std::vector<double>{2, 1}));
    EXPECT_EQ(liveBlocks(), before);
}

TEST_F(IndexTest, ValueOfAReleasedContextIsRefused)
{
    Gpu a = upload(positionsValue());
    // The matrix still belongs to the context released here; the one made by the next gpuInit must
    // not be mistaken for it.
    ASSERT_EQ(gpuExit(), 0);
    ASSERT_EQ(gpuInit(0, 0), 0);
    Args args;
    args.add(num(1));
    Owned seven(num(7));
    EXPECT_EQ(internalErrorText([&] { Owned r(a->extract(&args.list)); }), "GPU matrix of a released GPU context.\n");
    EXPECT_EQ(internalErrorText([&] { a->insert(&args.list, seven.get()); }), "GPU matrix of a released GPU context.\n");
    // The blocks of the first context went with gpuExit, and the refused calls left nothing
    // allocated in the second.
    EXPECT_EQ(liveBlocks(), 0u);
}

// Failures of the device calls of both operations: the error's text reaches
// the interpreter, the indexed value is as it was and every temporary is
// released.
struct FaultCase {
    const char* name;
    bool insertion;
    bool complexTarget;
    std::function<void(Args&)> indices;
    std::function<types::InternalType*()> data;
    const char* entryPoint;
    // Counts calls from the moment of injection, 1 being the next one; the calls made by the
    // uploads before it do not matter.
    int nth;
    int status;
    // Tells checkGpuStatus how to read status; the numbers overlap, 7 occurring below with both
    // kinds.
    GpuStatusKind kind;
    // Set where the failing call comes after the scatter, so the matrix is expected to hold the
    // new elements despite the error.
    bool writtenBeforeFailure = false;
};

void twoBlocks(Args& a)
{
    a.add(rowOf({1, 3})).add(rowOf({2, 4}));
}

// The same block through indices that must be truncated first.
void fractionalBlocks(Args& a)
{
    a.add(rowOf({1.5, 3})).add(rowOf({2.5, 4}));
}

// Indices whose positions are made on the host.
void element(Args& a)
{
    a.add(num(2)).add(num(3));
}

void secondColumn(Args& a)
{
    a.add(colon()).add(num(2));
}

void secondRow(Args& a)
{
    a.add(num(2)).add(colon());
}

void fewPositions(Args& a)
{
    a.add(rowOf({2, 5, 7}));
}

types::InternalType* threeValues()
{
    return rowOf({-1, -2, -3});
}

types::InternalType* oneValue()
{
    return num(-7);
}

// A 1 x 4 row is enough for the 2 x 2 block of twoBlocks: the number of values has to agree, not
// the shape.
types::InternalType* fourValues()
{
    return rowOf({-1, -2, -3, -4});
}

types::InternalType* imaginaryValue()
{
    return new types::Double(0.0, 1.0);
}

// Each row fails one call of one operation, and nth separates stages that use the same function:
// WriteDataPacking and WriteWidening fail the first and the second writeToCucomplex of the same
// insertion. An entry point may be a driver call, a library call or a kernel name. WriteFlag alone
// sets the last field, since its failure comes once the elements are written.
const FaultCase faultCases[] = {
    {"ReadContext", false, false, fewPositions, nullptr, "cuCtxPushCurrent_v2", 1, 2, GPU_STATUS_CUDA},
    {"ReadIndexAlloc", false, false, fewPositions, nullptr, "cuMemAlloc_v2", 1, 2, GPU_STATUS_CUDA},
    {"ReadIndexUpload", false, false, fewPositions, nullptr, "cuMemcpyHtoD_v2", 1, 1, GPU_STATUS_CUDA},
    {"ReadLargest", false, false, fewPositions, nullptr, "idmax_kernel", 1, 7, GPU_STATUS_CUDA},
    {"ReadSmallest", false, false, twoBlocks, nullptr, "idmin_kernel", 2, 7, GPU_STATUS_CUDA},
    {"ReadColumnCopy", false, false, fewPositions, nullptr, "cublasDcopy", 1, 13, GPU_STATUS_CUBLAS},
    {"ReadTruncation", false, false, fractionalBlocks, nullptr, "extract_kernel", 2, 7, GPU_STATUS_CUDA},
    {"ReadOnes", false, false, twoBlocks, nullptr, "initMatrix_kernel", 2, 7, GPU_STATUS_CUDA},
    {"ReadLateAlloc", false, false, twoBlocks, nullptr, "cuMemAlloc_v2", 9, 2, GPU_STATUS_CUDA},
    {"ReadSubtract", false, false, twoBlocks, nullptr, "cublasDaxpy", 1, 13, GPU_STATUS_CUBLAS},
    {"ReadScale", false, false, twoBlocks, nullptr, "cublasDscal", 1, 13, GPU_STATUS_CUBLAS},
    {"ReadOuterProduct", false, false, twoBlocks, nullptr, "cublasDgemm", 1, 7, GPU_STATUS_CUBLAS},
    {"ReadAdd", false, false, twoBlocks, nullptr, "cublasDaxpy", 2, 13, GPU_STATUS_CUBLAS},
    {"ReadGather", false, false, twoBlocks, nullptr, "extract_kernel", 1, 7, GPU_STATUS_CUDA},
    {"ReadComplexGather", false, true, fewPositions, nullptr, "extractZ_kernel", 1, 7, GPU_STATUS_CUDA},
    {"ReadFlag", false, false, fewPositions, nullptr, "cudaMemcpyFromSymbol", 1, 4, GPU_STATUS_CUDA},
    {"ReadResultAlloc", false, false, fewPositions, nullptr, "cuMemAlloc_v2", 3, 2, GPU_STATUS_CUDA},
    // Scalars, ':' and '$' take the same way as lists of positions.
    {"ReadElementSubtract", false, false, element, nullptr, "cublasDaxpy", 1, 13, GPU_STATUS_CUBLAS},
    {"ReadRowGather", false, true, secondRow, nullptr, "extractZ_kernel", 1, 7, GPU_STATUS_CUDA},
    {"WriteContext", true, false, element, oneValue, "cuCtxPushCurrent_v2", 1, 2, GPU_STATUS_CUDA},
    {"WriteElementUpload", true, false, element, oneValue, "cuMemcpyHtoD_v2", 2, 1, GPU_STATUS_CUDA},
    {"WriteColumnScatter", true, false, secondColumn, threeValues, "insert_kernel", 1, 7, GPU_STATUS_CUDA},
    {"WriteRowWidening", true, false, secondRow, imaginaryValue, "cublasAlloc", 1, 3, GPU_STATUS_CUBLAS},
    {"WriteDataUpload", true, false, fewPositions, threeValues, "cuMemcpyHtoD_v2", 1, 1, GPU_STATUS_CUDA},
    {"WriteDataPacking", true, false, fewPositions, imaginaryValue, "writeToCucomplex", 1, 7, GPU_STATUS_CUDA},
    {"WriteIndexAlloc", true, false, twoBlocks, fourValues, "cuMemAlloc_v2", 3, 2, GPU_STATUS_CUDA},
    {"WriteOuterProduct", true, false, twoBlocks, fourValues, "cublasDgemm", 2, 7, GPU_STATUS_CUBLAS},
    {"WritePositionCheck", true, false, fewPositions, threeValues, "dsum_kernel", 1, 7, GPU_STATUS_CUDA},
    {"WriteScatter", true, false, fewPositions, threeValues, "insert_kernel", 1, 7, GPU_STATUS_CUDA},
    {"WriteWideningAlloc", true, false, fewPositions, imaginaryValue, "cublasAlloc", 1, 3, GPU_STATUS_CUBLAS},
    {"WriteWidening", true, false, fewPositions, imaginaryValue, "writeToCucomplex", 2, 7, GPU_STATUS_CUDA},
    {"WriteComplexScatter", true, true, twoBlocks, imaginaryValue, "insertZ_kernel", 1, 7, GPU_STATUS_CUDA},
    {"WriteMixedScatter", true, true, fewPositions, threeValues, "insertZD_kernel", 1, 7, GPU_STATUS_CUDA},
    {"WriteFlag", true, false, fewPositions, threeValues, "cudaMemcpyFromSymbol", 1, 4, GPU_STATUS_CUDA, true},
};

class IndexFaultTest : public IndexTest, public testing::WithParamInterface<FaultCase> {};

// Order matters: the state is counted and the reference run finished before the fault is injected,
// and the fault is cleared before anything is downloaded. Otherwise these helper calls would use
// up nth or fail themselves.
TEST_P(IndexFaultTest, ErrorTextValueKeptNothingLeft)
{
    const FaultCase& c = GetParam();
    Gpu a = upload(positionsValue(c.complexTarget));
    const std::size_t before = liveBlocks();
    // Bytes besides blocks: a real block exchanged for a complex one leaves the count the same but
    // doubles its size.
    const std::size_t bytes = simdevice::test::liveBytes();
    Args args;
    c.indices(args);
    Owned data(c.data ? c.data() : nullptr);
    auto call = [&] {
        if (c.insertion) {
            a->insert(&args.list, data.get());
        } else {
            Owned r(a->extract(&args.list));
        }
    };
    std::string expected;
    try {
        checkGpuStatus(c.status, c.kind);
    } catch (const GpuError& e) {
        expected = e.what();
    }

    // What the insertion writes when nothing fails.
    Host written = positionsValue(c.complexTarget);
    if (c.insertion) {
        Gpu reference = upload(written);
        reference->insert(&args.list, data.get());
        written = download(reference.get());
    }

    simdevice::test::injectFault(c.entryPoint, c.nth, c.status);
    EXPECT_EQ(internalErrorText(call), expected);
    simdevice::test::clearFaults();
    EXPECT_EQ(liveBlocks(), before);
    EXPECT_EQ(simdevice::test::liveBytes(), bytes);
    // Extraction leaves the value as it was; a failed insertion too, unless
    // the failure came after the scatter (then the value holds the writes).
    const Host after = download(a.get());
    // One branch is a temporary, so the conditional yields a Host by value; the const reference
    // keeps it alive to the end of the test.
    const Host& expectedAfter = c.writtenBeforeFailure ? written : positionsValue(c.complexTarget);
    EXPECT_EQ(after.complex, expectedAfter.complex);
    EXPECT_EQ(after.z, expectedAfter.z);

    // Nothing pending: the same call succeeds once the fault is gone.
    EXPECT_NO_THROW(call());
}

INSTANTIATE_TEST_SUITE_P(EachDeviceCall, IndexFaultTest, testing::ValuesIn(faultCases),
                         [](const testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

// Every call of every entry point that one indexing operation makes, failed in
// turn: the operation either succeeds with the right answer or reports an
// error, and then leaves nothing allocated and the value as it was (or, for
// an insertion, holding exactly its writes, widened or not).
struct Sweep {
    const char* name;
    bool insertion;
    bool complexTarget;
    void (*indices)(Args&);
    types::InternalType* (*data)();
};

// Positions 2 and 2 + 3 * 3 = 11, two elements for the two values of imaginaryPair.
void rowAndColumns(Args& a)
{
    a.add(num(2)).add(rowOf({1, 4}));
}

types::InternalType* imaginaryPair()
{
    return hostMatrix(1, 2, {1, 2}, {1, -1});
}

// Together they take lists and blocks, indices that need truncation, and both mixtures of real and
// complex on insertion; the last row never widens its target, the one before it does.
const Sweep sweeps[] = {
    {"ReadBlock", false, false, twoBlocks, nullptr},
    {"ReadFractionalBlock", false, false, fractionalBlocks, nullptr},
    {"ReadComplexList", false, true, fewPositions, nullptr},
    {"WriteComplexIntoReal", true, false, rowAndColumns, imaginaryPair},
    {"WriteRealIntoComplex", true, true, fewPositions, threeValues},
};

class IndexSweepTest : public IndexTest, public testing::WithParamInterface<Sweep> {};

// For each entry point a clean run counts its calls, then one run per call fails exactly that call
// on a freshly uploaded matrix. With 3 calls there are 3 runs, nth = 1, 2, 3, so no call has to be
// listed by hand. The indices and data are shared by all runs, which also requires that a failed
// operation leaves them usable.
TEST_P(IndexSweepTest, EveryCallFailedInTurn)
{
    const Sweep& c = GetParam();
    const Host original = positionsValue(c.complexTarget);
    Args args;
    c.indices(args);
    Owned data(c.data ? c.data() : nullptr);
    // Runs the operation on a: the matrix read, or a itself after the write.
    auto run = [&](GpuPointer* a) {
        // A null or foreign answer becomes a std::runtime_error, which the catch for InternalError
        // below does not take, so a refusal ends the test instead of counting as a reported
        // failure. An insertion returns an empty handle, which tells answer to download the matrix
        // itself.
        if (c.insertion) {
            if (a->insert(&args.list, data.get()) != a) throw std::runtime_error("insertion refused");
            return Gpu();
        }
        Gpu r(dynamic_cast<GpuPointer*>(a->extract(&args.list)));
        if (!r) throw std::runtime_error("extraction refused");
        return r;
    };
    auto answer = [&](GpuPointer* a, Gpu r) { return download(r ? r.get() : a); };
    Gpu reference = upload(original);
    const Host expected = answer(reference.get(), run(reference.get()));
    const std::vector<cplx> written = download(reference.get()).z;
    reference.reset();

    const std::pair<const char*, int> entryPoints[] = {
        {"cuMemAlloc_v2", 2}, {"cuMemcpyHtoD_v2", 1}, {"cuMemcpyDtoH_v2", 1}, {"cudaMalloc", 2},
        {"cudaMemcpy", 4},    {"cudaLaunch", 7},      {"cudaGetDeviceProperties", 4},
        {"cudaMemcpyFromSymbol", 4}, {"cudaThreadSynchronize", 4}, {"cudaGetLastError", 7},
        {"cublasGetError", 14}, {"cublasAlloc", 3},
    };
    for (const auto& entry : entryPoints) {
        Gpu probe = upload(original);
        // Taken after the upload and read again before the release, so the difference is the
        // operation's own calls.
        const int first = simdevice::test::callCount(entry.first);
        run(probe.get());
        const int calls = simdevice::test::callCount(entry.first) - first;
        probe.reset();
        for (int nth = 1; nth <= calls; ++nth) {
            SCOPED_TRACE(std::string(entry.first) + " call " + std::to_string(nth));
            Gpu a = upload(original);
            const std::size_t blocks = liveBlocks();
            const std::size_t bytes = simdevice::test::liveBytes();
            simdevice::test::injectFault(entry.first, nth, entry.second);
            bool failed = false;
            Gpu r;
            try {
                r = run(a.get());
            } catch (const ast::InternalError&) {
                failed = true;
            }
            simdevice::test::clearFaults();
            // A failing call need not fail the operation, but then the answer must be the right
            // one. Ignoring the status and handing out wrong elements is caught here.
            if (!failed) {
                const Host got = answer(a.get(), std::move(r));
                EXPECT_EQ(got.dims, expected.dims);
                EXPECT_EQ(got.z, expected.z) << "a failure reported as success";
                continue;
            }
            EXPECT_EQ(liveBlocks(), blocks);
            // A widened value holds twice its bytes.
            const bool widened = a->isGpuComplex() && !original.complex;
            // Twelve real elements take 96 bytes and twelve complex ones 192, so a matrix that was
            // widened before the failure accounts for 8 * 12 = 96 more in the same number of
            // blocks.
            EXPECT_EQ(simdevice::test::liveBytes(), bytes + (widened ? 8u * original.z.size() : 0u));
            const std::vector<cplx> after = download(a.get()).z;
            if (c.insertion) {
                // Widening alone leaves the elements equal to the original with imaginary part 0.
                // Anything between none and all of the writes fails.
                EXPECT_TRUE(after == original.z || after == written) << "insertion left a partial write";
            } else {
                EXPECT_EQ(after, original.z);
            }
            // Repeating an insertion that had already written gives the same result, since its
            // data is a separate value, so expected holds in either case.
            EXPECT_EQ(answer(a.get(), run(a.get())).z, expected.z) << "nothing pending after the failure";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, IndexSweepTest, testing::ValuesIn(sweeps),
                         [](const testing::TestParamInfo<Sweep>& i) { return i.param.name; });

}  // namespace
