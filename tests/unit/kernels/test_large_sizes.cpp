// Every kernel family at the 2^24 boundary, where a launch quotient formed in
// single precision comes out one block short: 2^24 + 1 elements, and
// 2^24 + 1025, just above a multiple of the 1024-thread block (16385 blocks).
// The last element is the one a short grid leaves alone, so each case checks
// it (and a few others). Hundreds of MiB per case: label "large".
#include <cstdint>
#include <string>

#include "kernel_fixture.h"

namespace {

// In float, 16777217 rounds to 16777216, so a division by 1024 gives exactly 16384 where 16385
// blocks are needed. 16778241 rounds to 16778240 and gives 16385 where 16386 are needed. In both
// cases the block left out holds just the last element.
const int kSizes[] = {(1 << 24) + 1, (1 << 24) + 1025};

class LargeSizeTest : public KernelTest {};

// A value no fill or product gives by accident at position i.
double pattern(std::size_t i)
{
    // Values run from 0.5 to 999.5 and are exact in binary, so the tests can compare with
    // EXPECT_EQ. The period of 1000 does not divide the block of 1024, so an element taken from
    // the neighbouring block shows: index 16777216 gives 216.5, index 16778240 gives 240.5.
    return static_cast<double>(i % 1000) + 0.5;
}

std::vector<double> patterned(int n)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = pattern(i);
    return v;
}

// Positions 1..n as doubles.
std::vector<double> allPositions(int n)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    // Double holds whole numbers exactly up to 2^53, so the last position keeps its value; a float
    // vector would round 2^24 + 1 to 2^24 and repeat a position.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i + 1);
    return v;
}

TEST_F(LargeSizeTest, DotMultReachesTheLastElement)
{
    for (int n : kSizes) {
        // The smallest product is 2 * 0.5 = 1, so an output still at 0.0 means that the element
        // was not written.
        DeviceArray<double> a(patterned(n)), b(static_cast<std::size_t>(n), 2.0), out(static_cast<std::size_t>(n), 0.0);
        ASSERT_EQ(cudaDotMult(n, a.get(), b.get(), out.get()), cudaSuccess);
        const std::vector<double> got = out.read();
        // Index 2^24 is the first slot of the 16385th block. For the smaller n it is also the last
        // element; for the larger one a further block follows it.
        for (std::size_t i : {std::size_t(0), std::size_t(1) << 24, got.size() - 1})
            ASSERT_EQ(got[i], 2.0 * pattern(i)) << "n " << n << " element " << i;
    }
}

TEST_F(LargeSizeTest, ComplexDotMultReachesTheLastElement)
{
    for (int n : kSizes) {
        // All inputs are alike, so this case tells whether the last element was written, not which
        // input it came from: (1, 2) * 3 = (3, 6).
        DeviceArray<double2> a(static_cast<std::size_t>(n), cx(1, 2)), out(static_cast<std::size_t>(n), cx(0, 0));
        DeviceArray<double> b(static_cast<std::size_t>(n), 3.0);
        ASSERT_EQ(cudaZDDotMult(n, a.get(), b.get(), out.get()), cudaSuccess);
        EXPECT_EQ(out.read().back(), cx(3, 6)) << "n " << n;
    }
}

TEST_F(LargeSizeTest, TransposeOfARowReachesTheLastElement)
{
    for (int n : kSizes) {
        DeviceArray<double> in(patterned(n)), out(static_cast<std::size_t>(n), -1.0);
        // A 1 x n matrix and its n x 1 transpose have the same linear layout, so output i must
        // equal input i. The -1.0 put in the output beforehand is outside the range of pattern().
        ASSERT_EQ(cudaTranspose(in.get(), out.get(), 1, n), cudaSuccess);
        const std::vector<double> got = out.read();
        EXPECT_EQ(got.back(), pattern(got.size() - 1)) << "n " << n;
        EXPECT_EQ(got[std::size_t(1) << 24], pattern(std::size_t(1) << 24)) << "n " << n;
    }
}

