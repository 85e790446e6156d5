// Library state, recorded statuses, argument and memory checks, device
// memory and injected faults of the cuBLAS routines.
#include <algorithm>
#include <functional>
#include <string>

#include "test_cublas_fixture.h"

namespace {

using simdevice::test::liveAllocations;

// Operands every core routine below works on; each call would change them
// or return a non-zero value if it ran.
struct Operands {
    // Both vectors hold four elements so that a routine can read elements 0 and 1 as x and write
    // elements 2 and 3 as y inside one block.
    DVec real{{1, 2, 3, 4}};
    ZVec complex{{{1, 1}, {2, 2}, {3, 3}, {4, 4}}};
    // Compares the whole blocks exactly, so a partial write or a write into the source half shows
    // up as well.
    void expectUntouched() const
    {
        EXPECT_EQ(real.read(), (std::vector<double>{1, 2, 3, 4}));
        EXPECT_EQ(complex.read(), (std::vector<Complex>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
    }
};

// In the lists built by everyCoreRoutine the name is also the key handed to injectFault, so there
// it must be the exact routine name. The other lists use it just as a trace label.
struct Call {
    std::string entryPoint;
    std::function<void()> run;
};

// The lambdas copy the raw device pointers and not the vectors, so o has to outlive every run of
// the returned calls.
std::vector<Call> everyCoreRoutine(const Operands& o)
{
    double* d = o.real.get();
    Complex* z = o.complex.get();
    const Complex one{1, 0};
    // All arguments are valid, so a refusal can come from library state, capability or an injected
    // fault alone. A run would be visible: cublasDgemm would store 1 * 1 * 2 + 0 * 3 = 2 over the
    // 3 in d[2]. The four reductions change no memory, so their lambdas check for a zero result
    // themselves.
    return {
        {"cublasDcopy", [=] { cublasDcopy(2, d, 1, d + 2, 1); }},
        {"cublasZcopy", [=] { cublasZcopy(2, z, 1, z + 2, 1); }},
        {"cublasDaxpy", [=] { cublasDaxpy(2, 1.0, d, 1, d + 2, 1); }},
        {"cublasZaxpy", [=] { cublasZaxpy(2, one, z, 1, z + 2, 1); }},
        {"cublasDscal", [=] { cublasDscal(4, 2.0, d, 1); }},
        {"cublasZscal", [=] { cublasZscal(4, Complex{2, 0}, z, 1); }},
        {"cublasZdscal", [=] { cublasZdscal(4, 2.0, z, 1); }},
        {"cublasDgemm", [=] { cublasDgemm('n', 'n', 1, 1, 1, 1.0, d, 1, d + 1, 1, 0.0, d + 2, 1); }},
        {"cublasZgemm", [=] { cublasZgemm('n', 'n', 1, 1, 1, one, z, 1, z + 1, 1, one, z + 2, 1); }},
        {"cublasDnrm2", [=] { EXPECT_EQ(cublasDnrm2(4, d, 1), 0.0); }},
        {"cublasDznrm2", [=] { EXPECT_EQ(cublasDznrm2(4, z, 1), 0.0); }},
        {"cublasIzamax", [=] { EXPECT_EQ(cublasIzamax(4, z, 1), 0); }},
        {"cublasIzamin", [=] { EXPECT_EQ(cublasIzamin(4, z, 1), 0); }},
    };
}

// Matches the start address of a block; an address inside a block counts as not live.
bool isLive(const void* address)
{
    const auto blocks = liveAllocations();
    return std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) { return b.address == address; });
}

class CublasStatus : public CublasTest {};

TEST_F(CublasStatus, RoutinesWithoutInitRecordNotInitialisedAndDoNothing)
{
    // The operands are made before the shutdown because cublasAlloc is refused without an
    // initialised library.
    Operands o;
    ASSERT_EQ(cublasShutdown(), CUBLAS_STATUS_SUCCESS);
    // Reading the status also clears it, so each pass sees what its own call recorded.
    for (const auto& call : everyCoreRoutine(o)) {
        SCOPED_TRACE(call.entryPoint);
        call.run();
        EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_NOT_INITIALIZED);
        o.expectUntouched();
    }
    void* block = nullptr;
    EXPECT_EQ(cublasAlloc(4, 8, &block), CUBLAS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(cublasFree(o.real.get()), CUBLAS_STATUS_NOT_INITIALIZED);
    // A refused free must leave the block in place; the operands are used again below and freed by
    // their destructors.
    EXPECT_TRUE(isLive(o.real.get()));
    EXPECT_EQ(cublasShutdown(), CUBLAS_STATUS_NOT_INITIALIZED);
    // The helpers answer directly and record nothing.
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);

