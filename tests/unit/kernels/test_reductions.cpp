// Sums, extrema and the increasing-order test.
#include "kernel_fixture.h"

#include <algorithm>

namespace {

using ReductionTest = KernelTest;

// An input size and the grid width expected for each pass. The widths follow from dividing by the
// block of 1024 and rounding up until one block is left.
struct SumCase {
    int elems;
    std::vector<unsigned> grids;  // one launch per pass
};

TEST_F(ReductionTest, SumOfOnesTakesOnePassPerFactorOfTheBlock)
{
    // For 3000000 elements: 3000000 / 1024 rounds up to 2930 blocks, 2930 / 1024 to 3, and 3 /
    // 1024 to 1. At 1024 a single block is enough, while 1025 needs two and therefore a second
    // pass.
    const SumCase cases[] = {{1, {1}}, {1024, {1}}, {1025, {2, 1}}, {3000000, {2930, 3, 1}}};
    for (const SumCase& c : cases) {
        SCOPED_TRACE(c.elems);
        // Without this the launches of earlier cases would still be in the log and the count below
        // would be too high.
        simdevice::test::clearLaunchLog();
        DeviceArray<double> d(c.elems, 1.0);
        double sum = -1;
        ASSERT_EQ(cudaDsum(c.elems, d.get(), &sum), cudaSuccess);
        EXPECT_EQ(sum, static_cast<double>(c.elems));
        const auto launches = launchesOf("dsum_kernel");
        ASSERT_EQ(launches.size(), c.grids.size());
        for (std::size_t i = 0; i < launches.size(); ++i) {
            EXPECT_EQ(launches[i].grid.x, c.grids[i]);
            EXPECT_EQ(launches[i].block.x, 1024u);
            // Shared memory holds one partial sum per thread of the block, also in passes where
            // most threads have no element.
            EXPECT_EQ(launches[i].sharedBytes, 1024u * sizeof(double));
        }
        // Only d is left; the buffers for the partial sums between passes are gone.
        EXPECT_EQ(liveCount(), 1u);
    }
}

TEST_F(ReductionTest, ComplexSumAddsBothParts)
{
    DeviceArray<double2> two(std::vector<double2>{cx(1, 2), cx(3, -5)});
    double2 sum = cx(0, 0);
    ASSERT_EQ(cudaZsum(2, two.get(), &sum), cudaSuccess);
    EXPECT_EQ(sum, cx(4, -3));

    const int n = 5000;
    std::vector<double2> values(n);
    for (int i = 0; i < n; ++i)
        values[i] = cx(i, -2.0 * i);
    DeviceArray<double2> many(values);
    ASSERT_EQ(cudaZsum(n, many.get(), &sum), cudaSuccess);
    // 0 + 1 + ... + 4999 = 4999 * 5000 / 2 = 12497500, and the imaginary part is -2 times that.
    // All partial sums are whole numbers that double holds exactly, so the order of additions has
    // no effect.
    EXPECT_EQ(sum, cx(12497500, -24995000));
    const auto launches = launchesOf("zsum_kernel");
    ASSERT_EQ(launches.size(), 3u);  // one for the pair, two for the 5000
    // The log was not cleared, so index 2 is the second pass of the 5000. A complex partial takes
    // two doubles per thread.
    EXPECT_EQ(launches[2].sharedBytes, 1024u * sizeof(double2));
}

TEST_F(ReductionTest, FirstPassIsCappedAtTheGridLimit)
{
    // The first argument sets the threads per block and the last one the grid limit. Later passes
    // need no cap of their own, since their block counts only shrink.
    useDevice(1024, 1024, 4);
    const int n = 10000;  // 10 blocks wanted, 4 allowed: each thread strides
    std::vector<double> values(n);
    for (int i = 0; i < n; ++i)
        values[i] = (i * 37) % 1000;
    // Both special values lie beyond the first 4 * 1024 = 4096 elements, so only a striding thread
    // meets them. 9999 = 1807 + 2 * 4096 is the third element of the thread at position 1807, and
    // 6000 = 1904 + 4096 is the second of the one at 1904.
    values[9999] = 5000;
    values[6000] = -7;
    DeviceArray<double> d(values);
    double sum = 0, largest = 0, smallest = 0;
    ASSERT_EQ(cudaDsum(n, d.get(), &sum), cudaSuccess);
    // The values are whole numbers, so this plain left-to-right sum is exact and equals the
    // kernel's despite the different order.
    double expected = 0;
    for (double v : values)
        expected += v;
    EXPECT_EQ(sum, expected);
    ASSERT_EQ(cudaIdmax(n, d.get(), &largest), cudaSuccess);
    EXPECT_EQ(largest, 5000);
    ASSERT_EQ(cudaIdmin(n, d.get(), &smallest), cudaSuccess);
    EXPECT_EQ(smallest, -7);
    const auto launches = launchesOf("idmax_kernel");
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].grid.x, 4u);
    EXPECT_EQ(launches[1].grid.x, 1u);
}

