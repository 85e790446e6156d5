// gpuSetData, gpuGetData, gpuAlloc, gpuOnes, gpuClone, gpuMatrix, gpuSize,
// gpuPtrInfo, isGpuPointer and gpuComplex: results and messages.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "GpuPointer.hxx"
#include "gateway_fixture.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"

namespace {

// Formats as printf does and widens the result, because gateway messages are compared as wide
// strings. The arguments must match the format, as nothing checks them here.
std::wstring text(const char* format, ...)
{
    // vsnprintf cuts longer texts to 511 characters and the terminator, so an expected message has
    // to stay below that.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Each char becomes one wchar_t without any decoding, which is right for the plain ASCII
    // messages used here.
    return std::wstring(buffer, buffer + std::strlen(buffer));
}

// A host matrix with the given dimensions, element k = first + k * step.
types::Double* host(std::vector<int> dims, double first = 1, double step = 1, bool complex = false)
{
    // With the defaults, a 2 by 3 matrix holds 1 to 6 in element order. The imaginary part runs at
    // twice the step with the sign reversed: for first 1 and step 1 it is -1, -3, -5 and so on, so
    // swapped or copied parts show up. The caller owns the result and normally hands it to an
    // Inputs.
    auto* m = new types::Double(static_cast<int>(dims.size()), dims.data(), complex);
    for (int k = 0; k < m->getSize(); ++k) {
        m->set(k, first + k * step);
        if (complex) {
            m->setImg(k, -first - 2 * k * step);
        }
    }
    return m;
}

// Always one row; a single value gives a 1 by 1 matrix, which is how the tests below pass scalars.
types::Double* row(std::vector<double> values)
{
    auto* m = new types::Double(1, static_cast<int>(values.size()));
    m->set(values.data());
    return m;
}

// Copies the real part, so the result outlives the value. A value of another type records a
// failure and gives an empty vector, which lets the test go on without reading through null.
std::vector<double> realOf(types::InternalType* value)
{
    auto* d = dynamic_cast<types::Double*>(value);
    EXPECT_NE(d, nullptr);
    return d ? std::vector<double>(d->get(), d->get() + d->getSize()) : std::vector<double>();
}

// Also fails for a real matrix, which has no imaginary part, so callers ask for it only where a
// complex value is expected.
std::vector<double> imagOf(types::InternalType* value)
{
    auto* d = dynamic_cast<types::Double*>(value);
    EXPECT_TRUE(d != nullptr && d->getImg() != nullptr);
    return d && d->getImg() ? std::vector<double>(d->getImg(), d->getImg() + d->getSize()) : std::vector<double>();
}

// The cast is not checked before use: the value must be a non-null GenericType.
std::vector<int> dimsOf(types::InternalType* value)
{
    auto* g = dynamic_cast<types::GenericType*>(value);
    return std::vector<int>(g->getDimsArray(), g->getDimsArray() + g->getDims());
}

// Compares bytes, not numbers: a NaN equals a NaN with the same bits, and 0.0 differs from -0.0,
// while == would say the opposite in both cases. The sizes are tested first so that memcmp stays
// within both vectors.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A GPU value of a back end this build does not carry.
class OpenClValue : public GpuPointer {
public:
    // Describes a 1 by 1 real value. The dimension array has to agree with dims, hence two entries
    // of 1, and getDimsArray hands out a pointer into it that is good only while the object lives.
    OpenClValue()
    {
        dims = 2;
        rows = cols = size = 1;
        dimsArray.assign(2, 1);
    }
    // Writes a single element, matching the size of 1 set in the constructor.
    void getData(double* re) override { *re = 0; }
    int getRows() override { return rows; }
    int getCols() override { return cols; }
    int getDims() override { return dims; }
    int* getDimsArray() override { return dimsArray.data(); }
    int getSize() override { return size; }
    bool isGpuComplex() override { return false; }
    // This answer sets the value apart from a Cuda one: gateways that work on device memory refuse
    // it with "A Cuda pointer expected", while isGpuPointer still answers true.
    GpuType getGpuType() override { return OpenCL; }
};

// Base for tests that need a working GPU. The gateways check for initialisation themselves, so
// without this SetUp their calls would end in the "not initialised" message.
class DataGatewayTest : public GatewayTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the GPU is started. A failed ASSERT in SetUp makes
        // gtest skip the test body, so no test runs on a GPU that did not start.
        GatewayTest::SetUp();
        ASSERT_EQ(gpuInit(0, 0), 0);
    }

    // Calls the gateway on a host value made into a GPU matrix by gpuSetData.
    static types::InternalType* toGpu(types::Double* value)
    {
        // The host value passes to the Inputs, so the caller must not use it after this call.
        Call set = callGateway(orvane_gpuSetData, Inputs{value}, 1);
        EXPECT_EQ(set.result, 0);
        // Ownership of the GPU matrix goes to the caller, which usually puts it straight into
        // another Inputs. A failed call without outputs gives null.
        return set.outputs.empty() ? nullptr : set.outputs[0].release();
    }

    // gpuGetData of a value the caller keeps.
    static Call getData(types::InternalType* gpu)
    {
        // Inputs owns what it holds, so the value is only lent to it for the length of the call.
        Inputs borrowed{gpu};
        Call call = callGateway(orvane_gpuGetData, borrowed, 1);
        // Has to happen before borrowed is destroyed, which would otherwise delete a value that
        // still belongs to the caller.
        borrowed.values[0].release();
        return call;
    }
};