    // Device memory outlives the shutdown: after a new start the old addresses work again, and the
    // copy puts 1, 2 over 3, 4.
    ASSERT_EQ(cublasInit(), CUBLAS_STATUS_SUCCESS);
    cublasDcopy(2, o.real.get(), 1, o.real.get() + 2, 1);
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(o.real.read(), (std::vector<double>{1, 2, 1, 2}));
}

// The null operand would give a mapping error on an initialised library, so this also fixes the
// order of the checks: library state comes before memory.
TEST_F(CublasStatus, DeviceResetLeavesTheLibraryUninitialised)
{
    simdevice::test::reset();
    cublasDscal(1, 2.0, nullptr, 1);
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_NOT_INITIALIZED);
}

// The library keeps one status. A failure overwrites it, a success leaves it alone, and both
// cublasGetError and cublasInit reset it.
TEST_F(CublasStatus, RecordedFailureIsKeptUntilReadAndThenCleared)
{
    DVec x({1, 2}), y({0, 0});
    cublasDcopy(2, x.get(), 1, y.get(), 0);  // invalid
    cublasDcopy(2, x.get(), 1, y.get(), 1);  // succeeds, keeps the failure
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_INVALID_VALUE);
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(y.read(), (std::vector<double>{1, 2}));

    // Reading three elements of a two-element block is a mapping error, a different status from
    // the next failure, so the value read afterwards tells which of the two was kept.
    cublasDcopy(3, x.get(), 1, y.get(), 1);  // out of range
    cublasDcopy(2, x.get(), 1, y.get(), 0);  // invalid: the later failure wins
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_INVALID_VALUE);

    // Records a mapping error again, so that there is something for cublasInit to clear.
    cublasDcopy(3, x.get(), 1, y.get(), 1);
    ASSERT_EQ(cublasInit(), CUBLAS_STATUS_SUCCESS);  // a new start forgets it
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
}

// Every case has one bad argument among otherwise valid ones. The outputs start as zeros and the
// inputs as ones, so a product or copy that ran would leave a trace.
TEST_F(CublasStatus, InvalidArgumentsRecordInvalidValueAndTouchNothing)
{
    const std::vector<double> zeros(16, 0.0), ones(16, 1.0);
    DVec a(ones), b(ones), c(zeros);
    ZVec za(std::vector<Complex>(4, Complex{1, 1})), zc(std::vector<Complex>(4, Complex{0, 0}));
    double *pa = a.get(), *pb = b.get(), *pc = c.get();
    Complex *qa = za.get(), *qc = zc.get();
    const Complex one{1, 0};
    // A leading dimension must be at least max(1, rows of the matrix as stored). A is stored m x k
    // for 'n' but k x m when transposed, so with m = 2 and k = 4 an lda of 3 is too small for 't'.
    // The max with 1 is why 0 is refused even for an empty matrix.
    const std::vector<Call> calls = {
        {"copy with incy 0", [=] { cublasDcopy(4, pa, 1, pc, 0); }},
        {"complex copy with incy 0", [=] { cublasZcopy(2, qa, 1, qc, 0); }},
        {"axpy with incy 0", [=] { cublasDaxpy(4, 1.0, pa, 1, pc, 0); }},
        {"complex axpy with incy 0", [=] { cublasZaxpy(2, one, qa, 1, qc, 0); }},
        {"transa x", [=] { cublasDgemm('x', 'n', 4, 4, 4, 1.0, pa, 4, pb, 4, 0.0, pc, 4); }},
        {"transb ?", [=] { cublasDgemm('n', '?', 4, 4, 4, 1.0, pa, 4, pb, 4, 0.0, pc, 4); }},
        {"m negative", [=] { cublasDgemm('n', 'n', -1, 4, 4, 1.0, pa, 4, pb, 4, 0.0, pc, 4); }},
        {"n negative", [=] { cublasDgemm('n', 'n', 4, -1, 4, 1.0, pa, 4, pb, 4, 0.0, pc, 4); }},
        {"k negative", [=] { cublasDgemm('n', 'n', 4, 4, -1, 1.0, pa, 4, pb, 4, 0.0, pc, 4); }},
        {"lda below m", [=] { cublasDgemm('n', 'n', 4, 4, 4, 1.0, pa, 3, pb, 4, 0.0, pc, 4); }},
        {"lda below k for op(A) = A'", [=] { cublasDgemm('t', 'n', 2, 2, 4, 1.0, pa, 3, pb, 4, 0.0, pc, 2); }},
        {"ldb below k", [=] { cublasDgemm('n', 'n', 4, 4, 4, 1.0, pa, 4, pb, 3, 0.0, pc, 4); }},
        {"ldb below n for op(B) = B'", [=] { cublasDgemm('n', 'T', 2, 4, 2, 1.0, pa, 2, pb, 3, 0.0, pc, 2); }},
        {"ldc below m", [=] { cublasDgemm('n', 'n', 4, 4, 4, 1.0, pa, 4, pb, 4, 0.0, pc, 3); }},
        {"lda 0 for an empty A", [=] { cublasDgemm('n', 'n', 0, 4, 0, 1.0, pa, 0, pb, 1, 0.0, pc, 1); }},
        {"ldc 0 for an empty C", [=] { cublasDgemm('n', 'n', 0, 4, 0, 1.0, pa, 1, pb, 1, 0.0, pc, 0); }},
        {"complex transa x", [=] { cublasZgemm('X', 'n', 2, 2, 1, one, qa, 2, qa, 1, one, qc, 2); }},
        {"complex ldc below m", [=] { cublasZgemm('c', 'n', 2, 2, 1, one, qa, 1, qa, 1, one, qc, 1); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.entryPoint);
        call.run();
        EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_INVALID_VALUE);
        EXPECT_EQ(c.read(), zeros);
        EXPECT_EQ(zc.read(), std::vector<Complex>(4, Complex{0, 0}));
    }
}