TEST_F(ReductionTest, BlockSizeNeedNotBeAPowerOfTwo)
{
    useDevice(1000, 1024, 65535);
    // Three blocks, the last one half full. Halving a block of 1000 goes 500, 250, 125 and then
    // meets odd counts, where one partial has no partner.
    const int n = 2500;
    std::vector<double> values(n);
    for (int i = 0; i < n; ++i)
        values[i] = i;
    DeviceArray<double> d(values);
    double sum = 0, largest = 0;
    ASSERT_EQ(cudaDsum(n, d.get(), &sum), cudaSuccess);
    EXPECT_EQ(sum, 2500.0 * 2499 / 2);
    ASSERT_EQ(cudaIdmax(n, d.get(), &largest), cudaSuccess);
    EXPECT_EQ(largest, 2499);
}

struct ExtremumCase {
    std::vector<double> values;
    double largest, smallest;  // NaN where a NaN stays
};

TEST_F(ReductionTest, ExtremaReturnTheValueAndNeverPreferNaN)
{
    // The folds behave like x > acc ? x : acc, and a comparison with NaN is false. A NaN that is
    // already the accumulator therefore stays, and a NaN that arrives later is dropped. Equal
    // zeros also compare false, so the earlier one keeps its sign.
    const ExtremumCase cases[] = {
        {{-3, -1, -2}, -1, -3},
        {{4}, 4, 4},
        {{NAN, 1, 2}, NAN, NAN},  // a NaN in the first slot is never replaced
        {{1, NAN, 2}, 2, 1},
        {{2, 1, NAN}, 2, 1},
        {{-0.0, 0.0}, -0.0, -0.0},  // ties keep the earlier value
        {{0.0, -0.0}, 0.0, 0.0},
    };
    for (const ExtremumCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        DeviceArray<double> d(c.values);
        const int n = static_cast<int>(c.values.size());
        // 99 occurs in none of the cases, so a result that was not written cannot pass.
        double largest = 99, smallest = 99;
        ASSERT_EQ(cudaIdmax(n, d.get(), &largest), cudaSuccess);
        ASSERT_EQ(cudaIdmin(n, d.get(), &smallest), cudaSuccess);
        // Bits are compared because == would reject a correct NaN and accept a zero of the wrong
        // sign.
        EXPECT_TRUE(sameBits(std::vector<double>{largest}, std::vector<double>{c.largest})) << largest;
        EXPECT_TRUE(sameBits(std::vector<double>{smallest}, std::vector<double>{c.smallest})) << smallest;
    }
}

TEST_F(ReductionTest, ExtremaSeeTheLastElementOfAPartialBlock)
{
    // One full block and a second with a single element. That element, index 1024, is both the
    // maximum of rising (1024) and the minimum of falling (1025 - 1024 = 1).
    const int n = 1025;
    std::vector<double> rising(n), falling(n);
    for (int i = 0; i < n; ++i) {
        rising[i] = i;
        falling[i] = n - i;
    }
    DeviceArray<double> up(rising), down(falling);
    double largest = 0, smallest = 0;
    ASSERT_EQ(cudaIdmax(n, up.get(), &largest), cudaSuccess);
    EXPECT_EQ(largest, 1024);
    ASSERT_EQ(cudaIdmin(n, down.get(), &smallest), cudaSuccess);
    EXPECT_EQ(smallest, 1);
    EXPECT_EQ(launchesOf("idmax_kernel").size(), 2u);
}