TEST_F(LargeSizeTest, ExtractAndInsertReachTheLastPosition)
{
    for (int n : kSizes) {
        DeviceArray<double> input(patterned(n)), positions(allPositions(n)), output(static_cast<std::size_t>(n), -1.0);
        // Starts nonzero so that the 0 expected below can only have been written by cudaExtract.
        int error = 1;
        // Positions count from 1: the last one, n, must pick input element n - 1.
        ASSERT_EQ(cudaExtract(input.get(), n, output.get(), positions.get(), n, &error), cudaSuccess);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(output.read().back(), pattern(static_cast<std::size_t>(n) - 1)) << "extract, n " << n;

        // The source holds a single value while n positions are to be filled, so the same 7.0 has
        // to arrive at the last position too.
        DeviceArray<double> target(static_cast<std::size_t>(n), 0.0), seven(std::vector<double>{7.0});
        ASSERT_EQ(cudaInsert(target.get(), n, seven.get(), positions.get(), n, 1, &error), cudaSuccess);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(target.read().back(), 7.0) << "insert, n " << n;
    }
}

TEST_F(LargeSizeTest, StrictIncreasingLooksAtTheLastPair)
{
    // One thread per pair: the boundary sizes are pair counts.
    for (int pairs : kSizes) {
        // n elements make n - 1 neighbouring pairs, so one more element than the boundary size is
        // needed to get that many threads.
        const int n = pairs + 1;
        std::vector<double> values = allPositions(n);
        DeviceArray<double> increasing(values);
        // The test answers 0 or 1, so -1 marks a result that was not written.
        int result = -1;
        ASSERT_EQ(cudaStrictIncreasing(increasing.get(), n, &result), cudaSuccess);
        EXPECT_EQ(result, 1) << "n " << n;
        values.back() = 0.0;  // only the last pair decreases
        DeviceArray<double> lastPairDown(values);
        ASSERT_EQ(cudaStrictIncreasing(lastPairDown.get(), n, &result), cudaSuccess);
        EXPECT_EQ(result, 0) << "n " << n;
    }
}

TEST_F(LargeSizeTest, ReductionsCountTheLastElement)
{
    for (int n : kSizes) {
        std::vector<double> values(static_cast<std::size_t>(n), 1.0);
        // The last element alone differs, which lets one array serve two checks: the sum is (n -
        // 1) + 5 = n + 4, and the maximum is 5 only if the last element was seen. These whole
        // numbers are far below 2^53, so the sum is exact in any order.
        values.back() = 5.0;
        DeviceArray<double> d(values);
        double sum = 0, largest = 0, smallest = 0;
        ASSERT_EQ(cudaDsum(n, d.get(), &sum), cudaSuccess);
        EXPECT_EQ(sum, static_cast<double>(n) + 4.0) << "n " << n;
        ASSERT_EQ(cudaIdmax(n, d.get(), &largest), cudaSuccess);
        EXPECT_EQ(largest, 5.0) << "n " << n;
        values.back() = -5.0;
        DeviceArray<double> low(values);
        ASSERT_EQ(cudaIdmin(n, low.get(), &smallest), cudaSuccess);
        EXPECT_EQ(smallest, -5.0) << "n " << n;

        std::vector<double2> z(static_cast<std::size_t>(n), cx(1, -1));
        // Real parts add up to (n - 1) + 2 = n + 1, imaginary parts to -(n - 1) + 3. For n =
        // 16777217 that is 16777218 and -16777213; without the last element it would be 16777216
        // and -16777216.
        z.back() = cx(2, 3);
        DeviceArray<double2> dz(z);
        double2 zsum = cx(0, 0);
        ASSERT_EQ(cudaZsum(n, dz.get(), &zsum), cudaSuccess);
        EXPECT_EQ(zsum, cx(n + 1.0, -(n - 1.0) + 3.0)) << "n " << n;
    }
}

TEST_F(LargeSizeTest, FillReachesTheLastElement)
{
    for (int n : kSizes) {
        DeviceArray<double> d(static_cast<std::size_t>(n), 0.0);
        ASSERT_EQ(initCudaMatrix(1.5, n, d.get()), cudaSuccess);
        const std::vector<double> got = d.read();
        EXPECT_EQ(got.back(), 1.5) << "n " << n;
        EXPECT_EQ(got[std::size_t(1) << 24], 1.5) << "n " << n;
    }
}

