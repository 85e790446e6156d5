// GPU matrix values on failing devices and after their GPU context is gone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "GpuPointer.hxx"
#include "SimDeviceTest.hxx"
#include "gpu_runtime.hxx"
#include "simdevice/test_api.h"

namespace sim = simdevice::test;

namespace {

// Opens device 0 before each test, so the bodies start with a live GPU context. Faults are
// injected in the bodies, after this point, so they cannot hit the start-up calls. A fatal failure
// in SetUp makes the framework skip the body.
class GpuPointerFailureTest : public SimDeviceTest {
protected:
    void SetUp() override
    {
        SimDeviceTest::SetUp();
        ASSERT_EQ(gpuInit(0, 0), 0);
    }
};

// Takes a snapshot of the blocks the simulated device holds now. Two snapshots are compared
// element by element, so freeing the wrong block while leaking another still shows, where an equal
// count would hide it.
std::vector<const void*> liveAddresses()
{
    std::vector<const void*> addresses;
    for (const sim::AllocationInfo& block : sim::liveAllocations()) {
        addresses.push_back(block.address);
    }
    return addresses;
}

struct FaultCase {
    const char* label;
    const char* entryPoint;
    // Serves twice: it is the status the injected fault returns and the id the resulting GpuError
    // must carry. Each row can therefore use its own number without a second table.
    int status;
    // Builds a value from the existing one (a real 2 x 3 matrix).
    std::function<GpuPointer*(GpuPointer& existing)> action;
};

std::vector<double> re6 = {1, 2, 3, 4, 5, 6};
std::vector<double> im6 = {6, 5, 4, 3, 2, 1};

// Each row names the one call that fails and an action that reaches it. Real creation is stopped
// at allocation and upload, complex creation at the allocation, copy and kernel launch used for
// packing, and clone at allocation, copy and the later BLAS status query.
const FaultCase faultCases[] = {
    {"AllocRefused", "cuMemAlloc_v2", 2, [](GpuPointer&) { return createGpuPointer(re6.data(), 2, 3); }},
    {"UploadRefused", "cuMemcpyHtoD_v2", 1, [](GpuPointer&) { return createGpuPointer(re6.data(), 2, 3); }},
    {"PackingAllocRefused", "cudaMalloc", 2,
     [](GpuPointer&) { return createGpuPointer(re6.data(), im6.data(), 2, 3); }},
    {"PackingCopyRefused", "cudaMemcpy", 11,
     [](GpuPointer&) {
         // 1 x 2 x 3 is still six elements, matching re6 and im6, while going through the overload
         // that takes an extent array.
         int dims[3] = {1, 2, 3};
         return createGpuPointer(re6.data(), im6.data(), 3, dims);
     }},
    {"PackingLaunchRefused", "writeToCucomplex", 7,
     [](GpuPointer&) { return createGpuPointer(re6.data(), im6.data(), 2, 3); }},
    {"CloneAllocRefused", "cuMemAlloc_v2", 2, [](GpuPointer& existing) { return existing.clone(); }},
    {"CloneCopyRefused", "cublasDcopy", 14, [](GpuPointer& existing) { return existing.clone(); }},
    {"CloneStatusRefused", "cublasGetError", 13, [](GpuPointer& existing) { return existing.clone(); }},
    {"FillRefused", "initMatrix_kernel", 7,
     [](GpuPointer&) {
         // The owner is needed because initMatrix throws here: unwinding then frees the block
         // already allocated. release() is reached only when the fill succeeds, and a raw pointer
         // would leak and break the address comparison in the test.
         std::unique_ptr<GpuPointer> value(createGpuPointer(2, 3, false));
         value->initMatrix(1.0);
         return value.release();
     }},
    {"PairingRefused", "writeToCucomplex", 7,
     [](GpuPointer& existing) { return gpuRealImgToComplex(&existing, &existing); }},
};

class GpuPointerFaultTest : public GpuPointerFailureTest, public ::testing::WithParamInterface<FaultCase> {
};

TEST_P(GpuPointerFaultTest, FailureRaisesTheStatusAndLeavesNothingAllocated)
{
    const FaultCase& c = GetParam();
    // Must be built before the fault is armed, since creating it goes through some of the same
    // entry points as the actions. It also belongs in the snapshot, so the expected state
    // afterwards is exactly this one block.
    std::unique_ptr<GpuPointer> existing(createGpuPointer(re6.data(), 2, 3));
    const std::vector<const void*> before = liveAddresses();
    sim::injectFault(c.entryPoint, 1, c.status);
    try {
        std::unique_ptr<GpuPointer> made(c.action(*existing));
        FAIL() << "no GpuError";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), c.status);
    }
    // Covers both the half-built result and any intermediate buffer of the failed action, and also
    // proves that the existing block was not released by mistake.
    EXPECT_EQ(liveAddresses(), before);
    // The existing value is untouched.
    std::vector<double> back(6);
    existing->getData(back.data());
    EXPECT_EQ(back, re6);
}