// The order of operations the reduction kernels promise, on the host: each
// thread folds its grid-stride slice in order, then the block halves its
// partials, pass after pass. valid() tells whether a slot holds a value (the
// extrema skip empty slots, the sum adds zeros).
template <class T, class Start, class Fold>
T modelReduction(std::vector<T> input, int block, int gridCap, Start start, Fold fold, bool extremum)
{
    int n = static_cast<int>(input.size());
    // Rounds up in integers, then applies the cap. The input must not be empty, as there would be
    // no partial to return, and block must be above 1, or the number of blocks would not shrink
    // from pass to pass.
    int blocks = std::min((n + block - 1) / block, gridCap);
    for (;;) {
        std::vector<T> partial(static_cast<std::size_t>(blocks));
        // The distance between two elements of the same thread, which is the number of threads in
        // the whole grid. 10000 elements with block 1024 and cap 4 give 4096, so thread 0 folds
        // elements 0, 4096 and 8192.
        const long long gridStride = static_cast<long long>(block) * blocks;
        for (int b = 0; b < blocks; ++b) {
            // Threads without an element keep start. For the sum that is a harmless 0.0; for the
            // extrema such slots have to be skipped further down.
            std::vector<T> acc(static_cast<std::size_t>(block), start);
            for (int t = 0; t < block; ++t) {
                const long long pos = static_cast<long long>(b) * block + t;
                // An extremum takes its first element as it is, because folding it with the start
                // value 0.0 would make 0 the maximum of negative input. The sum does fold into
                // 0.0, which turns a lone -0.0 into +0.0.
                for (long long i = pos; i < n; i += gridStride)
                    acc[t] = extremum && i == pos ? input[i] : fold(input[i], acc[t]);
            }
            for (int active = block; active > 1;) {
                // Rounded up so that odd counts work. With 7 active slots the stride is 4: slots 0
                // to 2 take in slots 4 to 6, and slot 3 waits for the next round. The counts then
                // go 4, 2, 1.
                const int stride = (active + 1) / 2;
                // For an extremum, a partner whose position is at or past n received no element
                // and still holds start, which could beat real values. Such positions occur in a
                // block that is not full.
                for (int t = 0; t < active - stride; ++t)
                    if (!extremum || static_cast<long long>(b) * block + t + stride < n)
                        acc[t] = fold(acc[t + stride], acc[t]);
                active = stride;
            }
            partial[b] = acc[0];
        }
        if (blocks <= 1)
            return partial[0];
        // The partials, one per block, become the input of the next pass. 5000 elements leave 5
        // partials, which one block then folds to the result.
        input = std::move(partial);
        n = blocks;
        // The grid limit is not applied again: the count is already within it and dividing by the
        // block cannot raise it.
        blocks = (blocks + block - 1) / block;
    }
}

struct OrderCase {
    int elems, block, gridCap, workers;
};