// The arguments themselves are valid here; what fails is the range of elements they reach, counted
// from the pointer to the end of its live block.
TEST_F(CublasStatus, OperandsOutsideLiveMemoryRecordMappingErrorAndTouchNothing)
{
    const std::vector<double> ones(16, 1.0), zeros(16, 0.0);
    DVec a(ones), c(zeros), gone(ones);
    ZVec z(std::vector<Complex>(4, Complex{1, 1}));
    // The vector forgets the block, so its destructor does not free it twice. No device allocation
    // follows in this test, so the address stays outside live memory.
    double *pa = a.get(), *pc = c.get(), *freed = gone.releaseAndKeepAddress();
    Complex* pz = z.get();
    const Complex one{1, 0};
    // The last index reached decides. Nine elements at stride 2 end at index 8 * 2 = 16 of a
    // 16-element block; ldc 5 ends at 3 * 5 + 3 = 18. The 16 doubles of a hold 8 complex values,
    // and ldb 7 ends at 7 + 1 = 8. In the complex axpy, incx 0 keeps reading pz[0], so y alone is
    // out of range.
    const std::vector<Call> calls = {
        {"copy reads one past x", [=] { cublasDcopy(17, pa, 1, pc, 1); }},
        {"copy writes past strided y", [=] { cublasDcopy(9, pa, 1, pc, 2); }},
        {"copy from an offset runs past x", [=] { cublasDcopy(16, pa + 1, 1, pc, 1); }},
        {"backward increment, same range", [=] { cublasDcopy(9, pa, -2, pc, 1); }},
        {"axpy from a freed block", [=] { cublasDaxpy(4, 1.0, freed, 1, pc, 1); }},
        {"complex axpy past y", [=] { cublasZaxpy(5, one, pz, 0, reinterpret_cast<Complex*>(pc) + 4, 1); }},
        {"scal of null", [=] { cublasDscal(1, 2.0, nullptr, 1); }},
        {"nrm2 of a freed block", [=] { EXPECT_EQ(cublasDnrm2(4, freed, 1), 0.0); }},
        {"izamax past x", [=] { EXPECT_EQ(cublasIzamax(5, pz, 1), 0); }},
        {"izamin past strided x", [=] { EXPECT_EQ(cublasIzamin(3, pz, 2), 0); }},
        {"gemm: ldc beyond C", [=] { cublasDgemm('n', 'n', 4, 4, 4, 1.0, pa, 4, pa, 4, 0.0, pc, 5); }},
        {"gemm: transposed A beyond A", [=] { cublasDgemm('t', 'n', 4, 4, 4, 1.0, pa, 5, pa, 4, 0.0, pc, 4); }},
        {"gemm: B freed", [=] { cublasDgemm('n', 'n', 4, 4, 4, 1.0, pa, 4, freed, 4, 0.0, pc, 4); }},
        {"zgemm: B runs past its block",
         [=] { cublasZgemm('n', 'n', 2, 2, 2, one, pz, 2, reinterpret_cast<Complex*>(pa), 7, one, pz, 2); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.entryPoint);
        call.run();
        EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_MAPPING_ERROR);
        EXPECT_EQ(c.read(), zeros);
        EXPECT_EQ(z.read(), std::vector<Complex>(4, Complex{1, 1}));
    }
}

