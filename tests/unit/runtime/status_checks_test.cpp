// Statuses the runtime must not drop: a failing query, context push,
// synchronisation, cuBLAS start or stop raises GpuError; a release that fails
// in a destructor stays silent but is counted by the device.
#include "operations_fixture.hxx"

namespace {

using simdevice::test::injectFault;

// The fault hits the first query only. The second call shows that the error does not stick and
// that a working device reports a positive amount.
TEST_F(OperationsTest, FailedMemoryQueryIsAnErrorNotZeroBytes)
{
    injectFault("cuMemGetInfo_v2", 1, 3);
    EXPECT_THROW(gpuDeviceMemInfo(), GpuError);
    EXPECT_GT(gpuDeviceMemInfo(), 0.0);
}

TEST_F(OperationsTest, FailedContextPushRaises)
{
    injectFault("cuCtxPushCurrent_v2", 1, 201);
    try {
        isGpuInit();
        ADD_FAILURE() << "a failed push passed";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 201);
    }
    // The failed push must not be taken for a missing device: the next call still finds it
    // initialised.
    EXPECT_EQ(isGpuInit(), 1);
}

TEST_F(OperationsTest, FailedSynchronisationAfterCloneRaisesAndKeepsNoCopy)
{
    Gpu a = upload(sample({3, 4}, true, 5));
    const std::size_t before = liveBlocks();
    // Armed after the upload, so the first synchronisation counted is the one belonging to
    // clone().
    injectFault("cudaThreadSynchronize", 1, 4);
    try {
        Gpu copy(a->clone());
        ADD_FAILURE() << "clone succeeded";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 4);
    }
    // The caller never receives the copy and cannot free it, so clone() has to release it before
    // the error leaves.
    EXPECT_EQ(liveBlocks(), before);
}

TEST_F(OperationsTest, FailedDoubleCapabilityQueryRaises)
{
    injectFault("cudaGetDeviceProperties", 1, 1);
    EXPECT_THROW(gpuDoubleCapability(), GpuError);
    EXPECT_EQ(gpuDoubleCapability(), 1);
}

// An exception leaving the destructor would end the program, as unique_ptr::reset is noexcept. The
// failure can therefore only be seen through the device's counter.
TEST_F(OperationsTest, FailedReleaseInADestructorIsCountedNotThrown)
{
    Gpu a = upload(sample({2, 2}, false, 6));
    const int failed = simdevice::test::failedReleases();
    injectFault("cuMemFree_v2", 1, 1);
    EXPECT_NO_THROW(a.reset());
    EXPECT_EQ(simdevice::test::failedReleases(), failed + 1);
}

// Built on SimDeviceTest because OperationsTest would already have called gpuInit, and here the
// first initialisation is the one that must fail.
TEST_F(SimDeviceTest, FailedCublasStartLeavesNoContext)
{
    injectFault("cublasInit", 1, 1);
    try {
        gpuInit(0, 0);
        ADD_FAILURE() << "gpuInit succeeded";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 1);
    }
    EXPECT_EQ(isGpuInit(), 0);
    EXPECT_TRUE(simdevice::test::liveAllocations().empty());
    // A second attempt has to succeed, so the failed one may not leave a half-initialised state
    // behind.
    EXPECT_EQ(gpuInit(0, 0), 0);
}

TEST_F(OperationsTest, FailedCublasShutdownRaisesAfterTheContextIsGone)
{
    // Stale once the context is gone: its destructor frees nothing.
    Gpu a = upload(sample({2, 2}, false, 7));
    injectFault("cublasShutdown", 1, 14);
    try {
        gpuExit();
        ADD_FAILURE() << "gpuExit succeeded";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 14);
    }
    // The error is raised only after the teardown is complete: despite the exception the device
    // counts as not initialised and no allocation is left.
    EXPECT_EQ(isGpuInit(), 0);
    EXPECT_TRUE(simdevice::test::liveAllocations().empty());
}

}  // namespace