// Values whose sum depends on the order of additions, NaNs here and there:
// the kernels must give the model's bits, whatever the executor's worker
// count.
TEST_F(ReductionTest, ResultsHaveTheBitsOfTheFixedOrder)
{
    // The cases combine partial blocks, capped grids and small blocks. 5000 elements with block 7
    // take five passes: 715, 103, 15, 3 and 1 blocks. 10000 with cap 4 and 9999 with cap 3 make
    // threads stride. 70001 runs with four workers and with one, against the same expected bits.
    const OrderCase cases[] = {
        {1, 1024, 65535, 1},     {1000, 1024, 65535, 3}, {1025, 1024, 65535, 2},
        {70001, 1024, 65535, 4}, {70001, 1024, 65535, 1}, {300000, 1024, 65535, 4},
        {10000, 1024, 4, 3},     {9999, 1000, 3, 2},     {5000, 7, 65535, 4},
        {2500, 1000, 65535, 2},  {3601, 36, 65535, 2},   {100, 1024, 65535, 1},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elems << " elements, block " << c.block << ", grid " << c.gridCap
                                        << ", workers " << c.workers);
        simdevice::test::DeviceSet set;
        set.devices[0].maxThreadsDim[0] = c.block;
        set.devices[0].maxGridSize[0] = c.gridCap;
        set.workerThreads = c.workers;
        // The device is set up before the arrays are created. They are local to the iteration, so
        // none of them is alive when the next case configures the device again.
        simdevice::test::configure(set);
        std::vector<double> values(static_cast<std::size_t>(c.elems));
        std::vector<double2> pairs(values.size());
        // The seed is fixed, so each run sees the same values. The unsigned multiplication wraps
        // around, which is well defined.
        unsigned seed = 12345;
        for (std::size_t i = 0; i < values.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            // seed >> 8 is below 2^24, so the first factor lies in [-128, 128). The last factor is
            // 1 for i % 7 == 0 and up to about 6e8 otherwise. Adding numbers of such different
            // size rounds, so another order of additions tends to give other bits.
            values[i] = (static_cast<double>(seed >> 8) / 65536.0 - 128.0) * 1e-3 * (1.0 + (i % 7) * 1e8);
            pairs[i] = cx(values[i], values[i] * -0.37);
        }
        std::vector<double> withNaN = values;
        // NaNs go to 3, 1000, 1997 and so on. 997 and the block sizes share no factor, so they
        // fall on different slots from block to block. Inputs of three elements or fewer get none.
        for (std::size_t i = 3; i < withNaN.size(); i += 997)
            withNaN[i] = NAN;
        // Ties everywhere, across blocks too: which zero wins shows the order.
        std::vector<double> zeros(values.size());
        for (std::size_t i = 0; i < zeros.size(); ++i)
            zeros[i] = (i * 7) % 3 == 1 ? -0.0 : 0.0;

        DeviceArray<double> d(values), nan(withNaN), signedZeros(zeros);
        DeviceArray<double2> z(pairs);
        double sum = 0, largest = 0, smallest = 0;
        double2 zsum = cx(0, 0);
        ASSERT_EQ(cudaDsum(c.elems, d.get(), &sum), cudaSuccess);
        ASSERT_EQ(cudaZsum(c.elems, z.get(), &zsum), cudaSuccess);
        ASSERT_EQ(cudaIdmax(c.elems, nan.get(), &largest), cudaSuccess);
        ASSERT_EQ(cudaIdmin(c.elems, nan.get(), &smallest), cudaSuccess);
        // The input is nothing but zeros, so a 1 left here would mean that the result was not
        // written.
        double largestZero = 1, smallestZero = 1;
        ASSERT_EQ(cudaIdmax(c.elems, signedZeros.get(), &largestZero), cudaSuccess);
        ASSERT_EQ(cudaIdmin(c.elems, signedZeros.get(), &smallestZero), cudaSuccess);

        // In the folds x is the newcomer and acc the value kept so far. The order of the operands
        // matters for the extrema: a tie or a NaN makes the comparison false and keeps acc.
        const auto add = [](double x, double acc) { return acc + x; };
        const auto addPair = [](double2 x, double2 acc) { return cx(acc.x + x.x, acc.y + x.y); };
        const auto greater = [](double x, double acc) { return x > acc ? x : acc; };
        const auto smaller = [](double x, double acc) { return x < acc ? x : acc; };
        const double2 zero = cx(0, 0);
        EXPECT_TRUE(sameBits(std::vector<double>{sum},
                             std::vector<double>{modelReduction(values, c.block, c.gridCap, 0.0, add, false)}));
        const double2 expected = modelReduction(pairs, c.block, c.gridCap, zero, addPair, false);
        // The two parts are laid out as plain doubles so that the same bit comparison serves
        // complex results.
        EXPECT_TRUE(sameBits(std::vector<double>{zsum.x, zsum.y}, std::vector<double>{expected.x, expected.y}));
        EXPECT_TRUE(sameBits(std::vector<double>{largest},
                             std::vector<double>{modelReduction(withNaN, c.block, c.gridCap, 0.0, greater, true)}))
            << largest;
        EXPECT_TRUE(sameBits(std::vector<double>{smallest},
                             std::vector<double>{modelReduction(withNaN, c.block, c.gridCap, 0.0, smaller, true)}))
            << smallest;
        EXPECT_TRUE(sameBits(std::vector<double>{largestZero, smallestZero},
                             std::vector<double>{modelReduction(zeros, c.block, c.gridCap, 0.0, greater, true),
                                                 modelReduction(zeros, c.block, c.gridCap, 0.0, smaller, true)}));
    }
}

// A named way to fill an input, given the element index and the block size so that a pattern can
// aim at a certain slot of each block. value is a plain function pointer, so the lambdas assigned
// to it must not capture anything.
struct BlockPattern {
    const char* name;
    double (*value)(std::size_t i, std::size_t block);  // element i, block size
};

double spread(std::size_t i)
{
    // Depends on i alone, with no running seed, so patterns can call it for single elements in any
    // order. The product wraps around in unsigned arithmetic.
    const unsigned seed = static_cast<unsigned>(i) * 2654435761u + 12345u;
    // The result lies between -128 and 128 times a factor of 1 to about 4e9, a mix of magnitudes
    // that makes sums sensitive to their order.
    return (static_cast<double>(seed >> 8) / 65536.0 - 128.0) * (1.0 + (i % 5) * 1e9);
}