TEST_F(LargeSizeTest, PackingReachesTheLastElement)
{
    for (int n : kSizes) {
        const std::vector<double> re = patterned(n);
        DeviceArray<double> dre(re), dim(static_cast<std::size_t>(n), -2.0);
        DeviceArray<double2> out(static_cast<std::size_t>(n), cx(0, 0));
        ASSERT_EQ(createcucomplex(dre.get(), dim.get(), 1, n, out.get()), cudaSuccess);
        EXPECT_EQ(out.read().back(), cx(re.back(), -2.0)) << "create, n " << n;
        // Reuses the output of the previous step, whose last imaginary part is -2. Reading 0 there
        // afterwards proves that the rewrite got to the last element.
        ASSERT_EQ(rewritecucomplex(dre.get(), 1, n, out.get()), cudaSuccess);
        EXPECT_EQ(out.read().back(), cx(re.back(), 0.0)) << "rewrite, n " << n;

        // 4.0 differs from the -2 and 0 left by the two steps before, so the value read back must
        // come from this write.
        std::vector<double> hostIm(static_cast<std::size_t>(n), 4.0);
        ASSERT_EQ(writecucomplex(re.data(), hostIm.data(), 1, n, out.get()), cudaSuccess);
        std::vector<double> backRe(static_cast<std::size_t>(n), 0.0), backIm(static_cast<std::size_t>(n), 0.0);
        ASSERT_EQ(readcucomplex(backRe.data(), backIm.data(), 1, n, out.get()), cudaSuccess);
        EXPECT_EQ(backRe.back(), re.back()) << "write/read, n " << n;
        EXPECT_EQ(backIm.back(), 4.0) << "write/read, n " << n;
    }
}

TEST_F(LargeSizeTest, KroneckerReachesTheLastElement)
{
    // 1 x 4097 by 1 x 4097: 16 785 409 elements, 2^24 + 8193.
    const int m = 4097;
    std::vector<double> a(m), b(m);
    for (int i = 0; i < m; ++i) {
        a[static_cast<std::size_t>(i)] = i + 1;
        // Multiples of 1/1024 times whole numbers up to 4097 are exact in double, so the products
        // can be compared for equality.
        b[static_cast<std::size_t>(i)] = 1.0 / 1024 * (i % 7 + 1);
    }
    DeviceArray<double> da(a), db(b), out(static_cast<std::size_t>(m) * m, 0.0);
    ASSERT_EQ(cudaKronecker(da.get(), 1, m, false, db.get(), 1, m, false, out.get()), cudaSuccess);
    const std::vector<double> got = out.read();
    EXPECT_EQ(got.back(), a.back() * b.back());
    // Each element of a spans m consecutive outputs, so the last m outputs belong to a.back() and
    // start with b.front(): 4097 * 1/1024. The very last one is 4097 * 2/1024, since 4096 % 7 + 1
    // = 2.
    EXPECT_EQ(got[got.size() - m], a.back() * b.front());
}

TEST_F(LargeSizeTest, ElementwiseExtremaReachTheLastElement)
{
    for (int n : kSizes) {
        // The last pattern values are 216.5 and 240.5, both below 500, so the maximum comes from b
        // and the minimum from a.
        DeviceArray<double> a(patterned(n)), b(static_cast<std::size_t>(n), 500.0);
        DeviceArray<double> out(static_cast<std::size_t>(n), -1.0);
        ASSERT_EQ(cudaMaxElementwise(a.get(), b.get(), out.get(), 1, n), cudaSuccess);
        const double last = pattern(static_cast<std::size_t>(n) - 1);
        EXPECT_EQ(out.read().back(), last > 500.0 ? last : 500.0) << "max, n " << n;
        // The shape is turned to n x 1 here, after 1 x n above, so the large count stands once in
        // either dimension. The output still holds the 500 of the maximum, which the minimum must
        // replace.
        ASSERT_EQ(cudaMinElementwise(a.get(), b.get(), out.get(), n, 1), cudaSuccess);
        EXPECT_EQ(out.read().back(), last < 500.0 ? last : 500.0) << "min, n " << n;
    }
}

}  // namespace
