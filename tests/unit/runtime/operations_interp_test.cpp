// The interpolation operations: which matrix goes where, the output-list
// dispatch, the knot test before any device work, and failures of each step.
#include <cmath>
#include <functional>
#include <vector>

#include "interp_codes.h"
#include "operations_fixture.hxx"

namespace {

// Uploads a 1 x n real matrix. The copy supplies the mutable buffer that a const vector cannot.
Gpu row(const std::vector<double>& values)
{
    std::vector<double> copy = values;
    return Gpu(createGpuPointer(copy.data(), 1, static_cast<int>(copy.size())));
}

// A 1 x n real matrix with one value throughout. The tests use 99 for outputs, a number no
// expected result contains, so an element that was not written shows up.
Gpu filled(int n, double value)
{
    Gpu g(createGpuPointer(1, n, false));
    g->initMatrix(value);
    return g;
}

// For real matrices only: it makes room for one double per element and calls the getData overload
// with a single buffer.
std::vector<double> read(GpuPointer* p)
{
    std::vector<double> v(static_cast<std::size_t>(p->getSize()));
    p->getData(v.data());
    return v;
}

// The returned pointers do not own anything; the list must outlive the call that uses them.
std::vector<GpuPointer*> pointers(const std::vector<Gpu>& list)
{
    std::vector<GpuPointer*> out;
    for (const Gpu& g : list) out.push_back(g.get());
    return out;
}

// Counts over the whole launch log, so a test that wants the launches of one call clears the log
// just before it.
std::size_t launchesOf(const char* kernel)
{
    std::size_t n = 0;
    for (const auto& record : simdevice::test::launchLog())
        if (record.kernel == kernel) ++n;
    return n;
}

// Cubic pieces on x = [0, 1, 3] with y and d chosen so that swapping any two
// inputs or outputs changes every result.
struct OneDimensional {
    // One point per situation: 0.5 lies in the first interval, 2 in the second and -1 below the
    // grid.
    Gpu xp = row({0.5, 2.0, -1.0});
    Gpu x = row({0, 1, 3});
    Gpu y = row({1, 2, -1});
    Gpu d = row({0, 3, 1});
    std::vector<Gpu> out;

    OneDimensional()
    {
        for (int k = 0; k < 4; ++k) out.push_back(filled(3, 99));
    }