// Full blocks run a schedule of their own on the simulated device: their
// results must have the model's bits all the same, at block boundaries,
// with ties, NaNs at the first, a middle and the last slot of each block,
// signed zeros, infinities and overflowing sums.
TEST_F(ReductionTest, FullBlocksKeepThePerThreadBits)
{
    // Some patterns need a minimum size to take effect: the single infinity sits at index 40, and
    // the negative infinity at slot 9 does not occur with blocks of 8. In the last pattern two
    // neighbours add up to about 2.5e308, beyond the largest double of about 1.8e308, so sums
    // become infinite.
    const BlockPattern patterns[] = {
        {"spread", [](std::size_t i, std::size_t) { return spread(i); }},
        {"ties of the extremum", [](std::size_t i, std::size_t) { return i % 3 == 0 ? 7.5 : i % 3 == 1 ? -7.5 : 0.25; }},
        {"NaN first in each block", [](std::size_t i, std::size_t b) { return i % b == 0 ? NAN : spread(i); }},
        {"NaN in the middle", [](std::size_t i, std::size_t b) { return i % b == b / 2 + 1 ? NAN : spread(i); }},
        {"NaN last in each block", [](std::size_t i, std::size_t b) { return i % b == b - 1 ? NAN : spread(i); }},
        {"signed zeros only", [](std::size_t i, std::size_t) { return (i * 7) % 5 < 2 ? -0.0 : 0.0; }},
        {"negative zeros only", [](std::size_t, std::size_t) { return -0.0; }},
        {"zeros under negatives", [](std::size_t i, std::size_t) { return i % 4 == 3 ? -1.0 - i : i % 4 == 1 ? 0.0 : -0.0; }},
        {"zeros over positives", [](std::size_t i, std::size_t) { return i % 4 == 3 ? 1.0 + i : i % 4 == 1 ? 0.0 : -0.0; }},
        {"infinities", [](std::size_t i, std::size_t b) { return i % b == 5 ? INFINITY : i % b == 9 ? -INFINITY : spread(i); }},
        {"one infinity", [](std::size_t i, std::size_t) { return i == 40 ? -INFINITY : spread(i); }},
        {"overflowing sums", [](std::size_t i, std::size_t) { return i % 2 ? 1.5e308 : 1e308 - i; }},
    };
    struct Shape {
        int block;
        std::vector<int> sizes;
    };
    // Sizes lie on and around multiples of the block, so full blocks run alone and next to partial
    // ones: 1025 leaves one element over, 4104 leaves eight. 256 with block 16 and 64 with block 8
    // leave exactly one block of partials, so the second pass is full as well.
    const Shape shapes[] = {
        {1024, {1023, 1024, 1025, 2048, 4104, 8193}},
        {512, {512, 1536, 1537}},
        {1000, {1000, 3000, 3001}},  // four streams, then the step-by-step tree
        {36, {36, 360, 361}},        // divisible by 4, not by 8
        {16, {16, 48, 256}},
        {8, {8, 64, 65}},
    };
    const auto add = [](double x, double acc) { return acc + x; };
    const auto addPair = [](double2 x, double2 acc) { return cx(acc.x + x.x, acc.y + x.y); };
    const auto greater = [](double x, double acc) { return x > acc ? x : acc; };
    const auto smaller = [](double x, double acc) { return x < acc ? x : acc; };
    for (const Shape& shape : shapes) {
        useDevice(shape.block, 1024, 65535);
        for (const int n : shape.sizes) {
            for (const BlockPattern& pattern : patterns) {
                SCOPED_TRACE(testing::Message() << pattern.name << ", " << n << " elements, block " << shape.block);
                std::vector<double> values(static_cast<std::size_t>(n));
                std::vector<double2> pairs(values.size());
                for (std::size_t i = 0; i < values.size(); ++i)
                    values[i] = pattern.value(i, static_cast<std::size_t>(shape.block));
                // The imaginary part is the same data in reverse, so a NaN or infinity usually
                // falls on different slots in the two parts, and a mix-up between them can show.
                for (std::size_t i = 0; i < values.size(); ++i)
                    pairs[i] = cx(values[i], values[values.size() - 1 - i]);
                DeviceArray<double> d(values);
                DeviceArray<double2> z(pairs);
                double sum = 1, largest = 1, smallest = 1;
                double2 zsum = cx(1, 1);
                ASSERT_EQ(cudaDsum(n, d.get(), &sum), cudaSuccess);
                ASSERT_EQ(cudaZsum(n, z.get(), &zsum), cudaSuccess);
                ASSERT_EQ(cudaIdmax(n, d.get(), &largest), cudaSuccess);
                ASSERT_EQ(cudaIdmin(n, d.get(), &smallest), cudaSuccess);
                // The cap is the same as in useDevice above. No size here comes near it, so
                // threads do not stride in these cases.
                const double2 expected = modelReduction(pairs, shape.block, 65535, cx(0, 0), addPair, false);
                EXPECT_TRUE(sameBits(std::vector<double>{sum, zsum.x, zsum.y},
                                     std::vector<double>{modelReduction(values, shape.block, 65535, 0.0, add, false),
                                                         expected.x, expected.y}))
                    << sum << " " << zsum.x << " " << zsum.y;
                // Compared as bits because these patterns contain NaNs and ties between zeros,
                // where == would be wrong in one direction or the other.
                EXPECT_TRUE(sameBits(std::vector<double>{largest, smallest},
                                     std::vector<double>{modelReduction(values, shape.block, 65535, 0.0, greater, true),
                                                         modelReduction(values, shape.block, 65535, 0.0, smaller, true)}))
                    << largest << " " << smallest;
            }
        }
    }
}

