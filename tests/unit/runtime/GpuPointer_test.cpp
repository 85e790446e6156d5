// GPU matrix values: shapes, read-back, copies, fill and display.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "GpuPointer.hxx"
#include "SimDeviceTest.hxx"
#include "simdevice/test_api.h"

namespace sim = simdevice::test;

namespace {

// Opens device 0 before each test. Nothing is allocated by the set-up that the tests would have to
// subtract: they compare the number of live blocks with absolute counts such as 1 or 3.
class GpuPointerTest : public SimDeviceTest {
protected:
    void SetUp() override
    {
        SimDeviceTest::SetUp();
        ASSERT_EQ(gpuInit(0, 0), 0);
    }
};

// Values whose bits a lossy path would change: signed zero, a subnormal,
// extremes and a NaN.
std::vector<double> awkward(int count, double offset)
{
    // Even positions cycle through these five values and odd ones hold offset + k * 0.1. With an
    // offset of 2.0 the series starts -0.0, 2.1, 4.9e-324, 2.3. The NaN first appears at position
    // 8, so a six-element matrix does not contain it, while one of 12 does.
    const double specials[] = {-0.0, 4.9e-324, 1.7976931348623157e308, -1.0 / 3.0,
                               std::numeric_limits<double>::quiet_NaN()};
    std::vector<double> values;
    for (int k = 0; k < count; ++k) {
        values.push_back(k % 2 == 0 ? specials[(k / 2) % 5] : offset + k * 0.1);
    }
    return values;
}

// Compares bytes because == would call two equal NaNs different and would accept 0.0 for -0.0. The
// size test comes first and keeps memcmp from reading past the shorter vector.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::size_t liveBlocks()
{
    return sim::liveAllocations().size();
}

// Uses a non-fatal check, so the text is returned and compared even when toString reports false.
std::wstring display(GpuPointer& value)
{
    std::wostringstream text;
    EXPECT_TRUE(value.toString(text));
    return text.str();
}

struct ShapeCase {
    std::vector<int> dims;  // two entries: the (rows, cols) factory
    bool useDimsForm;
    bool complex;
    // rows and cols are the first two extents only, while size is the product of them all: 4 x 5 x
    // 6 has 4 rows, 5 columns and 120 elements. elemBytes is 8 for real and 16 for complex, so a
    // complex element counts once in size.
    int rows, cols, size, elemBytes;
};

class GpuPointerShapeTest : public GpuPointerTest, public ::testing::WithParamInterface<ShapeCase> {
};

TEST_P(GpuPointerShapeTest, FactoryRecordsShapeAndAllocatesExactly)
{
    const ShapeCase& c = GetParam();
    std::vector<int> dims = c.dims;
    // The two factory forms must give the same kind of value. A two-extent case goes through the
    // rows and columns form, and the others pass the extent array.
    std::unique_ptr<GpuPointer> value(c.useDimsForm
                                          ? createGpuPointer(static_cast<int>(dims.size()), dims.data(), c.complex)
                                          : createGpuPointer(dims[0], dims[1], c.complex));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->getDims(), static_cast<int>(dims.size()));
    EXPECT_EQ(std::vector<int>(value->getDimsArray(), value->getDimsArray() + value->getDims()), dims);
    // The value has to keep its own copy of the extents, because the caller's array may be changed
    // or gone while the value lives.
    EXPECT_NE(value->getDimsArray(), dims.data());
    EXPECT_EQ(value->getRows(), c.rows);
    EXPECT_EQ(value->getCols(), c.cols);
    EXPECT_EQ(value->getSize(), c.size);
    EXPECT_EQ(value->getSizeOfElem(), c.elemBytes);
    EXPECT_EQ(value->isGpuComplex(), c.complex);
    EXPECT_EQ(value->isScalar(), c.size == 1);
    EXPECT_EQ(value->getGpuType(), GpuPointer::Cuda);
    EXPECT_EQ(value->getTypeStr(), L"DeviceDataType");
    EXPECT_EQ(value->getShortTypeStr(), L"ddt");
    EXPECT_TRUE(value->isUserType());
    // Exactly one block may exist, at the value's own address and with no padding. For the complex
    // 2 x 2 x 2 case that is 8 * 16 = 128 bytes.
    const auto live = sim::liveAllocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].address, static_cast<const void*>(value->getGpuPtr()));
    EXPECT_EQ(live[0].bytes, static_cast<std::size_t>(c.size * c.elemBytes));
    value.reset();
    EXPECT_EQ(liveBlocks(), 0u);
}

// The single extent {7} must be seen as a 7 x 1 column, although getDims still reports one
// dimension. The 1 x 1 case is the only one for which isScalar is true.
INSTANTIATE_TEST_SUITE_P(Shapes, GpuPointerShapeTest,
                         ::testing::Values(ShapeCase{{2, 3}, false, false, 2, 3, 6, 8},
                                           ShapeCase{{2, 3}, false, true, 2, 3, 6, 16},
                                           ShapeCase{{1, 1}, false, false, 1, 1, 1, 8},
                                           ShapeCase{{4, 5, 6}, true, false, 4, 5, 120, 8},
                                           ShapeCase{{2, 2, 2}, true, true, 2, 2, 8, 16},
                                           ShapeCase{{7}, true, false, 7, 1, 7, 8}));