// --- messages -------------------------------------------------------------

struct MessageCase {
    // Also becomes the last part of the test name, so it must be unique within the suite and
    // consist of letters, digits or underscores.
    const char* label;
    types::Function::GW_FUNC gateway;
    // A function and not a ready set of values: gtest builds the parameters before any SetUp has
    // run, whereas values such as gpu23() need an initialised GPU. Each run also gets fresh inputs
    // that it can own.
    std::function<Inputs()> inputs;
    int nOut;
    std::wstring message;
};

// CountedValue is constructed with a counter, and the values made by kernel() share this one.
int kernelsDestroyed = 0;
types::InternalType* kernel()
{
    // A device object that is not a matrix. Some gateways tell it apart from ordinary host types:
    // gpuOnes answers "Device Datatype expected" for it but "Matrix or Device Datatype matrix
    // expected" for a string.
    return new CountedValue(L"DeviceKernel", kernelsDestroyed);
}
types::InternalType* str()
{
    return new types::String("a");
}
// Six elements, a count that makes the reshaping rows easy to check: 2, 3 and 6 divide it and 4
// does not. The contents are never set, since the calls using it are refused.
types::InternalType* gpu23()
{
    return createGpuPointer(2, 3, false);
}

// Takes its SetUp from DataGatewayTest, because the type and size messages can only be reached
// once the GPU is initialised.
class DataMessageTest : public DataGatewayTest, public ::testing::WithParamInterface<MessageCase> {
};

TEST_P(DataMessageTest, ReportsTheMessageWith999)
{
    const MessageCase& c = GetParam();
    // The inputs are made here, after SetUp, and handed over as a temporary, so nothing is left to
    // free.
    Call call = callGateway(c.gateway, c.inputs(), c.nOut);
    // A refused call gives 2 where a successful one gives 0, and it must not hand back a partial
    // set of outputs.
    EXPECT_EQ(call.result, 2);
    EXPECT_TRUE(call.outputs.empty());
    EXPECT_EQ(call.number, 999);
    EXPECT_EQ(call.message, c.message);
}

// A format for text(), with the number of the argument at fault. In the two-input form rows and
// columns share argument 2, so either one is reported as #2; in the three-input form bad columns
// are #3.
const char* positiveOrMinusOne = "gpuMatrix: Wrong value for input argument #%d: A positive value or -1 expected.\n";

