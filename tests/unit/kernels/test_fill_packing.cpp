// Fill and complex packing.
#include "kernel_fixture.h"

namespace {

using FillTest = KernelTest;

// One fill length together with the launch sizes it should be split into. The chunks add up to
// elems, so 2500 is listed as 1024 + 1024 + 452.
struct FillCase {
    int elems;
    std::vector<unsigned> chunks;  // threads of each launch
};

TEST_F(FillTest, FillsInChunksOfOneBlock)
{
    // The lengths sit around the 1024-thread chunk: 1024 still fits one launch, 1025 spills a
    // single thread into a second, and 2500 ends with a partial chunk of 452.
    const FillCase cases[] = {{1, {1}}, {1024, {1024}}, {1025, {1024, 1}}, {2500, {1024, 1024, 452}}};
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.elems);
        simdevice::test::clearLaunchLog();
        DeviceArray<double> data(c.elems + 1, -1.0);  // one guard element past the end
        ASSERT_EQ(initCudaMatrix(2.5, c.elems, data.get()), cudaSuccess);
        // Expected data is the filled range followed by the untouched guard, so one comparison
        // catches both a short fill and a write past the end.
        std::vector<double> expected(c.elems, 2.5);
        expected.push_back(-1.0);
        EXPECT_EQ(data.read(), expected);
        const auto launches = launchesOf("initMatrix_kernel");
        // This has to be fatal, because the loop below uses the launch index to read c.chunks.
        ASSERT_EQ(launches.size(), c.chunks.size());
        for (std::size_t i = 0; i < launches.size(); ++i) {
            // A chunk is a launch of its own with a single block, so block.x alone gives its
            // thread count.
            EXPECT_EQ(launches[i].grid.x, 1u);
            EXPECT_EQ(launches[i].block.x, c.chunks[i]);
        }
    }
}

TEST_F(FillTest, EmptyFillIsRefused)
{
    DeviceArray<double> data(1, -1.0);
    // A zero length comes back as an error rather than as a successful no-op, and the one
    // allocated element shows that nothing was written.
    EXPECT_EQ(initCudaMatrix(2.5, 0, data.get()), cudaErrorInvalidConfiguration);
    EXPECT_EQ(data.read(), std::vector<double>{-1.0});
}

TEST_F(FillTest, RefusedChunkIsNotRetriedAndTheRestIsFilled)
{
    DeviceArray<double> data(2500, -1.0);
    // The fault hits the first cudaLaunch only, so chunks two and three still run.
    simdevice::test::injectFault("cudaLaunch", 1, cudaErrorLaunchFailure);
    EXPECT_EQ(initCudaMatrix(2.5, 2500, data.get()), cudaErrorLaunchFailure);
    const std::vector<double> host = data.read();
    // Elements 0 to 1023 belong to the refused chunk and keep -1, while the other 2500 - 1024 =
    // 1476 are filled although the call returns the error.
    EXPECT_EQ(std::vector<double>(host.begin(), host.begin() + 1024), std::vector<double>(1024, -1.0));
    EXPECT_EQ(std::vector<double>(host.begin() + 1024, host.end()), std::vector<double>(1476, 2.5));
    // Three calls means one attempt per chunk: a retry would make it four, and stopping at the
    // failure would leave it at one.
    EXPECT_EQ(simdevice::test::callCount("cudaLaunch"), 3);
}

using PackingTest = KernelTest;

TEST_F(PackingTest, CreateIsIndependentOfTheShape)
{
    std::vector<double> re(12), im(12);
    std::vector<double2> expected(12);
    for (int k = 0; k < 12; ++k) {
        // Real and imaginary parts differ at each index, for example (3.25, -1.5) at k = 3, so
        // swapped or reordered elements would show.
        re[k] = k + 0.25;
        im[k] = -k * 0.5;
        expected[k] = cx(re[k], im[k]);
    }
    DeviceArray<double> dRe(re), dIm(im);
    // The four shapes all hold 12 elements and share one expected vector, so the shape may change
    // the launch but not the order of the data.
    const int shapes[][2] = {{3, 4}, {4, 3}, {1, 12}, {12, 1}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape[0] << "x" << shape[1]);
        DeviceArray<double2> out(12, cx(9, 9));
        ASSERT_EQ(createcucomplex(dRe.get(), dIm.get(), shape[0], shape[1], out.get()), cudaSuccess);
        EXPECT_EQ(out.read(), expected);
    }
}

TEST_F(PackingTest, RewriteClearsTheImaginaryParts)
{
    DeviceArray<double> dRe(std::vector<double>{1, -2, 3, -0.0, 5, 6});
    DeviceArray<double2> out(6, cx(9, 9));
    ASSERT_EQ(rewritecucomplex(dRe.get(), 2, 3, out.get()), cudaSuccess);
    EXPECT_EQ(out.read(), (std::vector<double2>{cx(1, 0), cx(-2, 0), cx(3, 0), cx(-0.0, 0), cx(5, 0), cx(6, 0)}));
}