TEST_F(CublasStatus, DoubleRoutinesNeedCapabilityOneThree)
{
    // The device is set to capability 1.2 and the library started again on it; start() itself must
    // still succeed.
    simdevice::test::DeviceSet devices;
    devices.devices[0].major = 1;
    devices.devices[0].minor = 2;
    start(devices);
    // Made after the restart, these allocations must succeed too: the capability check applies to
    // the core routines and not to cublasAlloc.
    Operands o;
    for (const auto& call : everyCoreRoutine(o)) {
        SCOPED_TRACE(call.entryPoint);
        call.run();
        EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_ARCH_MISMATCH);
        o.expectUntouched();
    }
}

class CublasMemory : public CublasTest {};

TEST_F(CublasMemory, BlocksAreTrackedUntilFreed)
{
    // The byte count is compared with this baseline, so the test does not depend on the device
    // starting out empty.
    const std::size_t before = simdevice::test::liveBytes();
    void* block = nullptr;
    ASSERT_EQ(cublasAlloc(10, 16, &block), CUBLAS_STATUS_SUCCESS);
    const auto blocks = liveAllocations();
    const auto found =
        std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) { return b.address == block; });
    ASSERT_NE(found, blocks.end());
    // The size is count times element size, 10 * 16 = 160 bytes, and the block belongs to the
    // context the fixture created.
    EXPECT_EQ(found->bytes, 160u);
    EXPECT_EQ(found->origin, "cublasAlloc");
    EXPECT_EQ(found->context, static_cast<const void*>(context_));
    EXPECT_EQ(simdevice::test::liveBytes(), before + 160);

    EXPECT_EQ(cublasFree(block), CUBLAS_STATUS_SUCCESS);
    EXPECT_FALSE(isLive(block));
    EXPECT_EQ(simdevice::test::liveBytes(), before);
}

// Count and element size are checked separately, with zero and a negative value for each. The
// output pointer must not be written on failure.
TEST_F(CublasMemory, BadSizesAreInvalidValues)
{
    const std::vector<std::pair<int, int>> sizes = {{0, 8}, {-1, 8}, {4, 0}, {4, -8}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        void* block = nullptr;
        EXPECT_EQ(cublasAlloc(size.first, size.second, &block), CUBLAS_STATUS_INVALID_VALUE);
        EXPECT_EQ(block, nullptr);
    }
    EXPECT_EQ(cublasAlloc(4, 8, nullptr), CUBLAS_STATUS_INVALID_VALUE);
    // Covers the null output pointer as well: a block made there could never be freed, as its
    // address would be lost.
    EXPECT_TRUE(liveAllocations().empty());
}