// Empty slots hold +0.0 and every slot starts at 0.0 + x: a sum of negative
// zeros is +0.0, whether or not its block is full.
TEST_F(ReductionTest, SumsOfNegativeZerosArePositiveZero)
{
    // One element, a partial block, a full block, one element more than a block, and several
    // blocks with a partial last one.
    for (const int n : {1, 100, 1024, 1025, 5000}) {
        SCOPED_TRACE(n);
        DeviceArray<double> d(n, -0.0);
        DeviceArray<double2> z(n, cx(-0.0, -0.0));
        double sum = -1;
        double2 zsum = cx(-1, -1);
        ASSERT_EQ(cudaDsum(n, d.get(), &sum), cudaSuccess);
        ASSERT_EQ(cudaZsum(n, z.get(), &zsum), cudaSuccess);
        // -0.0 == 0.0 holds, so only a comparison of bits can tell the sign. 0.0 + -0.0 is +0.0 in
        // the default rounding mode.
        EXPECT_TRUE(sameBits(std::vector<double>{sum, zsum.x, zsum.y}, std::vector<double>{0.0, 0.0, 0.0}));
    }
}

struct IncreasingCase {
    std::vector<double> values;
    int expected;
};

TEST_F(ReductionTest, StrictlyIncreasing)
{
    std::vector<double> longRise(3000);
    for (int i = 0; i < 3000; ++i)
        longRise[i] = i * 0.5;
    std::vector<double> lateTie = longRise;
    // Only the last of the 2999 pairs is a tie, so the answer 0 depends on the third and last
    // block looking at its final pair.
    lateTie[2999] = lateTie[2998];
    // Equal neighbours count as not increasing. A NaN does not spoil the answer: both pairs around
    // it compare false, and {1, NAN, 3} is reported as increasing.
    const IncreasingCase cases[] = {
        {{1, 2, 2}, 0}, {{1, 2, 3}, 1}, {{1, NAN, 3}, 1}, {{3, 2}, 0},
        {{1, 2}, 1},    {longRise, 1},  {lateTie, 0},
    };
    for (const IncreasingCase& c : cases) {
        SCOPED_TRACE(c.values.size());
        DeviceArray<double> d(c.values);
        int result = 7;
        ASSERT_EQ(cudaStrictIncreasing(d.get(), static_cast<int>(c.values.size()), &result), cudaSuccess);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(liveCount(), 1u);
    }
    const auto launches = launchesOf("strictIncreasing_kernel");
    ASSERT_FALSE(launches.empty());
    // The last case has 3000 elements, thus 2999 pairs, and 2999 / 1024 rounds up to 3 blocks.
    EXPECT_EQ(launches.back().grid.x, 3u);
    EXPECT_EQ(launches.back().block.x, 1024u);
    // The first case has three elements, thus two pairs, and the block is cut down to one thread
    // per pair.
    EXPECT_EQ(launches.front().block.x, 2u);
}

TEST_F(ReductionTest, IncreasingTestOfOneElementIsRefused)
{
    DeviceArray<double> d(1, 1.0);
    int result = 7;
    // One element has no pair, so the launch would have zero threads. The result keeps its 7, and
    // the live count below shows that only d remains allocated.
    EXPECT_EQ(cudaStrictIncreasing(d.get(), 1, &result), cudaErrorInvalidConfiguration);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(liveCount(), 1u);
}

}  // namespace