    // The inputs go in as points, knots, values and slopes. The first 3 is the number of knots,
    // the second the number of points. Repeated runs overwrite the same outputs.
    void run(int mode) { gpuInterp({xp.get(), x.get(), y.get(), d.get()}, 3, pointers(out), 3, mode); }
};

using InterpOperationsTest = OperationsTest;

TEST_F(InterpOperationsTest, OneDimensionalArgumentOrder)
{
    OneDimensional f;
    f.run(INTERP_LINEAR);
    // Interval [0, 1] at 0.5: p = 1, c2 = 1, c3 = 1; interval [1, 3] at 2: p = -1.5,
    // c2 = -2.25, c3 = 1.75. Below the grid: the tangent at 0.
    EXPECT_EQ(read(f.out[0].get()), (std::vector<double>{1.125, 1.0, 1.0}));
    // With t measured from the left knot the first piece is 1 + t^3, which at 0.5 has the
    // derivatives 0.75, 3 and 6. The second is 2 + 3t - 5.75t^2 + 1.75t^3, which at t = 1 gives
    // the value 1 and the derivatives -3.25, -1 and 10.5. The tangent at 0 has slope 0, hence 1,
    // 0, 0, 0 for the third point.
    EXPECT_EQ(read(f.out[1].get()), (std::vector<double>{0.75, -3.25, 0.0}));
    EXPECT_EQ(read(f.out[2].get()), (std::vector<double>{3.0, -1.0, 0.0}));
    EXPECT_EQ(read(f.out[3].get()), (std::vector<double>{6.0, 10.5, 0.0}));
    // The same point below the grid now has to give NaN, which shows that the mode reaches the
    // kernel.
    f.run(INTERP_BY_NAN);
    EXPECT_TRUE(std::isnan(read(f.out[0].get())[2]));
}

// z = x + 2y + xy on one cell [0, 1] x [0, 2]: c0 = 0, c1 = 1, c4 = 2, c5 = 1.
struct TwoDimensional {
    Gpu xp = row({0.5, 1.0});
    Gpu yp = row({1.0, 2.0});
    Gpu x = row({0, 1});
    Gpu y = row({0, 2});
    // Entry 1 multiplies x, entry 4 multiplies y and entry 5 multiplies xy. The cell starts at (0,
    // 0), so offsets within the cell equal the coordinates themselves.
    Gpu c = row({0, 1, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

    std::vector<GpuPointer*> in() const { return {xp.get(), yp.get(), x.get(), y.get(), c.get()}; }
};

TEST_F(InterpOperationsTest, OutputListLengthChoosesTheEntryPoint)
{
    const TwoDimensional s;
    // Value, x slope, y slope, then the second derivatives with the mixed one fifth. At (0.5, 1)
    // the value is 0.5 + 2 + 0.5 = 3, the x slope 1 + y = 2 and the y slope 2 + x = 2.5; at (1, 2)
    // they are 7, 3 and 3.
    const std::vector<double> expected[6] = {{3.0, 7.0}, {2.0, 3.0}, {2.5, 3.0}, {0, 0}, {1, 1}, {0, 0}};
    for (int outputs : {1, 3, 6}) {
        SCOPED_TRACE(outputs);
        std::vector<Gpu> out;
        for (int k = 0; k < outputs; ++k) out.push_back(filled(2, 99));
        // Cleared in each pass, so the count below belongs to this one call.
        simdevice::test::clearLaunchLog();
        gpuInterp2d(s.in(), 2, 2, pointers(out), 2, INTERP_C0);
        for (int k = 0; k < outputs; ++k) EXPECT_EQ(read(out[k].get()), expected[k]) << k;
        ASSERT_EQ(launchesOf("interp2d_kernel"), 1u);
    }
    // Which entry ran shows in the half block of the Hessian variant.
    std::vector<Gpu> six;
    // 2000 points are more than either block size, 1024 or 512, can hold, so the launches span
    // several blocks.
    for (int k = 0; k < 6; ++k) six.push_back(filled(2000, 0));
    std::vector<Gpu> three;
    for (int k = 0; k < 3; ++k) three.push_back(filled(2000, 0));
    Gpu many(createGpuPointer(1, 2000, false));
    many->initMatrix(0.5);
    // One matrix of 0.5 serves as both xp and yp; the inputs are only read.
    const std::vector<GpuPointer*> in{many.get(), many.get(), s.x.get(), s.y.get(), s.c.get()};
    simdevice::test::clearLaunchLog();
    gpuInterp2d(in, 2, 2, pointers(three), 2000, INTERP_C0);
    gpuInterp2d(in, 2, 2, pointers(six), 2000, INTERP_C0);
    const auto log = simdevice::test::launchLog();
    std::vector<unsigned> blocks;
    // The knot tests launch a kernel of their own, so the log has to be filtered by name before
    // the blocks are compared.
    for (const auto& record : log)
        if (record.kernel == "interp2d_kernel") blocks.push_back(record.block.x);
    EXPECT_EQ(blocks, (std::vector<unsigned>{1024, 512}));
    // The mixed derivative of x + 2y + xy is 1 everywhere, so this also checks the points beyond
    // the first block.
    EXPECT_EQ(read(six[4].get()), std::vector<double>(2000, 1.0));
}

TEST_F(InterpOperationsTest, ListsTheEntryPointsCannotFillAreRefused)
{
    const TwoDimensional s;
    // The lengths around and between the accepted 1, 3 and 6.
    for (int outputs : {0, 2, 4, 5, 7}) {
        SCOPED_TRACE(outputs);
        std::vector<Gpu> out;
        for (int k = 0; k < outputs; ++k) out.push_back(filled(2, 99));
        simdevice::test::clearLaunchLog();
        try {
            gpuInterp2d(s.in(), 2, 2, pointers(out), 2, INTERP_C0);
            ADD_FAILURE() << "accepted";
        } catch (const GpuError& e) {
            EXPECT_EQ(e.getId(), 999);
        }
        // An empty log means the list length is checked even before the knot test, which would
        // itself launch a kernel.
        EXPECT_TRUE(simdevice::test::launchLog().empty());
    }
    OneDimensional f;
    // A missing fourth input and a null fourth input are separate cases; both must raise.
    EXPECT_THROW(gpuInterp({f.xp.get(), f.x.get(), f.y.get()}, 3, pointers(f.out), 3, INTERP_C0), GpuError);
    EXPECT_THROW(gpuInterp({f.xp.get(), f.x.get(), f.y.get(), nullptr}, 3, pointers(f.out), 3, INTERP_C0), GpuError);
}

TEST_F(InterpOperationsTest, KnotsNotStrictlyIncreasingAreRefusedBeforeAnyKernel)
{
    // An equal pair at the start, a drop at the end, and a sequence that falls throughout.
    const std::vector<double> bad[] = {{0, 0, 1}, {0, 2, 1}, {3, 2, 1}};
    for (const std::vector<double>& knots : bad) {
        OneDimensional f;
        f.x = row(knots);
        TwoDimensional s;
        s.x = row({knots[0], knots[1]});
        TwoDimensional t;
        t.y = row({knots[1], knots[2]});
        Gpu z = filled(2, 99);
        // Taken after all operands exist, so only memory kept by the calls under test can change
        // the count.
        const std::size_t before = liveBlocks();
        simdevice::test::clearLaunchLog();
        EXPECT_THROW(f.run(INTERP_C0), GpuError);
        // Picks the surface whose grid is really bad. {0, 0, 1} gives s.x = {0, 0} but a valid t.y
        // = {0, 1}; {0, 2, 1} gives a valid s.x = {0, 2} but t.y = {2, 1}. Calling with the valid
        // one would not throw.
        if (knots[1] <= knots[0]) {
            EXPECT_THROW(gpuInterp2d(s.in(), 2, 2, {z.get()}, 2, INTERP_C0), GpuError);
        } else {
            EXPECT_THROW(gpuInterp2d(t.in(), 2, 2, {z.get()}, 2, INTERP_C0), GpuError);
        }
        // Only interpolation kernels are counted, since the knot test needs a launch to reach its
        // verdict.
        EXPECT_EQ(launchesOf("interp_kernel") + launchesOf("interp2d_kernel"), 0u);
        EXPECT_EQ(liveBlocks(), before);
        EXPECT_EQ(read(f.out[0].get()), std::vector<double>(3, 99));
        EXPECT_EQ(read(z.get()), std::vector<double>(2, 99));
    }
    try {
        OneDimensional f;
        f.x = row({0, 0, 1});
        f.run(INTERP_C0);
        ADD_FAILURE() << "accepted";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 999);
        EXPECT_STREQ(e.what(), "Wrong value for input arguments: Strict increasing vector expected.\n");
    }
    EXPECT_TRUE(isStrictIncreasing(row({-1, 0, 5}).get()));
    EXPECT_FALSE(isStrictIncreasing(row({-1, 5, 5}).get()));
    // A single knot has no neighbour to compare with and counts as increasing.
    EXPECT_TRUE(isStrictIncreasing(row({4}).get()));
}

TEST_F(InterpOperationsTest, ErrorLeftByAnEarlierCallIsNotReported)
{
    OneDimensional f;
    // The second synchronisation is the one after the interpolation; the first belongs to the knot
    // test.
    simdevice::test::injectFault("cudaThreadSynchronize", 2, cudaErrorLaunchTimeout);
    EXPECT_THROW(f.run(INTERP_C0), GpuError);  // the failed synchronisation stays pending
    f.run(INTERP_LINEAR);
    EXPECT_EQ(read(f.out[0].get())[0], 1.125);
    // This time the knot test's own synchronisation fails. Called directly afterwards, the test
    // must still answer true for 0, 1, 3.
    simdevice::test::injectFault("cudaThreadSynchronize", 1, cudaErrorLaunchTimeout);
    EXPECT_THROW(f.run(INTERP_C0), GpuError);
    EXPECT_TRUE(isStrictIncreasing(f.x.get()));
}

// The kernels refuse an empty launch; the gateways refuse empty points first.
TEST_F(InterpOperationsTest, NoPointsAreRefusedByTheLaunchAndWriteNothing)
{
    OneDimensional f;
    try {
        gpuInterp({f.xp.get(), f.x.get(), f.y.get(), f.d.get()}, 3, pointers(f.out), 0, INTERP_C0);
        ADD_FAILURE() << "accepted";
    } catch (const GpuError& e) {
        // The id is the launch status, not the 999 of a refused argument list, so the refusal
        // comes from the launch itself.
        EXPECT_EQ(e.getId(), cudaErrorInvalidConfiguration);
    }
    const TwoDimensional s;
    Gpu z = filled(2, 99);
    try {
        gpuInterp2d(s.in(), 2, 2, {z.get()}, 0, INTERP_C0);
        ADD_FAILURE() << "accepted";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), cudaErrorInvalidConfiguration);
    }
    EXPECT_EQ(read(f.out[0].get()), std::vector<double>(3, 99));
    EXPECT_EQ(read(z.get()), std::vector<double>(2, 99));
}