TEST_F(PackingTest, WriteFromHostWithAndWithoutImaginaryPart)
{
    const std::vector<double> re{1, 2, 3, 4, 5, 6};
    const std::vector<double> im{-1, -2, -3, -4, -5, -6};
    DeviceArray<double2> out(6, cx(9, 9));
    // Taken after out exists, so the differences below count only what the write calls allocate.
    const int mallocsBefore = simdevice::test::callCount("cudaMalloc");
    ASSERT_EQ(writecucomplex(re.data(), nullptr, 3, 2, out.get()), cudaSuccess);
    EXPECT_EQ(simdevice::test::callCount("cudaMalloc") - mallocsBefore, 1);
    EXPECT_EQ(out.read(), (std::vector<double2>{cx(1, 0), cx(2, 0), cx(3, 0), cx(4, 0), cx(5, 0), cx(6, 0)}));

    ASSERT_EQ(writecucomplex(re.data(), im.data(), 3, 2, out.get()), cudaSuccess);
    // Cumulative over both calls: one allocation without an imaginary part, then two more with it.
    EXPECT_EQ(simdevice::test::callCount("cudaMalloc") - mallocsBefore, 3);
    EXPECT_EQ(out.read(), (std::vector<double2>{cx(1, -1), cx(2, -2), cx(3, -3), cx(4, -4), cx(5, -5), cx(6, -6)}));
    // Only out is still alive, so the calls have released their own allocations.
    EXPECT_EQ(liveCount(), 1u);
}

TEST_F(PackingTest, ReadThenWriteGivesTheSameBits)
{
    // Signed zeros, a subnormal, infinities and a NaN are the values that arithmetic or a plain
    // comparison could hide.
    const std::vector<double2> values{cx(-0.0, 1e-310), cx(INFINITY, -INFINITY), cx(NAN, 0.1), cx(1.0 / 3, -7),
                                      cx(1e300, -0.0), cx(2, 3)};
    DeviceArray<double2> in(values);
    std::vector<double> re(6, 0), im(6, 0);
    ASSERT_EQ(readcucomplex(re.data(), im.data(), 2, 3, in.get()), cudaSuccess);
    for (int k = 0; k < 6; ++k) {
        // Bytes are compared because a NaN is unequal to itself and -0.0 equals 0.0.
        EXPECT_EQ(std::memcmp(&re[k], &values[k].x, sizeof(double)), 0) << k;
        EXPECT_EQ(std::memcmp(&im[k], &values[k].y, sizeof(double)), 0) << k;
    }
    DeviceArray<double2> back(6, cx(9, 9));
    ASSERT_EQ(writecucomplex(re.data(), im.data(), 2, 3, back.get()), cudaSuccess);
    EXPECT_TRUE(sameBits(back.read(), values));
    EXPECT_EQ(liveCount(), 2u);
}

struct TileCase {
    // Rows run along y and columns along x, so a 2 x 3 matrix expects block (3, 2).
    int rows, cols;  // height, width
    dim3 block, grid;
};

void expectTile(const TileCase& c)
{
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols);
    simdevice::test::clearLaunchLog();
    const int n = c.rows * c.cols;
    DeviceArray<double> re(n, 1.0);
    DeviceArray<double2> out(n, cx(0, 0));
    ASSERT_EQ(rewritecucomplex(re.get(), c.rows, c.cols, out.get()), cudaSuccess);
    const auto launches = simdevice::test::launchLog();
    // Fatal, since the checks below read launches[0].
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].kernel, "writeToCucomplex");
    EXPECT_EQ(launches[0].block.x, c.block.x);
    EXPECT_EQ(launches[0].block.y, c.block.y);
    EXPECT_EQ(launches[0].grid.x, c.grid.x);
    EXPECT_EQ(launches[0].grid.y, c.grid.y);
    EXPECT_EQ(out.read(), std::vector<double2>(n, cx(1, 0)));
}

TEST_F(PackingTest, TileGeometry)
{
    // The block has at most 1024 threads, and a short side leaves more for the other. For 3 x
    // 5000, 1024 / 3 gives 341 columns, and 5000 / 341 rounds up to 15 blocks. For 40 x 30, 1024 /
    // 30 gives 34 rows and two blocks along y.
    const TileCase cases[] = {
        {2, 3, dim3(3, 2), dim3(1, 1)},           {32, 32, dim3(32, 32), dim3(1, 1)},
        {100, 100, dim3(32, 32), dim3(4, 4)},     {3, 5000, dim3(341, 3), dim3(15, 1)},
        {1, 100000, dim3(1024, 1), dim3(98, 1)},  {100000, 1, dim3(1, 1024), dim3(1, 98)},
        {40, 30, dim3(30, 34), dim3(1, 2)},
    };
    for (const TileCase& c : cases)
        expectTile(c);
}

TEST_F(PackingTest, TileEdgeFollowsTheThreadsPerBlock)
{
    useDevice(512, 512, 65535);
    // With 512 threads the tile is 32 x 16, so 100 columns need 4 blocks and 100 rows need 7.
    expectTile({100, 100, dim3(32, 16), dim3(4, 7)});
}

}  // namespace
