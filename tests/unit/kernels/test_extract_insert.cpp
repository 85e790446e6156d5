// Gather and scatter at 1-based positions, with the device error flags.
#include "kernel_fixture.h"

namespace {

// Fills outputs before a call. The gather inputs have real parts of zero or more, so finding this
// value afterwards means that the element wasn't written.
constexpr double kUnwritten = -99;

// One gather from a three-element input; error is 0, or -1 when at least one position is refused.
struct GatherCase {
    std::vector<double> positions;
    std::vector<double> expected;  // kUnwritten where the output is left alone
    int error;
};

// Shared by the real and complex tests. The input elements are 10, 20 and 30, so a position is
// valid if it truncates to 1, 2 or 3: 3.999999 gives 30, while 4 and 0.999999 are refused. A
// refused position doesn't stop the others of its list.
const GatherCase kGatherCases[] = {
    {{3, 1}, {30, 10}, 0},
    {{2.9}, {20}, 0},  // truncated toward zero
    {{3}, {30}, 0},
    {{0.5}, {kUnwritten}, -1},
    {{0}, {kUnwritten}, -1},
    {{4}, {kUnwritten}, -1},
    {{-1}, {kUnwritten}, -1},
    {{NAN}, {kUnwritten}, -1},
    {{1, 4}, {10, kUnwritten}, -1},  // valid positions are still gathered
    // Truncation at the ends of the range: just below size + 1 is the last
    // element, just below 1 and beyond INT_MAX are refused.
    {{3.999999}, {30}, 0},
    {{0.999999, 1}, {kUnwritten, 10}, -1},
    {{-0.5}, {kUnwritten}, -1},
    {{4294967298.0}, {kUnwritten}, -1},  // saturates, does not wrap to 2
    {{INFINITY, -INFINITY}, {kUnwritten, kUnwritten}, -1},
    // Positions that run on by one, and lists that only look like a run.
    {{1, 2, 3}, {10, 20, 30}, 0},
    {{2, 3, 4}, {20, 30, kUnwritten}, -1},
    {{0, 1, 2}, {kUnwritten, 10, 20}, -1},
    {{1.5, 2.5, 3.5}, {10, 20, 30}, 0},
    {{1, 2, NAN}, {10, 20, kUnwritten}, -1},
    {{2, 3, 3}, {20, 30, 30}, 0},
};

using ExtractTest = KernelTest;

TEST_F(ExtractTest, RealGather)
{
    DeviceArray<double> input(std::vector<double>{10, 20, 30});
    for (const GatherCase& c : kGatherCases) {
        SCOPED_TRACE(testing::PrintToString(c.positions));
        DeviceArray<double> positions(c.positions);
        const int n = static_cast<int>(c.positions.size());
        DeviceArray<double> output(n, kUnwritten);
        // Starts at a value that is neither 0 nor -1, so the check passes only if the call writes
        // the flag.
        int error = 5;
        // A refused position doesn't make the call itself fail: it returns cudaSuccess and reports
        // the refusal through the flag alone.
        ASSERT_EQ(cudaExtract(input.get(), 3, output.get(), positions.get(), n, &error), cudaSuccess);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(output.read(), c.expected);
    }
}

TEST_F(ExtractTest, ComplexGather)
{
    DeviceArray<double2> input(std::vector<double2>{cx(10, -1), cx(20, -2), cx(30, -3)});
    for (const GatherCase& c : kGatherCases) {
        SCOPED_TRACE(testing::PrintToString(c.positions));
        DeviceArray<double> positions(c.positions);
        const int n = static_cast<int>(c.positions.size());
        DeviceArray<double2> output(n, cx(kUnwritten, kUnwritten));
        int error = 5;
        ASSERT_EQ(cudaZExtract(input.get(), 3, output.get(), positions.get(), n, &error), cudaSuccess);
        EXPECT_EQ(error, c.error);
        std::vector<double2> expected;
        // Builds the complex result from the real table: the input pairs v with -v / 10, so 20
        // stands for 20-2i. Where nothing is written, both parts keep the fill value.
        for (double v : c.expected)
            expected.push_back(v == kUnwritten ? cx(kUnwritten, kUnwritten) : cx(v, -v / 10));
        EXPECT_EQ(output.read(), expected);
    }
}

TEST_F(ExtractTest, ResetAndWorkLaunches)
{
    const int n = 2100;
    std::vector<double> values(n), positions(n);
    for (int i = 0; i < n; ++i) {
        values[i] = i;
        // Position n - i runs from 2100 down to 1, so output 0 takes the last value.
        positions[i] = n - i;  // reversed
    }
    DeviceArray<double> input(values), pos(positions), output(n, 0.0);
    int error = 5;
    ASSERT_EQ(cudaExtract(input.get(), n, output.get(), pos.get(), n, &error), cudaSuccess);
    EXPECT_EQ(error, 0);
    std::vector<double> reversed(values.rbegin(), values.rend());
    EXPECT_EQ(output.read(), reversed);
    const auto log = simdevice::test::launchLog();
    // Exactly two launches, in this order: a single thread clears the error flag before the
    // threads of the gather can set it.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kernel, "initErrExtract");
    EXPECT_EQ(log[0].grid.x * log[0].block.x, 1u);
    EXPECT_EQ(log[1].kernel, "extract_kernel");
    // 2100 positions need three blocks of 1024 threads; the last has 52 positions to serve.
    EXPECT_EQ(log[1].grid.x, 3u);
    EXPECT_EQ(log[1].block.x, 1024u);
}

// Over several blocks, a refused position leaves only its own element alone,
// wherever it falls in its block, for the gather and for the scatter.
TEST_F(ExtractTest, RefusedPositionsInLaterBlocksStopOnlyTheirThreads)
{
    const int n = 2100;
    // The last thread of the first block, the first of the second, one inside the second, and the
    // very last position.
    const std::vector<int> refused = {1023, 1024, 1500, 2099};
    std::vector<double> values(n), positions(n);
    for (int i = 0; i < n; ++i) {
        values[i] = i;
        positions[i] = n - i;
    }
    std::vector<double> gathered(values.rbegin(), values.rend());
    std::vector<double> scattered(n, kUnwritten);
    for (int i = 0; i < n; ++i)
        scattered[n - 1 - i] = values[i];
    for (int k : refused) {
        // Must come before the position is overwritten, since the original position tells which
        // target element will now stay untouched. For k = 1024 that is position 1076, index 1075.
        scattered[static_cast<int>(positions[k]) - 1] = kUnwritten;
        // Even entries get 0, below the range, and odd ones get 2101, just above it, so both
        // bounds are tested.
        positions[k] = k % 2 == 0 ? 0.0 : n + 1.0;
        gathered[k] = kUnwritten;
    }
    DeviceArray<double> input(values), pos(positions), output(n, kUnwritten), target(n, kUnwritten);
    int error = 5;
    ASSERT_EQ(cudaExtract(input.get(), n, output.get(), pos.get(), n, &error), cudaSuccess);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(output.read(), gathered);
    error = 5;
    ASSERT_EQ(cudaInsert(target.get(), n, input.get(), pos.get(), n, 0, &error), cudaSuccess);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(target.read(), scattered);
}

// Blocks of positions that run on by one, over several blocks, one of them
// broken by a position that does not follow: every element is the one its
// own position designates.
TEST_F(ExtractTest, RunsOfPositionsOverSeveralBlocks)
{
    const int n = 2100;
    // The positions run from 6 to n + 5, so the last one is exactly the last element of the input.
    const int size = n + 5;
    std::vector<double> values(size), positions(n);
    for (int i = 0; i < size; ++i)
        values[i] = 0.5 * i;
    for (int i = 0; i < n; ++i)
        positions[i] = i + 6;
    // Falls in the second block, which covers entries 1024 to 2047. Position 3 isn't used
    // elsewhere, as the run starts at 6, so no target is written twice and the scatter result
    // doesn't depend on thread order. Element 1506 loses its writer and keeps its old value.
    positions[1500] = 3;
    std::vector<double> gathered(n), scattered(values);
    for (int i = 0; i < n; ++i) {
        gathered[i] = values[static_cast<int>(positions[i]) - 1];
        scattered[static_cast<int>(positions[i]) - 1] = -i;
    }
    std::vector<double> data(n);
    for (int i = 0; i < n; ++i)
        data[i] = -i;
    DeviceArray<double> input(values), pos(positions), output(n, kUnwritten), target(values), written(data);
    int error = 5;
    ASSERT_EQ(cudaExtract(input.get(), size, output.get(), pos.get(), n, &error), cudaSuccess);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(output.read(), gathered);
    error = 5;
    ASSERT_EQ(cudaInsert(target.get(), size, written.get(), pos.get(), n, 0, &error), cudaSuccess);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(target.read(), scattered);
}

// A launch of more than 16 MiB of runs, whose gathered and scattered runs
// start one element off a 16-byte boundary, an odd count and one broken
// block: every element written once, none beside.
TEST_F(ExtractTest, LargeRunsReachEveryElement)
{
    // 2^21 doubles are exactly 16 MiB; the three more push the launch over that size and make the
    // count odd.
    const int n = (1 << 21) + 3;
    const int size = n + 8;
    std::vector<double> values(size), positions(n), data(n);
    for (int i = 0; i < size; ++i)
        values[i] = i + 0.25;
    for (int i = 0; i < n; ++i) {
        positions[i] = i + 4;
        data[i] = -i;
    }
    // Breaks one block. Position 1 lies before the run, which starts at 4, so it duplicates no
    // other entry, and position 5004 is left without one.
    positions[5000] = 1;
    // One spare element on each side of the gathered run must still hold the fill value
    // afterwards.
    std::vector<double> gathered(n + 2, kUnwritten), scattered(values);
    for (int i = 0; i < n; ++i) {
        gathered[i + 1] = values[static_cast<int>(positions[i]) - 1];
        scattered[static_cast<int>(positions[i]) - 1] = data[i];
    }
    DeviceArray<double> input(values), pos(positions), written(data), output(n + 2, kUnwritten), target(values);
    int error = 5;
    // The output starts one double, 8 bytes, into its array. The scatter below gets a similar
    // offset from its first position: 4 is index 3, or 24 bytes.
    ASSERT_EQ(cudaExtract(input.get(), size, output.get() + 1, pos.get(), n, &error), cudaSuccess);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(output.read() == gathered);
    error = 5;
    ASSERT_EQ(cudaInsert(target.get(), size, written.get(), pos.get(), n, 0, &error), cudaSuccess);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(target.read() == scattered);

    // One value into every position, real and complex.
    std::vector<double> filled(values);
    // Starts from the same fill as the device array, so the elements that no position names are
    // checked as well.
    std::vector<double2> filledZ(size, cx(1, 1));
    for (int i = 0; i < n; ++i) {
        filled[static_cast<int>(positions[i]) - 1] = 7.0;
        filledZ[static_cast<int>(positions[i]) - 1] = cx(7, -7);
    }
    DeviceArray<double> seven(std::vector<double>{7.0}), real(values);
    DeviceArray<double2> sevenZ(std::vector<double2>{cx(7, -7)}), complex(size, cx(1, 1));
    // With the scalar argument set to 1, the data array holds a single element that goes to every
    // position.
    ASSERT_EQ(cudaInsert(real.get(), size, seven.get(), pos.get(), n, 1, &error), cudaSuccess);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(real.read() == filled);
    ASSERT_EQ(cudaZInsert(complex.get(), size, sevenZ.get(), pos.get(), n, 1, &error), cudaSuccess);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(complex.read() == filledZ);
}

using InsertTest = KernelTest;

// One scatter into a target of 1, 2, 3. When isScalar is 1, the single data element serves all the
// positions.
struct ScatterCase {
    std::vector<double> data;
    std::vector<double> positions;
    int isScalar;
    std::vector<double> expected;
    int error;
};

// Within a row, no two positions truncate to the same element, so the result doesn't depend on the
// order of the writes. Refused positions skip their own data only: in the row with NaN, 4294967297
// is 2^32 + 1 and must not wrap to 1, while the third entry still writes 7 to element 1. Keep data
// values different from 1, 2 and 3, because the complex tests recognise an untouched element by
// them.
const ScatterCase kScatterCases[] = {
    {{7}, {1, 3}, 1, {7, 2, 7}, 0},
    {{8, 9}, {3, 1}, 0, {9, 2, 8}, 0},
    {{5, 6}, {1.7, 4}, 0, {5, 2, 3}, -1},
    {{5}, {0.5, 2}, 1, {1, 5, 3}, -1},
    {{5, 6}, {3.999999, 4}, 0, {1, 2, 5}, -1},
    {{5, 6, 7}, {NAN, 4294967297.0, 1}, 0, {7, 2, 3}, -1},
    {{5, 6, 7}, {1, 2, 3}, 0, {5, 6, 7}, 0},
    {{5}, {2, 3}, 1, {1, 5, 5}, 0},
    {{5, 6, 7}, {2, 3, 4}, 0, {1, 5, 6}, -1},
    {{5, 6}, {1.5, 2.5}, 0, {5, 6, 3}, 0},
};

TEST_F(InsertTest, RealScatter)
{
    for (const ScatterCase& c : kScatterCases) {
        SCOPED_TRACE(testing::PrintToString(c.positions));
        DeviceArray<double> target(std::vector<double>{1, 2, 3}), data(c.data), positions(c.positions);
        int error = 5;
        ASSERT_EQ(cudaInsert(target.get(), 3, data.get(), positions.get(), static_cast<int>(c.positions.size()),
                             c.isScalar, &error),
                  cudaSuccess);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(target.read(), c.expected);
    }
}

TEST_F(InsertTest, ComplexScatterWritesBothParts)
{
    for (const ScatterCase& c : kScatterCases) {
        SCOPED_TRACE(testing::PrintToString(c.positions));
        DeviceArray<double2> target(std::vector<double2>{cx(1, 1), cx(2, 2), cx(3, 3)});
        std::vector<double2> data;
        for (double v : c.data)
            data.push_back(cx(v, -v));
        DeviceArray<double2> dData(data);
        DeviceArray<double> positions(c.positions);
        int error = 5;
        ASSERT_EQ(cudaZInsert(target.get(), 3, dData.get(), positions.get(), static_cast<int>(c.positions.size()),
                              c.isScalar, &error),
                  cudaSuccess);
        EXPECT_EQ(error, c.error);
        std::vector<double2> expected;
        // An element equal to k + 1 wasn't written and keeps both of its old parts. A written one
        // has v and -v, which shows that the imaginary part was stored too.
        for (int k = 0; k < 3; ++k)
            expected.push_back(c.expected[k] == k + 1 ? cx(k + 1, k + 1) : cx(c.expected[k], -c.expected[k]));
        EXPECT_EQ(target.read(), expected);
    }
}

// Real data written into a complex target sets the imaginary part to zero, but only at the
// positions written; the neighbours keep theirs.
TEST_F(InsertTest, MixedScatterClearsOnlyTheWrittenImaginaryParts)
{
    for (const ScatterCase& c : kScatterCases) {
        SCOPED_TRACE(testing::PrintToString(c.positions));
        DeviceArray<double2> target(std::vector<double2>{cx(1, 1), cx(2, 2), cx(3, 3)});
        DeviceArray<double> data(c.data), positions(c.positions);
        int error = 5;
        ASSERT_EQ(cudaZDInsert(target.get(), 3, data.get(), positions.get(), static_cast<int>(c.positions.size()),
                               c.isScalar, &error),
                  cudaSuccess);
        EXPECT_EQ(error, c.error);
        std::vector<double2> expected;
        // For the first row the expected target is 7+0i, 2+2i, 7+0i.
        for (int k = 0; k < 3; ++k)
            expected.push_back(c.expected[k] == k + 1 ? cx(k + 1, k + 1) : cx(c.expected[k], 0.0));
        EXPECT_EQ(target.read(), expected);
    }
}

// Makes an insert and an extract fail before both succeed, so a flag left set by either function
// would show up in the later calls. Position 9 lies outside the three elements, position 2 inside.
TEST_F(InsertTest, EachCallResetsItsFlag)
{
    DeviceArray<double> target(3, 0.0), data(1, 4.0), bad(std::vector<double>{9}), good(std::vector<double>{2});
    DeviceArray<double> output(1, 0.0);
    int error = 0;
    ASSERT_EQ(cudaInsert(target.get(), 3, data.get(), bad.get(), 1, 1, &error), cudaSuccess);
    ASSERT_EQ(error, -1);
    ASSERT_EQ(cudaExtract(target.get(), 3, output.get(), bad.get(), 1, &error), cudaSuccess);
    ASSERT_EQ(error, -1);
    ASSERT_EQ(cudaInsert(target.get(), 3, data.get(), good.get(), 1, 1, &error), cudaSuccess);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(cudaExtract(target.get(), 3, output.get(), good.get(), 1, &error), cudaSuccess);
    EXPECT_EQ(error, 0);
    // The extract reads back the 4 that the successful insert put at position 2.
    EXPECT_EQ(output.read(), std::vector<double>{4.0});
}

// A count of zero is an invalid launch size, so the call returns an error, yet the flag goes from
// 5 to 0: it's written even when no position is processed.
TEST_F(InsertTest, NoPositionsIsRefusedWithTheFlagCleared)
{
    DeviceArray<double> target(3, 0.0), data(1, 4.0), positions(1, 1.0);
    int error = 5;
    EXPECT_EQ(cudaInsert(target.get(), 3, data.get(), positions.get(), 0, 1, &error), cudaErrorInvalidConfiguration);
    EXPECT_EQ(error, 0);
    error = 5;
    EXPECT_EQ(cudaExtract(target.get(), 3, data.get(), positions.get(), 0, &error), cudaErrorInvalidConfiguration);
    EXPECT_EQ(error, 0);
    // The refused insert left the target as it was.
    EXPECT_EQ(target.read(), std::vector<double>(3, 0.0));
}

}  // namespace