struct RoundTripCase {
    std::vector<int> dims;
    bool useDimsForm;
    bool complex;
};

class GpuPointerRoundTripTest : public GpuPointerTest, public ::testing::WithParamInterface<RoundTripCase> {
};

TEST_P(GpuPointerRoundTripTest, DataComeBackBitForBit)
{
    const RoundTripCase& c = GetParam();
    std::vector<int> dims = c.dims;
    const int nd = static_cast<int>(dims.size());
    int size = 1;
    for (int d : dims) {
        size *= d;
    }
    // The different offsets make the odd positions of the two parts differ, so swapped parts are
    // noticed. The even positions hold the same special values in both.
    std::vector<double> re = awkward(size, 1.5);
    std::vector<double> im = awkward(size, -7.25);
    std::unique_ptr<GpuPointer> value;
    if (c.complex) {
        value.reset(c.useDimsForm ? createGpuPointer(re.data(), im.data(), nd, dims.data())
                                  : createGpuPointer(re.data(), im.data(), dims[0], dims[1]));
    } else {
        value.reset(c.useDimsForm ? createGpuPointer(re.data(), nd, dims.data())
                                  : createGpuPointer(re.data(), dims[0], dims[1]));
    }
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->getSize(), size);
    EXPECT_EQ(value->isGpuComplex(), c.complex);
    // 99.0 occurs in neither input, so an element the read-back skipped cannot pass for a correct
    // one.
    std::vector<double> backRe(size, 99.0);
    std::vector<double> backIm(size, 99.0);
    if (c.complex) {
        value->getData(backRe.data(), backIm.data());
        EXPECT_TRUE(sameBits(backIm, im));
        // The raw form shows the device layout: real and imaginary interleaved.
        std::vector<double> raw(2 * size);
        // On a complex value the one-pointer form writes two doubles per element, so the buffer
        // must hold 2 * size. For 3 x 4 the last element lies at raw[22] (real) and raw[23]
        // (imaginary). Checking the last one also shows that the whole length was copied.
        value->getData(raw.data());
        EXPECT_TRUE(std::memcmp(&raw[2 * (size - 1) + 1], &im[size - 1], sizeof(double)) == 0);
        EXPECT_TRUE(std::memcmp(&raw[2 * (size - 1)], &re[size - 1], sizeof(double)) == 0);
    } else {
        value->getData(backRe.data());
    }
    EXPECT_TRUE(sameBits(backRe, re));
}

INSTANTIATE_TEST_SUITE_P(Kinds, GpuPointerRoundTripTest,
                         ::testing::Values(RoundTripCase{{3, 4}, false, false}, RoundTripCase{{3, 4}, false, true},
                                           RoundTripCase{{1, 1}, false, false}, RoundTripCase{{1, 1}, false, true},
                                           RoundTripCase{{2, 3, 4}, true, false}, RoundTripCase{{2, 3, 4}, true, true},
                                           RoundTripCase{{5}, true, true}));

TEST_F(GpuPointerTest, ReshapePassesThroughIntermediateSizeAndKeepsData)
{
    std::vector<double> re = {1, 2, 3, 4, 5, 6};
    std::unique_ptr<GpuPointer> value(createGpuPointer(re.data(), 2, 3));
    double* const address = value->getGpuPtr();
    // Rows and columns are set one at a time, so the recorded size passes through 6 x 3 = 18,
    // three times what the block holds, until setCols(1) brings it back to 6. The data must not be
    // read between the two calls.
    value->setRows(6);
    EXPECT_EQ(value->getSize(), 18);
    value->setCols(1);
    EXPECT_EQ(value->getSize(), 6);
    EXPECT_EQ(value->getRows(), 6);
    EXPECT_EQ(value->getCols(), 1);
    EXPECT_EQ(value->getDimsArray()[0], 6);
    EXPECT_EQ(value->getDimsArray()[1], 1);
    // Reshaping changes the recorded extents only. The same address and the same column-major
    // order of elements show that nothing was reallocated or moved.
    EXPECT_EQ(value->getGpuPtr(), address);
    std::vector<double> back(6);
    value->getData(back.data());
    EXPECT_EQ(back, re);
}

