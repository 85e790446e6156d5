/*
 * Pins down the behaviour of the host's value classes: storage and shape of numeric arrays, type
 * names, conversion from double to integers, index markers, and the defaults a user type inherits.
 * The array tests fill elements with values derived from their linear index, so that a wrong
 * offset after a resize or copy shows up as a wrong number. Results handed out as new objects are
 * held in unique_ptr, as the caller owns them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "counting_value.hxx"
#include "orvane_host.hxx"

// Defines the counter that the CountingValue class declares; it has to sit outside the unnamed
// namespace to match that declaration.
int CountingValue::live = 0;

namespace {

TEST(DoubleStorage, NdColumnMajorWithSeparateImaginaryPart)
{
    const int dims[3] = {2, 3, 4};
    types::Double d(3, dims, true);
    ASSERT_EQ(d.getDims(), 3);
    EXPECT_EQ(d.getRows(), 2);
    EXPECT_EQ(d.getCols(), 3);
    EXPECT_EQ(d.getDimsArray()[2], 4);
    EXPECT_EQ(d.getSize(), 24);
    ASSERT_TRUE(d.isComplex());
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(d.set(i, i));
        ASSERT_TRUE(d.setImg(i, -i));
    }
    // Valid indices run from 0 to 23. A write outside them returns false.
    EXPECT_FALSE(d.set(24, 1.0));
    EXPECT_FALSE(d.setImg(-1, 1.0));
    // Element (r, c, p) sits at r + 2 c + 6 p.
    EXPECT_EQ(d.get()[1 + 2 * 2 + 6 * 3], 23);
    EXPECT_EQ(d.getImg(1 + 2 * 2 + 6 * 3), -23);
}

TEST(DoubleStorage, ShapesBeyondAnIntAreRefused)
{
    // Each extent fits an int, their product does not: it must never be used
    // wrapped to size the buffer.
    EXPECT_THROW(types::Double(65536, 65537), std::length_error);
    // The product is 2^31, just one more than the largest int. The earlier 65536 x 65537 is 2^32 +
    // 65536, which would wrap to a believable 65536, and 46341 squared is 2147488281, also
    // slightly too large.
    const int dims[3] = {2048, 2048, 512};
    EXPECT_THROW(types::Double(3, dims), std::length_error);
    EXPECT_THROW(types::Bool(46341, 46341), std::length_error);
}

TEST(DoubleStorage, ShapesAreNormalised)
{
    // Trailing extents of 1 are dropped, but not below two dimensions, and a single extent of 5
    // becomes a 5 x 1 column.
    const int trailing[4] = {2, 3, 1, 1};
    types::Double a(4, trailing);
    EXPECT_EQ(a.getDims(), 2);
    const int single[1] = {5};
    types::Double b(1, single);
    EXPECT_EQ(b.getDims(), 2);
    EXPECT_EQ(b.getRows(), 5);
    EXPECT_EQ(b.getCols(), 1);
    types::Double empty(0, 0);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isScalar());
    types::Double scalar(2.5);
    EXPECT_TRUE(scalar.isScalar());
    EXPECT_FALSE(scalar.isComplex());
    EXPECT_EQ(scalar.getImg(), nullptr);
    types::Double z(1.0, -2.0);
    ASSERT_TRUE(z.isComplex());
    EXPECT_EQ(z.get(0), 1.0);
    EXPECT_EQ(z.getImg(0), -2.0);
}

// Up to four extents live inside the value, more on the heap: shapes that
// cross that line, by normalising, copying and resizing, keep every extent.
TEST(DoubleStorage, ShapesOfMoreThanFourDimensions)
{
    auto extents = [](types::Double& d) {
        return std::vector<int>(d.getDimsArray(), d.getDimsArray() + d.getDims());
    };
    // Only the two trailing ones go; the ones between larger extents stay. Five dimensions remain,
    // still more than fit inside the value.
    const int seven[7] = {2, 1, 3, 1, 2, 1, 1};
    types::Double a(7, seven);
    EXPECT_EQ(extents(a), (std::vector<int>{2, 1, 3, 1, 2}));
    EXPECT_EQ(a.getSize(), 12);
    // Drops from six extents to four, so the shape crosses from the heap form to the inline one.
    const int six[6] = {2, 3, 4, 5, 1, 1};
    types::Double b(6, six);
    EXPECT_EQ(extents(b), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(b.getSize(), 120);

    for (int i = 0; i < 12; ++i) {
        a.set(i, i);
    }
    std::unique_ptr<types::Double> copy(a.clone());
    EXPECT_EQ(extents(*copy), extents(a));
    // Only the last extent grows, from 2 to 3, so existing elements keep their linear index. Index
    // 11 is 1 + 2 * 2 + 6 * 1, and index 17 is the end of the added, zero-filled page.
    const int five[5] = {2, 1, 3, 1, 3};
    copy->resize(5, five);
    EXPECT_EQ(extents(*copy), (std::vector<int>{2, 1, 3, 1, 3}));
    EXPECT_EQ(copy->get(11), 11.0);  // (2, 1, 3, 1, 2) stays in place
    EXPECT_EQ(copy->get(17), 0.0);
    EXPECT_EQ(extents(a), (std::vector<int>{2, 1, 3, 1, 2}));
    // Elements are kept by subscript and not by linear index: column 2 didn't exist while the
    // second extent was 1, so index 2 becomes 0 although it held 2 before.
    copy->resize(2, 6);
    EXPECT_EQ(extents(*copy), (std::vector<int>{2, 6}));
    EXPECT_EQ(copy->get(1), 1.0);  // (2, 1, 1, 1, 1) stays; the other pages go
    EXPECT_EQ(copy->get(2), 0.0);
}

TEST(DoubleStorage, ComplexFlagAndResizeKeepPositions)
{
    types::Double d(2, 2);
    for (int i = 0; i < 4; ++i) {
        d.set(i, i + 1);  // [1 3; 2 4]
    }
    // A real array has no imaginary buffer, so the write is refused until setComplex(true) adds
    // one filled with zeros.
    EXPECT_FALSE(d.setImg(0, 1.0));
    d.setComplex(true);
    ASSERT_NE(d.getImg(), nullptr);
    EXPECT_EQ(d.getImg(3), 0.0);
    d.setImg(3, 7.0);
    // Growing the column height from 2 to 3 moves element (2, 2) from index 3 to 1 + 3 * 1 = 4, in
    // the real and the imaginary part alike.
    d.resize(3, 3);
    const double expectedRe[9] = {1, 2, 0, 3, 4, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(d.get(i), expectedRe[i]) << i;
    }
    EXPECT_EQ(d.getImg(4), 7.0);
    // Keeps the first row only, 1 and 3, which lay at indices 0 and 3 of the 3 x 3 array.
    d.resize(1, 2);
    EXPECT_EQ(d.get(0), 1.0);
    EXPECT_EQ(d.get(1), 3.0);
    d.setComplex(false);
    EXPECT_EQ(d.getImg(), nullptr);
}

TEST(DoubleStorage, CloneIsDeep)
{
    types::Double d(1, 2, true);
    d.set(0, 1.0);
    d.setImg(1, 2.0);
    std::unique_ptr<types::Double> copy(d.clone());
    copy->set(0, 9.0);
    copy->setImg(1, 9.0);
    EXPECT_EQ(d.get(0), 1.0);
    EXPECT_EQ(d.getImg(1), 2.0);
    EXPECT_TRUE(copy->isComplex());
}

TEST(TypeStrings, EachValueKind)
{
    struct Case {
        std::unique_ptr<types::InternalType> value;
        const wchar_t* type;
        const wchar_t* shortType;
    };
    Case cases[] = {
        {std::make_unique<types::Double>(1.0), L"constant", L"s"},
        {std::make_unique<types::Bool>(1), L"boolean", L"b"},
        {std::make_unique<types::String>("x"), L"string", L"c"},
        {std::make_unique<types::Int8>(int8_t(1)), L"int8", L"i8"},
        {std::make_unique<types::Int32>(1), L"int32", L"i32"},
        {std::make_unique<types::UInt64>(uint64_t(1)), L"uint64", L"ui64"},
        {std::make_unique<CountingValue>(), L"Counting", L"cnt"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(c.value->getTypeStr(), c.type);
        EXPECT_EQ(c.value->getShortTypeStr(), c.shortType);
    }
    EXPECT_TRUE(cases[0].value->isDouble() && !cases[0].value->isUserType());
    EXPECT_TRUE(cases[1].value->isBool());
    EXPECT_TRUE(cases[2].value->isString());
    // isInt holds for integers of different widths, while isInt32 tells them apart: the Int8 in
    // row 3 fails it.
    EXPECT_TRUE(cases[4].value->isInt() && cases[4].value->isInt32() && !cases[3].value->isInt32());
    EXPECT_TRUE(cases[6].value->isUserType() && !cases[6].value->hasToString());
}

TEST(IntConversion, RoundsToNearestAndSaturates)
{
    struct Case {
        double in;
        int8_t i8;
        uint8_t u8;
        int64_t i64;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Rounding comes before the
    // range check: 127.6 becomes 128, which fits uint8 but is held at 127 for int8. NaN gives 0,
    // and values out of range stop at the nearest limit.
    const Case cases[] = {
        {2.5, 3, 3, 3},
        {-2.5, -3, 0, -3},
        {2.4, 2, 2, 2},
        {127.6, 127, 128, 128},
        {-1000, -128, 0, -1000},
        {300, 127, 255, 300},
        {std::nan(""), 0, 0, 0},
        {inf, 127, 255, std::numeric_limits<int64_t>::max()},
        {-inf, -128, 0, std::numeric_limits<int64_t>::min()},
        {1e19, 127, 255, std::numeric_limits<int64_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(types::convertToInt<int8_t>(c.in), c.i8) << c.in;
        EXPECT_EQ(types::convertToInt<uint8_t>(c.in), c.u8) << c.in;
        EXPECT_EQ(types::convertToInt<int64_t>(c.in), c.i64) << c.in;
    }
    // 1e19 still fits an unsigned 64-bit integer, so a larger value is needed to reach its limit.
    EXPECT_EQ(types::convertToInt<uint64_t>(1e30), std::numeric_limits<uint64_t>::max());
}

TEST(IndexValues, ColonAndDollarMarker)
{
    types::Colon colon;
    EXPECT_TRUE(colon.isColon());
    EXPECT_FALSE(colon.isDollar());

    // $-1: coefficients -1 and 1 in the variable "$".
    types::Polynom last(L"$", {-1.0, 1.0});
    EXPECT_TRUE(last.isDollar());
    EXPECT_TRUE(last.isPoly());
    ASSERT_NE(last.get(0), nullptr);
    EXPECT_EQ(last.get(0)->get(0), -1.0);
    // The rank is the highest power, one less than the two coefficients.
    EXPECT_EQ(last.get(0)->getRank(), 1);
    // A scalar polynomial has only element 0; an index past it gives null.
    EXPECT_EQ(last.get(1), nullptr);
    std::unique_ptr<types::Double> coefficients(last.get(0)->getCoef());
    EXPECT_EQ(coefficients->getSize(), 2);
    EXPECT_EQ(coefficients->get(1), 1.0);

    // Same form as the marker but in another variable: the name "$" is what makes a polynomial a
    // dollar index.
    types::Polynom x(L"x", {0.0, 1.0});
    EXPECT_FALSE(x.isDollar());
    std::unique_ptr<types::Polynom> copy(last.clone());
    last.set(0, types::SinglePoly({5.0}));
    EXPECT_EQ(copy->get(0)->get(0), -1.0);
    EXPECT_TRUE(copy->isDollar());
}

TEST(UserTypeDefaults, InvokeCallsExtract)
{
    // Returns the number of arguments as its result, so the test can tell that invoke passed the
    // whole list on. Null stands for a failed extraction.
    class Indexable : public CountingValue {
    public:
        types::InternalType* extract(types::typed_list* args) override
        {
            if (args->empty()) {
                return nullptr;
            }
            return new types::Double(static_cast<double>(args->size()));
        }
    };
    Indexable value;
    EXPECT_TRUE(value.isInvokable());
    EXPECT_FALSE(value.hasInvokeOption());
    types::Double one(1.0);
    types::Double two(2.0);
    types::typed_list in{&one, &two};
    types::optional_list opt;
    types::typed_list out;
    ASSERT_TRUE(value.invoke(in, opt, 1, out));
    ASSERT_EQ(out.size(), 1u);
    std::unique_ptr<types::InternalType> result(out[0]);
    EXPECT_EQ(static_cast<types::Double*>(result.get())->get(0), 2.0);

    types::typed_list none;
    out.clear();
    // A null from extract makes invoke return false and add nothing to out.
    EXPECT_FALSE(value.invoke(none, opt, 1, out));
    EXPECT_TRUE(out.empty());

    // Without an override, insert gives null and extraction fails, so invoke fails as well.
    CountingValue plain;
    EXPECT_EQ(plain.insert(&in, &one), nullptr);
    EXPECT_FALSE(plain.invoke(in, opt, 1, out));
}

}  // namespace