INSTANTIATE_TEST_SUITE_P(Faults, GpuPointerFaultTest, ::testing::ValuesIn(faultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.label; });

TEST_F(GpuPointerFailureTest, ReadBackFailuresRaiseTheStatus)
{
    std::unique_ptr<GpuPointer> real(createGpuPointer(re6.data(), 2, 3));
    std::unique_ptr<GpuPointer> complex(createGpuPointer(re6.data(), im6.data(), 2, 3));
    std::vector<double> a(6);
    std::vector<double> b(6);
    // A real matrix is read by a plain device-to-host copy, while splitting a complex one into two
    // host arrays runs a kernel first. Each path gets its own fault.
    sim::injectFault("cuMemcpyDtoH_v2", 1, 1);
    EXPECT_THROW(real->getData(a.data()), GpuError);
    sim::injectFault("readInCucomplex", 1, 7);
    try {
        complex->getData(a.data(), b.data());
        FAIL() << "no GpuError";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 7);
    }
    // The two matrices themselves remain. A third block would be a buffer the failed complex
    // read-back had left behind.
    EXPECT_EQ(sim::liveAllocations().size(), 2u);
}

// A value whose context was released and replaced by a new one.
// Extents the 32-bit count and kernel indices cannot hold are refused as a
// bad size, before the element count wraps around to a small buffer.
TEST_F(GpuPointerFailureTest, ShapesBeyondThirtyTwoBitsAreRefused)
{
    struct Case {
        const char* label;
        std::vector<int> dims;
        bool complex;
    };
    // 65536 x 65537 is 4295032832, which is 2^32 + 65536, so 32 bits keep only 65536. 2048 x 2048
    // x 1024 is exactly 2^32 and would wrap to 0. 40000 x 40000 is 1.6e9 and fits an int, but the
    // 3.2e9 doubles of its complex form do not.
    const std::vector<Case> cases = {
        {"negative rows", {-1, 5}, false},
        {"negative page", {2, 2, -3}, false},
        {"65536 x 65537 wraps to 65536", {65536, 65537}, false},
        {"three extents", {2048, 2048, 1024}, false},
        {"complex count twice the elements", {40000, 40000}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<int> dims = c.dims;
        try {
            std::unique_ptr<GpuPointer> p(createGpuPointer(static_cast<int>(dims.size()), dims.data(), c.complex));
            ADD_FAILURE() << "accepted";
        } catch (const GpuError& e) {
            EXPECT_EQ(e.getId(), 1);
        }
        EXPECT_TRUE(sim::liveAllocations().empty());
    }
    // The column itself is a valid shape. Only the product overflows: 70000 x 70000 gives 4.9e9
    // rows, above the int limit of 2147483647. The one block counted at the end is this column.
    std::unique_ptr<GpuPointer> column(createGpuPointer(70000, 1, false));
    try {
        std::unique_ptr<GpuPointer> k(gpuKronecker(column.get(), column.get()));
        ADD_FAILURE() << "a 4.9e9-row Kronecker product was accepted";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 1);
    }
    EXPECT_EQ(sim::liveAllocations().size(), 1u);
}