// The texts are compared exactly, including case and the final newline. Several rows pass two bad
// inputs to fix the order of the tests: in AllocRow the second input is a string, yet the size of
// the first is reported. MatrixIncompatible asks for 4 rows from 6 elements, which leaves no whole
// number of columns. MatrixBothToFit is refused for 6 elements, though the same request succeeds
// for a single one in the reshaping test below.
INSTANTIATE_TEST_SUITE_P(
    Refusals, DataMessageTest,
    ::testing::Values(
        MessageCase{"SetDataString", orvane_gpuSetData, [] { return Inputs{str()}; }, 1,
                    text("gpuSetData: Wrong type for input argument #1: A matrix expected.\n")},
        MessageCase{"SetDataEmpty", orvane_gpuSetData, [] { return Inputs{new types::Double(0, 0)}; }, 1,
                    text("gpuSetData: Wrong size for input argument #1: non empty matrix expected.\n")},
        MessageCase{"SetDataTwoOutputs", orvane_gpuSetData, [] { return Inputs{new types::Double(1)}; }, 2,
                    text("gpuSetData: Wrong number of output argument(s): 1 expected.\n")},
        MessageCase{"GetDataHost", orvane_gpuGetData, [] { return Inputs{new types::Double(1)}; }, 1,
                    text("gpuGetData: Wrong type for input argument #1: Device Datatype expected.\n")},
        MessageCase{"GetDataKernel", orvane_gpuGetData, [] { return Inputs{kernel()}; }, 1,
                    text("gpuGetData: Wrong type for input argument #1: Device Datatype expected.\n")},
        MessageCase{"CloneHost", orvane_gpuClone, [] { return Inputs{new types::Double(1)}; }, 1,
                    text("gpuClone: Wrong type for input argument #1: Device Datatype expected.\n")},
        MessageCase{"CloneOpenCl", orvane_gpuClone, [] { return Inputs{new OpenClValue}; }, 1,
                    text("gpuClone: Wrong type for input argument #1: A Cuda pointer expected.\n")},
        MessageCase{"AllocString", orvane_gpuAlloc, [] { return Inputs{str(), new types::Double(2)}; }, 1,
                    text("gpuAlloc: Wrong type for input argument #1: Scalar expected.\n")},
        MessageCase{"AllocRow", orvane_gpuAlloc, [] { return Inputs{row({1, 2}), str()}; }, 1,
                    text("gpuAlloc: Wrong size for input argument #1: Scalar expected.\n")},
        MessageCase{"AllocFraction", orvane_gpuAlloc, [] { return Inputs{new types::Double(2.5), str()}; }, 1,
                    text("gpuAlloc: Wrong type for input argument #1: An integer value expected.\n")},
        MessageCase{"AllocSecondRow", orvane_gpuAlloc, [] { return Inputs{new types::Double(2), row({1, 2})}; },
                    1, text("gpuAlloc: Wrong size for input argument #2: Scalar expected.\n")},
        MessageCase{"AllocSecondNaN", orvane_gpuAlloc,
                    [] { return Inputs{new types::Double(2), new types::Double(std::nan(""))}; }, 1,
                    text("gpuAlloc: Wrong type for input argument #2: An integer value expected.\n")},
        MessageCase{"AllocSecondHuge", orvane_gpuAlloc,
                    [] { return Inputs{new types::Double(2), new types::Double(3e9)}; }, 1,
                    text("gpuAlloc: Wrong type for input argument #2: An integer value expected.\n")},
        MessageCase{"AllocOneInput", orvane_gpuAlloc, [] { return Inputs{new types::Double(2)}; }, 1,
                    text("gpuAlloc: Wrong number of input argument(s): 2 expected.\n")},
        MessageCase{"OnesKernel", orvane_gpuOnes, [] { return Inputs{kernel()}; }, 1,
                    text("gpuOnes: Wrong type for input argument #1: Device Datatype expected.\n")},
        MessageCase{"OnesString", orvane_gpuOnes, [] { return Inputs{str()}; }, 1,
                    text("gpuOnes: Wrong type for input argument #1: Matrix or Device Datatype matrix expected.\n")},
        MessageCase{"OnesEmpty", orvane_gpuOnes, [] { return Inputs{new types::Double(0, 3)}; }, 1,
                    text("gpuOnes: Wrong size for input argument #1: Non empty matrix expected.\n")},
        MessageCase{"OnesOpenCl", orvane_gpuOnes, [] { return Inputs{new OpenClValue}; }, 1,
                    text("gpuOnes: Wrong type for input argument #1: A Cuda pointer expected.\n")},
        MessageCase{"OnesThirdString", orvane_gpuOnes,
                    [] { return Inputs{new types::Double(2), new types::Double(2), str()}; }, 1,
                    text("gpuOnes: Wrong type for input argument #3: Scalar expected.\n")},
        MessageCase{"OnesSecondRow", orvane_gpuOnes, [] { return Inputs{new types::Double(2), row({1, 2})}; }, 1,
                    text("gpuOnes: Wrong size for input argument #2: Scalar expected.\n")},
        MessageCase{"OnesNoInput", orvane_gpuOnes, [] { return Inputs{}; }, 1,
                    text("gpuOnes: Wrong number of input argument(s): 1 to 1000 expected.\n")},
        MessageCase{"MatrixString", orvane_gpuMatrix, [] { return Inputs{str(), row({1, 2})}; }, 1,
                    text("gpuMatrix: Wrong type for input argument #1: Matrix or Device Datatype matrix expected.\n")},
        MessageCase{"MatrixKernel", orvane_gpuMatrix, [] { return Inputs{kernel(), row({1, 2})}; }, 1,
                    text("gpuMatrix: Wrong type for input argument #1: Device Datatype expected.\n")},
        MessageCase{"MatrixEmpty", orvane_gpuMatrix, [] { return Inputs{new types::Double(0, 0), row({1, 2})}; },
                    1, text("gpuMatrix: Wrong size for input argument #1: Non empty matrix expected.\n")},
        MessageCase{"MatrixOpenCl", orvane_gpuMatrix, [] { return Inputs{new OpenClValue, row({1, 1})}; }, 1,
                    text("gpuMatrix: Wrong type for input argument #1: A Cuda pointer expected.\n")},
        MessageCase{"MatrixThirdString", orvane_gpuMatrix,
                    [] { return Inputs{gpu23(), new types::Double(2), str()}; }, 1,
                    text("gpuMatrix: Wrong type for input argument #3: A matrix expected.\n")},
        MessageCase{"MatrixThirdRow", orvane_gpuMatrix,
                    [] { return Inputs{gpu23(), new types::Double(2), row({1, 2})}; }, 1,
                    text("gpuMatrix: Wrong type for input argument #3: Scalar expected.\n")},
        MessageCase{"MatrixSecondString", orvane_gpuMatrix, [] { return Inputs{gpu23(), str()}; }, 1,
                    text("gpuMatrix: Wrong type for input argument #2: A matrix expected.\n")},
        MessageCase{"MatrixSecondRowWithThird", orvane_gpuMatrix,
                    [] { return Inputs{gpu23(), row({1, 2}), new types::Double(3)}; }, 1,
                    text("gpuMatrix: Wrong type for input argument #2: Scalar expected.\n")},
        MessageCase{"MatrixThreeSizes", orvane_gpuMatrix, [] { return Inputs{gpu23(), row({1, 2, 3})}; }, 1,
                    text("gpuMatrix: Wrong type for input argument #2: Vector of size 2 expected.\n")},
        // A third input of 0 selects the two-input form.
        MessageCase{"MatrixZeroThird", orvane_gpuMatrix,
                    [] { return Inputs{gpu23(), new types::Double(6), new types::Double(0)}; }, 1,
                    text("gpuMatrix: Wrong type for input argument #2: Vector of size 2 expected.\n")},
        MessageCase{"MatrixIncompatible", orvane_gpuMatrix, [] { return Inputs{gpu23(), row({4, -1})}; }, 1,
                    text("gpuMatrix: Wrong size for argument: Incompatible dimensions.\n")},
        MessageCase{"MatrixZeroRows", orvane_gpuMatrix,
                    [] { return Inputs{gpu23(), new types::Double(0), new types::Double(6)}; }, 1,
                    text(positiveOrMinusOne, 2)},
        MessageCase{"MatrixZeroColsTwoInputs", orvane_gpuMatrix, [] { return Inputs{gpu23(), row({2, 0})}; }, 1,
                    text(positiveOrMinusOne, 2)},
        MessageCase{"MatrixNegativeColsThreeInputs", orvane_gpuMatrix,
                    [] { return Inputs{gpu23(), new types::Double(2), new types::Double(-3)}; }, 1,
                    text(positiveOrMinusOne, 3)},
        // Columns are tested before rows.
        MessageCase{"MatrixBothBad", orvane_gpuMatrix,
                    [] { return Inputs{gpu23(), new types::Double(-2), new types::Double(-3)}; }, 1,
                    text(positiveOrMinusOne, 3)},
        MessageCase{"MatrixBothToFit", orvane_gpuMatrix, [] { return Inputs{gpu23(), row({-1, -1})}; }, 1,
                    text(positiveOrMinusOne, 2)},
        MessageCase{"MatrixFourInputs", orvane_gpuMatrix,
                    [] { return Inputs{gpu23(), row({1}), row({1}), row({1})}; }, 1,
                    text("gpuMatrix: Wrong number of input argument(s): 2 to 3 expected.\n")},
        MessageCase{"SizeHost", orvane_gpuSize, [] { return Inputs{new types::Double(1)}; }, 1,
                    text("gpuSize: Wrong type for input argument #1: Device Datatype matrix expected.\n")},
        MessageCase{"SizeKernel", orvane_gpuSize, [] { return Inputs{kernel()}; }, 1,
                    text("gpuSize: Wrong type for input argument #1: Device Datatype expected.\n")},
        MessageCase{"SizeOpenCl", orvane_gpuSize, [] { return Inputs{new OpenClValue}; }, 1,
                    text("gpuSize: Wrong type for input argument #1: A Cuda pointer expected.\n")},
        MessageCase{"SizeTwoOutputsOfThree", orvane_gpuSize,
                    [] {
                        // gpuSize fills either one output with a row of all dimensions or one
                        // output per dimension. For three dimensions, two outputs fit neither
                        // form.
                        int dims[3] = {2, 3, 4};
                        return Inputs{createGpuPointer(3, dims, false)};
                    },
                    2, text("gpuSize: Wrong number of output argument(s): 3 expected.\n")},
        MessageCase{"PtrInfoHost", orvane_gpuPtrInfo, [] { return Inputs{new types::Double(1)}; }, 1,
                    text("gpuPtrInfo: Wrong type for input argument #1: Device Datatype matrix expected.\n")},
        MessageCase{"PtrInfoKernel", orvane_gpuPtrInfo, [] { return Inputs{kernel()}; }, 1,
                    text("gpuPtrInfo: Wrong type for input argument #1: Device Datatype expected.\n")},
        MessageCase{"PtrInfoOpenCl", orvane_gpuPtrInfo, [] { return Inputs{new OpenClValue}; }, 1,
                    text("gpuPtrInfo: Wrong type for input argument #1: A Cuda pointer expected.\n")},
        MessageCase{"IsGpuPointerTwoInputs", orvane_isGpuPointer, [] { return Inputs{str(), str()}; }, 1,
                    text("isGpuPointer: Wrong number of input argument(s): 1 expected.\n")},
        MessageCase{"ComplexFirstComplexScalar", orvane_gpuComplex,
                    [] { return Inputs{new types::Double(1.0, 2.0), new types::Double(1)}; }, 1,
                    text("gpuComplex: Wrong type for input argument #1: Real matrix expected.\n")},
        MessageCase{"ComplexSecondComplexMatrix", orvane_gpuComplex,
                    [] { return Inputs{new types::Double(1), host({2, 2}, 1, 1, true)}; }, 1,
                    text("gpuComplex: Wrong type for input argument #2: Real matrix expected.\n")},
        MessageCase{"ComplexString", orvane_gpuComplex, [] { return Inputs{new types::Double(1), str()}; }, 1,
                    text("gpuComplex: Wrong type for input argument #2: Matrix or Device Datatype matrix expected.\n")},
        MessageCase{"ComplexShapes", orvane_gpuComplex, [] { return Inputs{host({2, 3}), host({3, 2})}; }, 1,
                    text("gpuComplex: Wrong size for input argument #1 and #2: Same size expected.\n")},
        MessageCase{"ComplexSameRowsAndColsOtherPages", orvane_gpuComplex,
                    [] { return Inputs{host({2, 3, 2}), host({2, 3, 3})}; }, 1,
                    text("gpuComplex: Wrong size for input argument #1 and #2: Same size expected.\n")}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.label; });

