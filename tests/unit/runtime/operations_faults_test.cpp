// Failures injected into each device call of the operations: the right
// GpuError id, the temporary and the result released, and the next call
// clean again.
#include <functional>
#include <string>

#include "operations_fixture.hxx"

namespace {

using Call = std::function<void(GpuPointer*, GpuPointer*)>;

// Adapts an operation that returns a new matrix. The Gpu frees that matrix on return, so the
// successful second call of the test leaves no block behind.
Call binary(GpuPointer* (*op)(GpuPointer*, GpuPointer*))
{
    return [op](GpuPointer* a, GpuPointer* b) { Gpu r(op(a, b)); };
}

// Ignores the second operand, which the test uploads all the same; such rows give s11 for it.
Call unary(GpuPointer* (*op)(GpuPointer*))
{
    return [op](GpuPointer* a, GpuPointer*) { Gpu r(op(a)); };
}

// R is deduced, so reductions with different result types share this adapter. The value is dropped
// because only the exception and the block count are tested.
template <class R>
Call reduction(R (*op)(GpuPointer*))
{
    return [op](GpuPointer* a, GpuPointer*) { op(a); };
}

// These operations write into a matrix made by the caller, complex as soon as one operand is. It
// is created after the fault is armed, so device calls made for it count towards nth.
Call extremum(void (*op)(GpuPointer*, GpuPointer*, GpuPointer*))
{
    return [op](GpuPointer* a, GpuPointer* b) {
        Gpu c(createGpuPointer(a->getRows(), a->getCols(), a->isGpuComplex() || b->isGpuComplex()));
        op(a, b, c.get());
    };
}

// One injected failure: the nth call of entryPoint returns status, and the operation has to raise
// GpuError with id. Status and id are equal in each row of the table, but stay separate fields
// because they are different things.
struct FaultCase {
    const char* name;
    Call call;
    std::vector<int> dimsA, dimsB;
    bool complexA, complexB;
    const char* entryPoint;
    int nth;
    int status;
    int id;
    // Only MultTemporaryFree sets this: when the release itself fails, the temporary stays
    // allocated.
    std::size_t kept = 0;  // blocks a failed release cannot give back
};

// Has to stay above faultCases, which copies these vectors during initialization. m34 and m43 have
// matching inner dimensions for a product.
const std::vector<int> m34{3, 4}, m43{4, 3}, s11{1, 1};

// The kinds and shapes of a row must lead to its entry point, since a fault that is never reached
// ends in "no error from a failing". Rows therefore also pin the path taken: a real product has to
// call cublasDgemm, a mixed one cublasZgemm.
const FaultCase faultCases[] = {
    {"AddResultAlloc", binary(gpuAdd), m34, m34, false, true, "cuMemAlloc_v2", 1, 2, 2},
    {"AddCopy", binary(gpuAdd), m34, m34, false, false, "cublasDcopy", 1, 13, 13},
    {"AddAxpy", binary(gpuAdd), m34, s11, false, false, "cublasDaxpy", 1, 13, 13},
    {"AddTemporaryAlloc", binary(gpuAdd), m34, m34, false, true, "cublasAlloc", 1, 3, 3},
    {"AddWiden", binary(gpuAdd), s11, m34, false, true, "writeToCucomplex", 1, 7, 7},
    {"AddMixedAxpy", binary(gpuAdd), m34, m34, true, false, "cublasZaxpy", 1, 13, 13},
    {"AddFinalCheck", binary(gpuAdd), m34, m34, true, true, "cublasGetError", 2, 14, 14},
    {"SubtractScal", binary(gpuSubtract), s11, m34, false, false, "cublasDscal", 1, 13, 13},
    {"SubtractMixedScal", binary(gpuSubtract), s11, m34, true, false, "cublasZscal", 1, 13, 13},
    {"SubtractMixedCopy", binary(gpuSubtract), m34, m34, false, true, "cublasZcopy", 1, 11, 11},
    {"MultGemm", binary(gpuMult), m34, m43, false, false, "cublasDgemm", 1, 7, 7},
    {"MultMixedGemm", binary(gpuMult), m34, m43, false, true, "cublasZgemm", 1, 13, 13},
    {"MultScalarRead", binary(gpuMult), m34, s11, true, false, "cuMemcpyDtoH_v2", 1, 1, 1},
    {"MultComplexScalarRead", binary(gpuMult), m34, s11, false, true, "readInCucomplex", 1, 7, 7},
    {"MultTemporaryFree", binary(gpuMult), m34, s11, false, true, "cublasFree", 1, 14, 14, 1},
    {"MultZdscal", binary(gpuMult), s11, m34, false, true, "cublasZdscal", 1, 13, 13},
    {"DotMult", binary(gpuDotMult), m34, m34, false, false, "dotmult_kernel", 1, 7, 7},
    {"DotMultMixed", binary(gpuDotMult), m34, m34, false, true, "dotmultZD_kernel", 1, 7, 7},
    {"Kronecker", binary(gpuKronecker), m34, m43, true, false, "cudaLaunch", 1, 7, 7},
    {"Transpose", unary(gpuTranspose), m34, s11, true, false, "transposeZ", 1, 7, 7},
    {"Sum", reduction(gpuSum), m34, s11, false, false, "dsum_kernel", 1, 7, 7},
    {"ComplexSum", reduction(gpuComplexSum), m34, s11, true, false, "zsum_kernel", 1, 7, 7},
    {"Max", reduction(gpuMax), m34, s11, false, false, "idmax_kernel", 1, 7, 7},
    {"Min", reduction(gpuMin), m34, s11, false, false, "idmin_kernel", 1, 7, 7},
    {"Norm", reduction(gpuNorm), m34, s11, false, false, "cublasDnrm2", 1, 13, 13},
    {"ComplexNorm", reduction(gpuNorm), m34, s11, true, false, "cublasDznrm2", 1, 13, 13},
    {"ComplexMax", reduction(gpuComplexMax), m34, s11, true, false, "cublasIzamax", 1, 13, 13},
    {"ComplexMinFetch", reduction(gpuComplexMin), m34, s11, true, false, "cudaMemcpy", 1, 1, 1},
    {"ElemMaxMixed", extremum(gpuElemMax), m34, m34, false, true, "elementWiseZDMax", 1, 7, 7},
    {"ElemMin", extremum(gpuElemMin), m34, m34, false, false, "elementWiseMin", 1, 7, 7},
    // The closing synchronisation: where an asynchronous kernel fault shows.
    {"AddSync", binary(gpuAdd), m34, m34, true, false, "cudaThreadSynchronize", 1, 4, 4},
    {"MultSync", binary(gpuMult), m34, m43, false, false, "cudaThreadSynchronize", 1, 4, 4},
    {"DotMultSync", binary(gpuDotMult), m34, m34, false, true, "cudaThreadSynchronize", 1, 4, 4},
    {"TransposeSync", unary(gpuTranspose), m34, s11, false, false, "cudaThreadSynchronize", 1, 4, 4},
    {"KroneckerSync", binary(gpuKronecker), m34, m43, false, false, "cudaThreadSynchronize", 1, 4, 4},
    {"SumSync", reduction(gpuSum), m34, s11, false, false, "cudaThreadSynchronize", 1, 4, 4},
    {"ComplexMinSync", reduction(gpuComplexMin), m34, s11, true, false, "cudaThreadSynchronize", 1, 4, 4},
    {"ElemMaxSync", extremum(gpuElemMax), m34, m34, false, false, "cudaThreadSynchronize", 1, 4, 4},
};

class OperationFaultTest : public OperationsTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(OperationFaultTest, ReportsIdAndReleasesEverything)
{
    const FaultCase& c = GetParam();
    Gpu a = upload(sample(c.dimsA, c.complexA, 21));
    Gpu b = upload(sample(c.dimsB, c.complexB, 22));
    const std::size_t operands = liveBlocks();

    // Armed only after the uploads, which make device calls of their own and could use up the
    // fault. That is why nth = 1 in AddResultAlloc means the first allocation inside gpuAdd.
    simdevice::test::injectFault(c.entryPoint, c.nth, c.status);
    try {
        c.call(a.get(), b.get());
        ADD_FAILURE() << "no error from a failing " << c.entryPoint;
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), c.id) << e.what();
    }
    // For MultTemporaryFree this is operands + 1, for the other rows exactly the operands.
    EXPECT_EQ(liveBlocks(), operands + c.kept);

    // Nothing pending: the same call succeeds once the fault is gone.
    simdevice::test::clearFaults();
    // The second run adds no block of its own, but one kept by the first run is still there, hence
    // the same sum below.
    EXPECT_NO_THROW(c.call(a.get(), b.get()));
    EXPECT_EQ(liveBlocks(), operands + c.kept);
}

INSTANTIATE_TEST_SUITE_P(EachDeviceCall, OperationFaultTest, testing::ValuesIn(faultCases),
                         [](const testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

}  // namespace
