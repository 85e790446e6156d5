// gpuSplin2d: the coefficient vector, the grid tests before any allocation,
// the work matrices of each spline type, and every failing device call
// answered with its id and nothing left allocated.
#include <string>
#include <vector>

#include "operations_fixture.hxx"

namespace {

// Owns the operands of one gpuSplin2d call: x and y as rows of grid points, z as a matrix with one
// row per x and one column per y.
struct Surface {
    Gpu x, y, z;
};

// The iterator range turns each double into a cplx with a zero imaginary part, the element type
// Host expects; the false flag makes the upload real.
Gpu row(const std::vector<double>& v)
{
    std::vector<cplx> z(v.begin(), v.end());
    return upload(values({1, static_cast<int>(v.size())}, z, false));
}

// z = x * y + 1 on the grid.
Surface productSurface(const std::vector<double>& x, const std::vector<double>& y)
{
    // x runs fastest, which gives the column-major order of a matrix with x.size() rows and
    // y.size() columns.
    std::vector<cplx> z;
    for (double b : y)
        for (double a : x)
            z.emplace_back(a * b + 1, 0);
    return {row(x), row(y), upload(values({static_cast<int>(x.size()), static_cast<int>(y.size())}, z, false))};
}

// Counts cuMemAlloc_v2 calls, the route the matrices take. The flag of the grid test comes from
// cudaMalloc and is not included.
int allocations()
{
    return simdevice::test::callCount("cuMemAlloc_v2");
}

// The accepted types; 3 is missing on purpose and is tested below as an unknown one. The first
// three are the global splines, which need the solver, and the last three the local ones.
const int allTypes[] = {1, 2, 4, 5, 6, 7};

using SplineOperationTest = OperationsTest;

TEST_F(SplineOperationTest, CoefficientColumnOfSixteenPerCell)
{
    const Surface s = productSurface({1, 2, 3}, {1, 2});
    for (int type : allTypes) {
        SCOPED_TRACE(type);
        const std::size_t before = liveBlocks();
        Gpu c(gpuSplin2d(s.x.get(), s.y.get(), s.z.get(), type));
        ASSERT_NE(c, nullptr);
        // Three by two grid points make 2 x 1 cells, and 16 coefficients for each give 32 rows.
        EXPECT_EQ(c->getRows(), 32);
        EXPECT_EQ(c->getCols(), 1);
        EXPECT_FALSE(c->isGpuComplex());
        // Only the result is left: the work matrices are gone.
        EXPECT_EQ(liveBlocks(), before + 1);
        if (type == 4 || type == 7)
            continue;  // a periodic line does not keep a slope
        const Host h = download(c.get());
        for (int j = 0; j < 1; ++j) {
            for (int i = 0; i < 2; ++i) {
                // Cells are stored with the x index fastest, 16 entries apiece, so the second cell
                // takes entries 16 to 31.
                const int cell = 16 * (i + 2 * j);
                for (int k = 0; k < 16; ++k) {
                    double expected = 0;
                    // Around the lower corner (x0, y0) of a cell, x * y + 1 becomes (x0 * y0 + 1)
                    // + y0 * u + x0 * v + u * v, which fills entries 0, 1, 4 and 5 and leaves the
                    // other twelve at zero. The second cell has the corner (2, 1) and so gets 3,
                    // 1, 2 and 1.
                    if (k == 0) expected = (i + 1.0) * (j + 1.0) + 1;
                    if (k == 1) expected = j + 1.0;
                    if (k == 4) expected = i + 1.0;
                    if (k == 5) expected = 1;
                    EXPECT_NEAR(h.z[static_cast<std::size_t>(cell + k)].real(), expected, 1e-13)
                        << "cell " << i << " coefficient " << k;
                }
            }
        }
    }
}

TEST_F(SplineOperationTest, SolverWorkMatricesOnlyForTheGlobalTypes)
{
    const Surface s = productSurface({0, 1, 2, 4}, {0, 0.5, 3});
    // In the order of allTypes. Four allocations are common to all types, the result among them;
    // types 1, 2 and 4 add three for the solver. A change in the work matrices has to be matched
    // here and in the nth values of splineFaults.
    const int expected[] = {7, 7, 7, 4, 4, 4};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(allTypes[k]);
        const int before = allocations();
        Gpu c(gpuSplin2d(s.x.get(), s.y.get(), s.z.get(), allTypes[k]));
        EXPECT_EQ(allocations() - before, expected[k]);
    }
}

// Unlike the interpolation operations, gpuSplin2d answers a bad grid with a null pointer instead
// of a GpuError, so callers have to test the result.
TEST_F(SplineOperationTest, NonIncreasingGridGivesNullAndAllocatesNothing)
{
    // An equal pair in x, a falling y, a falling x and an equal pair in y: each axis is broken
    // both ways while the other one stays valid.
    const std::vector<std::vector<double>> grids[] = {
        {{1, 1, 2}, {1, 2}}, {{1, 2, 3}, {2, 1}}, {{3, 2, 1}, {0, 5}}, {{0, 1, 2}, {1, 1}}};
    for (const auto& grid : grids) {
        const Surface s = productSurface(grid[0], grid[1]);
        const std::size_t live = liveBlocks();
        // The call count also catches matrices that were allocated and freed again, which the live
        // count alone would miss.
        const int before = allocations();
        EXPECT_EQ(gpuSplin2d(s.x.get(), s.y.get(), s.z.get(), 1), nullptr);
        EXPECT_EQ(allocations(), before);
        EXPECT_EQ(liveBlocks(), live);
    }
}