// --- opening checks: initialisation before or after the counts ------------

struct OrderCase {
    // Serves both as the prefix of the expected messages and as the test name.
    const char* name;
    types::Function::GW_FUNC gateway;
    // True when the gateway looks at the GPU before it counts its arguments, so that even a call
    // with a wrong count reports the missing initialisation.
    bool initFirst;
    int minIn;
    int maxIn;
};

// Derives from GatewayTest directly, because the SetUp of DataGatewayTest would initialise the GPU
// and hide what is tested here.
class DataCheckOrderTest : public GatewayTest, public ::testing::WithParamInterface<OrderCase> {
};

TEST_P(DataCheckOrderTest, UninitialisedGpuIsRefusedBeforeOrAfterTheCounts)
{
    const OrderCase& c = GetParam();
    const std::wstring notInitialised =
        text("%s: gpu is not initialised. Please launch gpuInit() before use this function.", c.name);
    Inputs tooMany;
    // The loop includes maxIn and so makes one input too many: 4 for gpuMatrix, 1001 for gpuOnes.
    for (int k = 0; k <= c.maxIn; ++k) {
        tooMany.values.emplace_back(new types::Double(1));
    }
    Call wrongCount = callGateway(c.gateway, tooMany, 1);
    EXPECT_EQ(wrongCount.result, 2);
    // The wording follows checkArgumentCounts: one number when both limits are equal, otherwise
    // the range, as in "2 to 3 expected" for gpuMatrix.
    const std::wstring countMessage =
        c.minIn == c.maxIn ? text("%s: Wrong number of input argument(s): %d expected.\n", c.name, c.minIn)
                           : text("%s: Wrong number of input argument(s): %d to %d expected.\n", c.name, c.minIn,
                                  c.maxIn);
    // With two faults in one call, an uninitialised GPU and a wrong count, the message tells which
    // check comes first.
    EXPECT_EQ(wrongCount.message, c.initFirst ? notInitialised : countMessage);

    // Now only the initialisation is at fault as far as the opening checks go. The inputs are host
    // scalars, which gpuGetData or gpuSize would refuse by type, so the message also shows that
    // types are looked at later.
    Inputs right;
    for (int k = 0; k < c.minIn; ++k) {
        right.values.emplace_back(new types::Double(1));
    }
    Call rightCount = callGateway(c.gateway, right, 1);
    EXPECT_EQ(rightCount.result, 2);
    EXPECT_EQ(rightCount.message, notInitialised);
    EXPECT_EQ(rightCount.number, 999);
}