// Builds the state the stale-value tests share: a complex and a real matrix made under a first
// context, which is then closed, and one matrix made under the second. Both kinds are kept because
// they are read back in different ways.
class ReleasedContextTest : public GpuPointerFailureTest {
protected:
    void SetUp() override
    {
        GpuPointerFailureTest::SetUp();
        stale.reset(createGpuPointer(re6.data(), im6.data(), 2, 3));
        staleReal.reset(createGpuPointer(re6.data(), 2, 3));
        ASSERT_EQ(gpuExit(), 0);
        ASSERT_EQ(gpuInit(0, 0), 0);
        // Has the shape of staleReal but other contents, so reading im6 back shows that this block
        // was neither freed nor overwritten through an old pointer.
        fresh.reset(createGpuPointer(im6.data(), 2, 3));
    }

    std::unique_ptr<GpuPointer> stale;
    std::unique_ptr<GpuPointer> staleReal;
    std::unique_ptr<GpuPointer> fresh;
};

TEST_F(ReleasedContextTest, DeletingAStaleValueReleasesNothingOfTheNewContext)
{
    EXPECT_TRUE(dynamic_cast<PointerCuda&>(*stale).isStale());
    EXPECT_FALSE(dynamic_cast<PointerCuda&>(*fresh).isStale());
    const std::vector<const void*> before = liveAddresses();
    ASSERT_EQ(before.size(), 1u);
    // The number of free calls is compared as well as the live addresses, because a free the
    // device refused would leave the addresses unchanged.
    const int frees = sim::callCount("cuMemFree_v2");
    stale.reset();
    staleReal.reset();
    EXPECT_EQ(sim::callCount("cuMemFree_v2"), frees);
    EXPECT_EQ(liveAddresses(), before);
    std::vector<double> back(6);
    fresh->getData(back.data());
    EXPECT_EQ(back, im6);
}

TEST_F(ReleasedContextTest, EveryUseOfAStaleValueIsRefused)
{
    std::vector<double> a(6);
    std::vector<double> b(6);
    const std::size_t blocks = sim::liveAllocations().size();
    try {
        std::unique_ptr<GpuPointer> copy(stale->clone());
        FAIL() << "clone of a stale value";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 999);
        EXPECT_STREQ(e.what(), "GPU matrix of a released GPU context.\n");
    }
    EXPECT_THROW(stale->getData(a.data(), b.data()), GpuError);
    EXPECT_THROW(staleReal->getData(a.data()), GpuError);
    EXPECT_THROW(staleReal->initMatrix(1.0), GpuError);
    EXPECT_EQ(sim::liveAllocations().size(), blocks);

    // Display is the one use that does not throw. It still prints the shape and puts a notice
    // where the elements would be.
    std::wostringstream text;
    EXPECT_TRUE(stale->toString(text));
    EXPECT_EQ(text.str(), L"Cuda Device Datatype of size 2 x 3\n\n(data released with its GPU context)\n");
}

TEST_F(GpuPointerFailureTest, ValuesOutlivingTheLastContextAreStaleToo)
{
    std::unique_ptr<GpuPointer> value(createGpuPointer(re6.data(), 2, 3));
    // The generation is nonzero while a context is open and 0 when none is. The second gpuInit
    // must give a number other than this one, or code comparing generations could not tell the two
    // contexts apart.
    const unsigned generation = gpuContextGeneration();
    EXPECT_NE(generation, 0u);
    ASSERT_EQ(gpuExit(), 0);
    EXPECT_EQ(gpuContextGeneration(), 0u);
    EXPECT_TRUE(dynamic_cast<PointerCuda&>(*value).isStale());
    // Runs while no context exists at all, so the destructor has to cope without one.
    value.reset();
    ASSERT_EQ(gpuInit(0, 0), 0);
    EXPECT_NE(gpuContextGeneration(), generation);
    EXPECT_TRUE(sim::liveAllocations().empty());
}

}  // namespace