TEST_F(InterpOperationsTest, UnknownModeIsAnError)
{
    OneDimensional f;
    try {
        f.run(2);
        ADD_FAILURE() << "accepted";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), cudaErrorInvalidValue);
    }
    const TwoDimensional s;
    Gpu z = filled(2, 99);
    // INTERP_LINEAR is a valid mode for gpuInterp but not for gpuInterp2d, so the two sets of
    // modes must stay separate.
    EXPECT_THROW(gpuInterp2d(s.in(), 2, 2, {z.get()}, 2, INTERP_LINEAR), GpuError);
    EXPECT_EQ(read(z.get()), std::vector<double>(2, 99));
}

// Each device step fails once: the error carries its status and the
// operation leaves no device memory behind.
TEST_F(InterpOperationsTest, FailuresOfEachStepLeaveNothingAllocated)
{
    // One planned failure: the nth call of entryPoint, counted from the injection, returns status,
    // and the GpuError must carry that same status as its id.
    struct Case {
        const char* entryPoint;
        int nth;
        int status;
    };
    const Case oneDimensional[] = {
        {"cudaMalloc", 1, cudaErrorMemoryAllocation},       // the flag of the knot test
        {"strictIncreasing_kernel", 1, cudaErrorLaunchFailure},
        {"cudaMemcpy", 2, cudaErrorInvalidValue},           // reading the flag back
        {"interp_kernel", 1, cudaErrorLaunchFailure},
        {"cudaThreadSynchronize", 2, cudaErrorLaunchTimeout},  // after the interpolation
    };
    for (const Case& c : oneDimensional) {
        SCOPED_TRACE(c.entryPoint);
        OneDimensional f;
        // Read after the operands are uploaded and before the fault is armed, so that neither
        // disturbs the other.
        const std::size_t before = liveBlocks();
        simdevice::test::injectFault(c.entryPoint, c.nth, c.status);
        try {
            f.run(INTERP_C0);
            ADD_FAILURE() << "no failure";
        } catch (const GpuError& e) {
            EXPECT_EQ(e.getId(), c.status);
        }
        simdevice::test::clearFaults();
        // Reading the last error also resets it, so a status left pending by this case cannot leak
        // into the next.
        cudaGetLastError();
        EXPECT_EQ(liveBlocks(), before);
    }
    // The two knot tests come first, x and then y, so the third cudaLaunch is the interpolation. A
    // change in that order shifts the nth values here.
    const Case twoDimensional[] = {
        {"cudaMalloc", 2, cudaErrorMemoryAllocation},  // the flag of the y test
        {"strictIncreasing_kernel", 2, cudaErrorLaunchFailure},
        {"interp2d_kernel", 1, cudaErrorLaunchFailure},
        {"cudaLaunch", 3, cudaErrorLaunchOutOfResources},
    };
    for (const Case& c : twoDimensional) {
        SCOPED_TRACE(c.entryPoint);
        const TwoDimensional s;
        std::vector<Gpu> out;
        // Six outputs select the Hessian entry point, the one with the most results to write.
        for (int k = 0; k < 6; ++k) out.push_back(filled(2, 99));
        const std::size_t before = liveBlocks();
        simdevice::test::injectFault(c.entryPoint, c.nth, c.status);
        try {
            gpuInterp2d(s.in(), 2, 2, pointers(out), 2, INTERP_C0);
            ADD_FAILURE() << "no failure";
        } catch (const GpuError& e) {
            EXPECT_EQ(e.getId(), c.status);
        }
        simdevice::test::clearFaults();
        cudaGetLastError();
        EXPECT_EQ(liveBlocks(), before);
    }
}

}  // namespace