// The limits must equal those of the gateway itself, since the test derives from them both the
// number of inputs it passes and the message it expects.
INSTANTIATE_TEST_SUITE_P(Gateways, DataCheckOrderTest,
                         ::testing::Values(OrderCase{"gpuSetData", orvane_gpuSetData, true, 1, 1},
                                           OrderCase{"gpuGetData", orvane_gpuGetData, true, 1, 1},
                                           OrderCase{"gpuAlloc", orvane_gpuAlloc, true, 2, 2},
                                           OrderCase{"gpuClone", orvane_gpuClone, true, 1, 1},
                                           OrderCase{"gpuComplex", orvane_gpuComplex, false, 2, 2},
                                           OrderCase{"gpuMatrix", orvane_gpuMatrix, false, 2, 3},
                                           OrderCase{"gpuOnes", orvane_gpuOnes, false, 1, 1000},
                                           OrderCase{"gpuPtrInfo", orvane_gpuPtrInfo, false, 1, 1},
                                           OrderCase{"gpuSize", orvane_gpuSize, false, 1, 1},
                                           OrderCase{"isGpuPointer", orvane_isGpuPointer, false, 1, 1}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// --- results --------------------------------------------------------------

TEST_F(DataGatewayTest, SetDataGetDataRoundTripsBitForBit)
{
    // NaN is unequal to itself, so comparing the vectors with == would fail even on a perfect
    // copy; sameBits is used for that reason.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<int> dims;
        bool complex;
    };
    // Covers a single element, a row, and three dimensions, including one of length 1 in the
    // middle, which must not be dropped.
    for (const Case& c : {Case{{3, 4}, false}, Case{{3, 4}, true}, Case{{1, 1}, false}, Case{{1, 1}, true},
                          Case{{1, 5}, true}, Case{{2, 3, 4}, false}, Case{{2, 1, 3}, true}}) {
        // Thirds have no exact binary form, so a detour through a shorter type would change their
        // bits.
        types::Double* m = host(c.dims, -0.0, 1.0 / 3.0, c.complex);
        // Only the last real element is replaced; in the 1 by 1 cases that is the whole real part.
        m->set(m->getSize() - 1, nan);
        // Both parts are copied before toGpu takes the matrix over, after which m may no longer be
        // read.
        const std::vector<double> re = realOf(m);
        const std::vector<double> im = c.complex ? imagOf(m) : std::vector<double>();
        // Keeps the GPU matrix owned for the rest of the round, while getData only borrows it.
        Inputs gpu{toGpu(m)};
        EXPECT_EQ(static_cast<GpuPointer*>(gpu.values[0].get())->getDims(), static_cast<int>(c.dims.size()));
        Call back = getData(gpu.values[0].get());
        ASSERT_EQ(back.result, 0);
        EXPECT_EQ(dimsOf(back.outputs[0].get()), c.dims);
        EXPECT_TRUE(sameBits(realOf(back.outputs[0].get()), re));
        // A real matrix has to come back real, not as a complex one with a zero imaginary part.
        EXPECT_EQ(back.outputs[0]->isComplex(), c.complex);
        if (c.complex) {
            EXPECT_TRUE(sameBits(imagOf(back.outputs[0].get()), im));
        }
    }
}

TEST_F(DataGatewayTest, ThreeDimensionalValuesKeepTheirDimensions)
{
    // gpuComplex keeps the dimensions of its device arguments; gpuClone and
    // gpuGetData keep them too.
    Inputs parts{host({2, 3, 4}, 0.125, 0.5), host({2, 3, 4}, -7, 0.25)};
    // Reference copies in host memory, compared bit for bit after the data has gone through three
    // gateways.
    const std::vector<double> re = realOf(parts.values[0].get());
    const std::vector<double> im = realOf(parts.values[1].get());
    Call z = callGateway(orvane_gpuComplex, parts, 1);
    ASSERT_EQ(z.result, 0);
    // release() moves the complex value out of z into the inputs of the next call, so z.outputs[0]
    // is null from here on.
    Call copy = callGateway(orvane_gpuClone, Inputs{z.outputs[0].release()}, 1);
    ASSERT_EQ(copy.result, 0);
    // Reads the clone without giving it up, because gpuSize takes it over further down.
    Call back = getData(copy.outputs[0].get());
    ASSERT_EQ(back.result, 0);
    EXPECT_EQ(dimsOf(back.outputs[0].get()), (std::vector<int>{2, 3, 4}));
    EXPECT_TRUE(sameBits(realOf(back.outputs[0].get()), re));
    EXPECT_TRUE(sameBits(imagOf(back.outputs[0].get()), im));

    Call size = callGateway(orvane_gpuSize, Inputs{copy.outputs[0].release()}, 1);
    ASSERT_EQ(size.result, 0);
    // With a single output the dimensions come as one row, here 1 by 3, and not as separate
    // scalars.
    EXPECT_EQ(realOf(size.outputs[0].get()), (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(dimsOf(size.outputs[0].get()), (std::vector<int>{1, 3}));
}

TEST_F(DataGatewayTest, SizeGivesOneScalarPerDimensionForAsManyOutputs)
{
    // The 2 by 3 by 4 matrix of ones is released from the temporary Call into g before that Call
    // is destroyed.
    Inputs g{callGateway(orvane_gpuOnes, Inputs{row({2}), row({3}), row({4})}, 1).outputs[0].release()};
    Call sizes = callGateway(orvane_gpuSize, std::move(g), 3);
    ASSERT_EQ(sizes.result, 0);
    // Has to stop the test on a mismatch, because the lines below index three outputs.
    ASSERT_EQ(sizes.outputs.size(), 3u);
    EXPECT_EQ(sizes.scalar(0), 2);
    EXPECT_EQ(sizes.scalar(1), 3);
    EXPECT_EQ(sizes.scalar(2), 4);
}

TEST_F(DataGatewayTest, OnesTakesDimensionsFromValuesOrArguments)
{
    struct Case {
        const char* label;
        // Builds the inputs when the case runs, since an Inputs owns its values and a const table
        // could not hand them over.
        std::function<Inputs()> inputs;
        std::vector<int> dims;
    };
    // Several inputs are read as dimensions, with fractions cut off: 2.7 and 3.9 give 2 by 3,
    // where gpuAlloc refuses 2.5. A single matrix lends only its shape; its contents do not
    // matter.
    const Case cases[] = {
        {"integers", [] { return Inputs{row({2}), row({3})}; }, {2, 3}},
        {"fractions truncate", [] { return Inputs{row({2.7}), row({3.9})}; }, {2, 3}},
        {"three dimensions", [] { return Inputs{row({2}), row({3}), row({4})}; }, {2, 3, 4}},
        {"shaped like a host matrix", [] { return Inputs{host({4, 5})}; }, {4, 5}},
        {"shaped like a 3-d host matrix", [] { return Inputs{host({2, 1, 3})}; }, {2, 1, 3}},
        {"shaped like a complex GPU matrix",
         [] {
             // The source is complex on purpose: the ones take over its 3 by 2 by 2 shape but must
             // still be real.
             int dims[3] = {3, 2, 2};
             return Inputs{createGpuPointer(3, dims, true)};
         },
         {3, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Call ones = callGateway(orvane_gpuOnes, c.inputs(), 1);
        ASSERT_EQ(ones.result, 0);
        // Only a view; ones goes on owning the value, and getData(g) gives it back untouched.
        auto* g = dynamic_cast<GpuPointer*>(ones.outputs[0].get());
        ASSERT_NE(g, nullptr);
        EXPECT_FALSE(g->isGpuComplex());
        Call back = getData(g);
        EXPECT_EQ(dimsOf(back.outputs[0].get()), c.dims);
        const std::vector<double> values = realOf(back.outputs[0].get());
        // The expected vector takes its length from the result, so the number of elements is
        // covered by the dimension check above.
        EXPECT_EQ(values, std::vector<double>(values.size(), 1.0));
        EXPECT_FALSE(back.outputs[0]->isComplex());
    }
}

TEST_F(DataGatewayTest, MatrixReshapesACopyInElementOrder)
{
    struct Case {
        const char* label;
        std::function<Inputs()> inputs;
        std::vector<int> dims;
    };
    // A -1 is worked out from the element count: 6 elements with 3 rows give 6 / 3 = 2 columns,
    // and 24 elements with 4 rows give 6. Sizes are cut to integers first, so -1.5 acts as -1 and
    // 2.9 as 2, which yields 6 / 2 = 3 rows. Asking for both to fit is accepted for a single
    // element only, giving 1 by 1.
    const Case cases[] = {
        {"rows given, columns fit", [] { return Inputs{host({2, 3}), row({3, -1})}; }, {3, 2}},
        {"columns given, rows fit", [] { return Inputs{host({2, 3}), row({-1, 1})}; }, {6, 1}},
        {"three inputs", [] { return Inputs{host({2, 3}), row({3}), row({2})}; }, {3, 2}},
        {"three inputs with fit", [] { return Inputs{host({2, 3}), row({-1.5}), row({2.9})}; }, {3, 2}},
        {"third input 0", [] { return Inputs{host({2, 3}), row({1, 6}), row({0})}; }, {1, 6}},
        {"from three dimensions", [] { return Inputs{host({2, 3, 4}), row({4, -1})}; }, {4, 6}},
        {"one element, both to fit", [] { return Inputs{host({1, 1}, 42), row({-1, -1})}; }, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Inputs in = c.inputs();
        // Read before the call as the reference; the host matrix is in the same element order as
        // the result must be.
        const std::vector<double> values = realOf(in.values[0].get());
        Call reshaped = callGateway(orvane_gpuMatrix, in, 1);
        ASSERT_EQ(reshaped.result, 0);
        auto* g = dynamic_cast<GpuPointer*>(reshaped.outputs[0].get());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->getSize(), static_cast<int>(values.size()));
        Call back = getData(g);
        EXPECT_EQ(dimsOf(back.outputs[0].get()), c.dims);
        // Reshaping changes the dimensions only: the elements keep their linear order and are not
        // transposed.
        EXPECT_EQ(realOf(back.outputs[0].get()), values);
    }
}

TEST_F(DataGatewayTest, MatrixOfAGpuValueLeavesTheSourceAsItWas)
{
    // Held in a named variable so that the source is still alive after the call and can be
    // compared with the result.
    Inputs in{toGpu(host({2, 3}, 1, 1, true)), row({3, 2})};
    auto* source = static_cast<GpuPointer*>(in.values[0].get());
    Call reshaped = callGateway(orvane_gpuMatrix, in, 1);
    ASSERT_EQ(reshaped.result, 0);
    auto* g = static_cast<GpuPointer*>(reshaped.outputs[0].get());
    // Different device addresses show that the result has memory of its own, so freeing or
    // changing one does not touch the other.
    EXPECT_NE(g->getGpuPtr(), source->getGpuPtr());
    EXPECT_TRUE(g->isGpuComplex());
    EXPECT_EQ(source->getRows(), 2);
    EXPECT_EQ(source->getCols(), 3);
    // Compares the imaginary parts read back from both values, which also shows that the source
    // still holds its data. The temporary Calls live until the end of the statement, and imagOf
    // returns copies.
    EXPECT_EQ(imagOf(getData(g).outputs[0].get()), imagOf(getData(source).outputs[0].get()));
}

TEST_F(DataGatewayTest, AllocPtrInfoAndIsGpuPointerDescribeValues)
{
    // Only the shape and the real type of the allocation are checked; its contents are never read.
    Call alloc = callGateway(orvane_gpuAlloc, Inputs{row({2}), row({3})}, 1);
    ASSERT_EQ(alloc.result, 0);
    auto* g = dynamic_cast<GpuPointer*>(alloc.outputs[0].get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->getRows(), 2);
    EXPECT_EQ(g->getCols(), 3);
    EXPECT_FALSE(g->isGpuComplex());

    // The value moves into the inputs of this call, so g must not be used after this line.
    Call info = callGateway(orvane_gpuPtrInfo, Inputs{alloc.outputs[0].release()}, 1);
    ASSERT_EQ(info.result, 0);
    auto* name = dynamic_cast<types::String*>(info.outputs[0].get());
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->get(0), std::wstring(L"Cuda Pointer"));

    // Any GpuPointer counts, whatever its back end, so OpenClValue gives true. A device kernel is
    // not a GpuPointer and gives false, like the host types.
    const struct {
        std::function<types::InternalType*()> value;
        bool expected;
    } cases[] = {{[] { return new types::Double(1); }, false},
                 {[] { return createGpuPointer(1, 1, false); }, true},
                 {[] { return new OpenClValue; }, true},
                 {kernel, false},
                 {str, false}};
    for (const auto& c : cases) {
        Call is = callGateway(orvane_isGpuPointer, Inputs{c.value()}, 1);
        ASSERT_EQ(is.result, 0);
        auto* answer = dynamic_cast<types::Bool*>(is.outputs[0].get());
        ASSERT_NE(answer, nullptr);
        // The element is reduced to zero or non-zero first, because the stored truth value need
        // not be exactly 1.
        EXPECT_EQ(answer->get(0) != 0, c.expected);
    }
}

// Expected dimensions and both parts in element order, as gpuGetData returns them.
struct ComplexCase {
    const char* label;
    std::function<Inputs()> inputs;
    std::vector<int> dims;
    std::vector<double> re;
    std::vector<double> im;
};

class DataComplexTest : public DataGatewayTest, public ::testing::WithParamInterface<ComplexCase> {
};

TEST_P(DataComplexTest, PairsTheParts)
{
    const ComplexCase& c = GetParam();
    Inputs in = c.inputs();
    Call z = callGateway(orvane_gpuComplex, in, 1);
    // On failure the gateway's own message is printed, narrowed character by character, which
    // suits its ASCII text.
    ASSERT_EQ(z.result, 0) << std::string(z.message.begin(), z.message.end());
    auto* g = dynamic_cast<GpuPointer*>(z.outputs[0].get());
    ASSERT_NE(g, nullptr);
    // Holds for a zero second argument too: the result is complex in type even when its imaginary
    // part is all zeros.
    EXPECT_TRUE(g->isGpuComplex());
    Call back = getData(g);
    EXPECT_EQ(dimsOf(back.outputs[0].get()), c.dims);
    EXPECT_EQ(realOf(back.outputs[0].get()), c.re);
    EXPECT_EQ(imagOf(back.outputs[0].get()), c.im);
}

// Makes a GPU matrix straight from host data, without going through gpuSetData, so these cases
// depend on one gateway less. Only the real part is passed on.
types::InternalType* gpuOf(types::Double* value)
{
    // Takes ownership of the host matrix and deletes it on return, after createGpuPointer has read
    // from it.
    std::unique_ptr<types::Double> owned(value);
    return createGpuPointer(value->get(), value->getDims(), value->getDimsArray());
}

// An operand with one element, on the host or the GPU, is spread over the shape of the other: 5
// with the row 3, 4 gives real parts 5, 5 and imaginary parts 3, 4. It works on either side and
// for three dimensions; two larger operands are paired element by element, even when one is on the
// GPU and the other on the host.
INSTANTIATE_TEST_SUITE_P(
    Combinations, DataComplexTest,
    ::testing::Values(
        ComplexCase{"Scalars", [] { return Inputs{row({1}), row({2})}; }, {1, 1}, {1}, {2}},
        ComplexCase{"MatrixAndZero", [] { return Inputs{host({2, 3}), row({0})}; }, {2, 3}, {1, 2, 3, 4, 5, 6},
                    {0, 0, 0, 0, 0, 0}},
        ComplexCase{"ZeroAndMatrix", [] { return Inputs{row({0}), host({2, 3})}; }, {2, 3}, {0, 0, 0, 0, 0, 0},
                    {1, 2, 3, 4, 5, 6}},
        ComplexCase{"HostMatrices", [] { return Inputs{host({2, 2}), host({2, 2}, 10)}; }, {2, 2}, {1, 2, 3, 4},
                    {10, 11, 12, 13}},
        ComplexCase{"GpuMatrices", [] { return Inputs{gpuOf(host({1, 3})), gpuOf(host({1, 3}, -1, -1))}; },
                    {1, 3}, {1, 2, 3}, {-1, -2, -3}},
        ComplexCase{"GpuAndHostMatrix", [] { return Inputs{gpuOf(host({3, 1})), host({3, 1}, 7)}; }, {3, 1},
                    {1, 2, 3}, {7, 8, 9}},
        ComplexCase{"OneElementGpuAndMatrix", [] { return Inputs{gpuOf(host({1, 1}, 5)), host({1, 2}, 3)}; },
                    {1, 2}, {5, 5}, {3, 4}},
        ComplexCase{"MatrixAndOneElementGpu", [] { return Inputs{gpuOf(host({2, 1}, 3)), gpuOf(host({1, 1}, -4))}; },
                    {2, 1}, {3, 4}, {-4, -4}},
        ComplexCase{"OneElementGpuAndScalar", [] { return Inputs{gpuOf(host({1, 1}, 5)), row({6})}; }, {1, 1},
                    {5}, {6}},
        ComplexCase{"ScalarAndOneElementGpu", [] { return Inputs{row({8}), gpuOf(host({1, 1}, 9))}; }, {1, 1},
                    {8}, {9}},
        ComplexCase{"ScalarAndThreeDimensions", [] { return Inputs{row({2}), host({1, 2, 2})}; }, {1, 2, 2},
                    {2, 2, 2, 2}, {1, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<ComplexCase>& info) { return info.param.label; });

}  // namespace