TEST_F(SplineOperationTest, GridValuesOfAnotherSizeAreRefusedBeforeTheDevice)
{
    const Surface s = productSurface({1, 2, 3}, {1, 2});
    // The row count fits the grid but the column count does not, so comparing rows alone would let
    // it through.
    Gpu small = upload(sample({3, 1}, false, 4));
    const int launches = simdevice::test::callCount("cudaLaunch");
    try {
        Gpu c(gpuSplin2d(s.x.get(), s.y.get(), small.get(), 1));
        ADD_FAILURE() << "a 3 x 1 grid of values was accepted for a 3 x 2 grid";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 999);
        EXPECT_STREQ(e.what(), "Wrong size for input arguments: the grid values do not match the grid.\n");
    }
    // The grid test needs a launch, so an unchanged count puts the size check before it.
    EXPECT_EQ(simdevice::test::callCount("cudaLaunch"), launches);
}

TEST_F(SplineOperationTest, TypeTheKernelsDoNotKnowIsAnError)
{
    const Surface s = productSurface({1, 2, 3}, {1, 2});
    const std::size_t live = liveBlocks();
    // One value below the accepted types, the gap between 2 and 4, and one above them.
    for (int type : {0, 3, 8}) {
        try {
            Gpu c(gpuSplin2d(s.x.get(), s.y.get(), s.z.get(), type));
            ADD_FAILURE() << "type " << type << " accepted";
        } catch (const GpuError& e) {
            EXPECT_EQ(e.getId(), cudaErrorInvalidValue) << e.what();
        }
        // The refusal may come after matrices were allocated, so the live count checks that they
        // were released.
        EXPECT_EQ(liveBlocks(), live);
    }
}

// An error an unrelated call left pending is not this call's failure: the
// grid test reports a pending error, so the operation clears it first.
TEST_F(SplineOperationTest, ErrorLeftByAnEarlierCallIsNotReported)
{
    const Surface s = productSurface({1, 2, 3}, {1, 2});
    simdevice::test::injectFault("cudaThreadSynchronize", 1, cudaErrorLaunchTimeout);
    // The fault is used up by this direct call, so nothing inside gpuSplin2d fails; only the
    // pending status could disturb it.
    EXPECT_EQ(cudaThreadSynchronize(), cudaErrorLaunchTimeout);
    Gpu c(gpuSplin2d(s.x.get(), s.y.get(), s.z.get(), 1));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getSize(), 32);
}

// One injected failure: the nth call of entryPoint within a spline of the given type returns
// status. The name becomes part of the test name, so it must be unique and made of letters and
// digits.
struct SplineFault {
    const char* name;
    int type;
    const char* entryPoint;
    int nth;
    int status;
};

// The nth values follow the order of calls inside gpuSplin2d and depend on the type. Allocation 4
// is the last one for type 6, while type 4 goes on to 7. Reordering launches, allocations or
// synchronisations moves a fault to another step, or past the end so that nothing fails.
const SplineFault splineFaults[] = {
    {"FirstIncreasingTest", 1, "strictIncreasing_kernel", 1, 7},
    {"SecondIncreasingTest", 5, "strictIncreasing_kernel", 2, 7},
    {"IncreasingFlag", 2, "cudaMalloc", 2, 2},
    {"ResultAlloc", 1, "cuMemAlloc_v2", 1, 2},
    {"WorkAlloc", 6, "cuMemAlloc_v2", 4, 2},
    {"SolverWorkAlloc", 4, "cuMemAlloc_v2", 7, 2},
    {"LineLaunch", 1, "splinCub_kernel", 2, 7},
    {"BoundaryLaunch", 2, "splinCub_kernel", 4, 7},
    {"CrossLaunch", 4, "splinCub_kernel", 5, 7},
    {"CellLaunch", 1, "coef_bicubic_kernel", 1, 7},
    {"LocalLineLaunch", 5, "dpchim_kernel", 3, 7},
    {"LocalCellLaunch", 7, "coef_bicubic_kernel", 1, 7},
    {"Synchronisation", 6, "cudaThreadSynchronize", 2, 4},
    {"LastSynchronisation", 1, "cudaThreadSynchronize", 5, 4},
};

class SplineFaultTest : public OperationsTest, public testing::WithParamInterface<SplineFault> {};

TEST_P(SplineFaultTest, ReportsIdAndReleasesEverything)
{
    const SplineFault& f = GetParam();
    const Surface s = productSurface({0, 1, 2, 4}, {0, 0.5, 3, 3.5});
    // Only the three operands are alive here; after the failure the count must be back at exactly
    // this number.
    const std::size_t operands = liveBlocks();
    simdevice::test::injectFault(f.entryPoint, f.nth, f.status);
    try {
        // Held in a local so that an unexpected success frees its result and does not also upset
        // the live count below.
        Gpu c(gpuSplin2d(s.x.get(), s.y.get(), s.z.get(), f.type));
        ADD_FAILURE() << "no error from a failing " << f.entryPoint;
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), f.status) << e.what();
    }
    EXPECT_EQ(liveBlocks(), operands);
    simdevice::test::clearFaults();
    // The same operands are used again without resetting the last error, so the failed call must
    // leave both them and the runtime usable.
    Gpu again(gpuSplin2d(s.x.get(), s.y.get(), s.z.get(), f.type));
    EXPECT_NE(again, nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachDeviceCall, SplineFaultTest, testing::ValuesIn(splineFaults),
                         [](const testing::TestParamInfo<SplineFault>& i) { return i.param.name; });

}  // namespace