TEST_F(CublasMemory, BeyondDeviceMemoryAllocationFails)
{
    simdevice::test::DeviceSet devices;
    // The limit is 1048576 bytes. The first request is 65537 * 16 = 1048592 bytes, one element too
    // many; the second is 32768 * 16 = 524288 bytes, half the memory, and shows that the failed
    // request used up nothing.
    devices.devices[0].totalMemory = std::size_t(1) << 20;
    start(devices);
    void* block = nullptr;
    EXPECT_EQ(cublasAlloc((1 << 16) + 1, 16, &block), CUBLAS_STATUS_ALLOC_FAILED);
    EXPECT_TRUE(liveAllocations().empty());
    ASSERT_EQ(cublasAlloc(1 << 15, 16, &block), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(cublasFree(block), CUBLAS_STATUS_SUCCESS);
}

// A free needs the exact start address of a live block. A host address, an address 8 bytes into
// the block and a block already freed are all refused, while null is accepted and does nothing.
TEST_F(CublasMemory, FreeOfUnknownAddressIsInternalError)
{
    void* block = nullptr;
    ASSERT_EQ(cublasAlloc(4, 8, &block), CUBLAS_STATUS_SUCCESS);
    double local = 0;
    EXPECT_EQ(cublasFree(&local), CUBLAS_STATUS_INTERNAL_ERROR);
    EXPECT_EQ(cublasFree(static_cast<char*>(block) + 8), CUBLAS_STATUS_INTERNAL_ERROR);
    EXPECT_TRUE(isLive(block));
    EXPECT_EQ(cublasFree(nullptr), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(cublasFree(block), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(cublasFree(block), CUBLAS_STATUS_INTERNAL_ERROR);
    EXPECT_TRUE(liveAllocations().empty());
}

class CublasFaults : public CublasTest {};

TEST_F(CublasFaults, InjectedStatusOfACoreRoutineIsRecordedAndNothingRuns)
{
    Operands o;
    for (const auto& call : everyCoreRoutine(o)) {
        SCOPED_TRACE(call.entryPoint);
        // The count starts at the injection, so 1 means the next call of that routine. The fault
        // is used up by it and does not reach later passes.
        simdevice::test::injectFault(call.entryPoint, 1, CUBLAS_STATUS_EXECUTION_FAILED);
        call.run();
        EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_EXECUTION_FAILED);
        o.expectUntouched();
    }
}

// The failing call must not add x to y. Two of the three calls run, so y ends as {2, 4}; it would
// be {3, 6} if the second had run too.
TEST_F(CublasFaults, OnlyTheNthCallFails)
{
    DVec x({1, 2}), y({0, 0});
    simdevice::test::injectFault("cublasDaxpy", 2, CUBLAS_STATUS_INTERNAL_ERROR);
    cublasDaxpy(2, 1.0, x.get(), 1, y.get(), 1);
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
    cublasDaxpy(2, 1.0, x.get(), 1, y.get(), 1);
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_INTERNAL_ERROR);
    cublasDaxpy(2, 1.0, x.get(), 1, y.get(), 1);
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(y.read(), (std::vector<double>{2, 4}));
}

TEST_F(CublasFaults, HelpersReturnTheInjectedStatus)
{
    void* block = nullptr;
    simdevice::test::injectFault("cublasAlloc", 1, CUBLAS_STATUS_ALLOC_FAILED);
    EXPECT_EQ(cublasAlloc(4, 8, &block), CUBLAS_STATUS_ALLOC_FAILED);
    // An injected failure comes before any work, so no block is left behind.
    EXPECT_TRUE(liveAllocations().empty());

    ASSERT_EQ(cublasAlloc(4, 8, &block), CUBLAS_STATUS_SUCCESS);
    simdevice::test::injectFault("cublasFree", 1, CUBLAS_STATUS_INTERNAL_ERROR);
    EXPECT_EQ(cublasFree(block), CUBLAS_STATUS_INTERNAL_ERROR);
    // The block survives the failed free, which is why the second free succeeds.
    EXPECT_TRUE(isLive(block));
    EXPECT_EQ(cublasFree(block), CUBLAS_STATUS_SUCCESS);

    simdevice::test::injectFault("cublasShutdown", 1, CUBLAS_STATUS_INTERNAL_ERROR);
    EXPECT_EQ(cublasShutdown(), CUBLAS_STATUS_INTERNAL_ERROR);
    simdevice::test::injectFault("cublasInit", 1, CUBLAS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(cublasInit(), CUBLAS_STATUS_NOT_INITIALIZED);
    // The four failures above were returned by the helpers directly; none of them may appear in
    // the recorded status.
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
}

// The injected status hides the mapping error, but the read still consumes it, so the next read
// reports success and the mapping error is never seen.
TEST_F(CublasFaults, InjectedGetErrorStatusIsReturnedAndClearsTheRecord)
{
    DVec y({0});
    cublasDscal(2, 2.0, y.get(), 1);  // mapping error recorded
    simdevice::test::injectFault("cublasGetError", 1, CUBLAS_STATUS_INTERNAL_ERROR);
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_INTERNAL_ERROR);
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
}

}  // namespace