TEST_F(GpuPointerTest, CloneIsADeepCopyThatOutlivesItsSource)
{
    std::vector<double> re = awkward(6, 2.0);
    std::vector<double> im = awkward(6, -3.0);
    std::unique_ptr<GpuPointer> source(createGpuPointer(re.data(), im.data(), 2, 3));
    std::unique_ptr<GpuPointer> copy(source->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getGpuPtr(), source->getGpuPtr());
    EXPECT_TRUE(copy->isGpuComplex());
    EXPECT_EQ(copy->getRows(), 2);
    EXPECT_EQ(copy->getCols(), 3);
    EXPECT_EQ(liveBlocks(), 2u);

    // Destroying the source before reading the copy proves that the copy owns its block. With
    // shared memory the live count would not be 1 and the read would use freed data.
    source.reset();
    EXPECT_EQ(liveBlocks(), 1u);
    std::vector<double> backRe(6);
    std::vector<double> backIm(6);
    copy->getData(backRe.data(), backIm.data());
    EXPECT_TRUE(sameBits(backRe, re));
    EXPECT_TRUE(sameBits(backIm, im));
}

TEST_F(GpuPointerTest, CloneKeepsEveryDimension)
{
    int dims[3] = {2, 3, 4};
    std::vector<double> re = awkward(24, 0.5);
    std::unique_ptr<GpuPointer> source(createGpuPointer(re.data(), 3, dims));
    std::unique_ptr<GpuPointer> copy(source->clone());
    ASSERT_EQ(copy->getDims(), 3);
    // A clone rebuilt from rows and columns alone would be 2 x 3 and hold 6 of the 24 elements, so
    // the third extent is checked along with the data.
    EXPECT_EQ(copy->getDimsArray()[2], 4);
    std::vector<double> back(24);
    copy->getData(back.data());
    EXPECT_TRUE(sameBits(back, re));
}

TEST_F(GpuPointerTest, InitMatrixFillsEveryElement)
{
    int dims[3] = {3, 1, 700};  // more elements than one block of threads
    std::unique_ptr<GpuPointer> value(createGpuPointer(3, dims, false));
    value->initMatrix(-2.5);
    // Starts from 0.0, which differs from the fill value, so an element missed by either the fill
    // or the read-back is seen. The size is 3 * 1 * 700 = 2100.
    std::vector<double> back(2100, 0.0);
    value->getData(back.data());
    EXPECT_EQ(back, std::vector<double>(2100, -2.5));
}

TEST_F(GpuPointerTest, DisplayShowsShapeThenTheHostText)
{
    // Elements are stored by column, so 1 and 2 form the first column and the rows print as 1 3 5
    // and 2 4 60.
    std::vector<double> re = {1, 2, 3, 4, 5, 60};
    std::unique_ptr<GpuPointer> real(createGpuPointer(re.data(), 2, 3));
    EXPECT_EQ(display(*real), L"Cuda Device Datatype of size 2 x 3\n\n    1    3    5\n    2    4   60\n");

    double one = 2.5;
    std::unique_ptr<GpuPointer> scalar(createGpuPointer(&one, 1, 1));
    EXPECT_EQ(display(*scalar), L"Cuda Device Datatype of size 1 x 1\n\n2.5000\n");

    int dims[3] = {2, 2, 2};
    std::vector<double> cube = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<double> imag(8, 0.0);
    // Index 7 is the last element of the second page, row 2, column 2. The negative part must
    // print as "8 - 1i", not as "8 + -1i", while zero imaginary parts still print as "+ 0i".
    imag[7] = -1;
    std::unique_ptr<GpuPointer> complexCube(createGpuPointer(cube.data(), imag.data(), 3, dims));
    EXPECT_EQ(display(*complexCube), L"Cuda Device Datatype of size 2 x 2 x 2\n\n"
                                     L"(:,:,1)\n"
                                     L"   1 + 0i   3 + 0i\n"
                                     L"   2 + 0i   4 + 0i\n"
                                     L"\n"
                                     L"(:,:,2)\n"
                                     L"   5 + 0i   7 + 0i\n"
                                     L"   6 + 0i   8 - 1i\n");
    EXPECT_TRUE(complexCube->hasToString());
}

TEST_F(GpuPointerTest, RealImgToComplexPairsTheParts)
{
    // A middle extent of 1 and a third of 3 show that the result takes over the full shape of its
    // inputs and not just rows and columns.
    int dims[3] = {2, 1, 3};
    std::vector<double> re = awkward(6, 4.0);
    std::vector<double> im = awkward(6, -9.0);
    std::unique_ptr<GpuPointer> realPart(createGpuPointer(re.data(), 3, dims));
    std::unique_ptr<GpuPointer> imagPart(createGpuPointer(im.data(), 3, dims));
    std::unique_ptr<GpuPointer> result(gpuRealImgToComplex(realPart.get(), imagPart.get()));
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->isGpuComplex());
    ASSERT_EQ(result->getDims(), 3);
    EXPECT_EQ(result->getDimsArray()[2], 3);
    std::vector<double> backRe(6);
    std::vector<double> backIm(6);
    result->getData(backRe.data(), backIm.data());
    EXPECT_TRUE(sameBits(backRe, re));
    EXPECT_TRUE(sameBits(backIm, im));
    // The two inputs and the result. The call neither takes over its arguments nor leaves a
    // temporary buffer.
    EXPECT_EQ(liveBlocks(), 3u);
}

}  // namespace
