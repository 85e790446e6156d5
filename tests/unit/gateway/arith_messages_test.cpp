// Refusals of the arithmetic and reduction gateways: every message to the
// letter, the order of the checks, and nothing left on the device.
#include <functional>
#include <string>

#include "arith_fixture.hxx"
#include "gateways.hxx"

namespace {

// The element value plays no part in the table below: its rows are refused for counts,
// initialisation, type or shape.
types::Double* m(int rows, int cols)
{
    return matrix(rows, cols, 1.5);
}

// Builds an array with any number of dimensions. The element count is the product of the
// dimensions, so {2, 3, 4} gives 24 elements of 2.0. The list must have that length because host()
// sets as many elements as the list holds.
types::Double* pages(std::vector<int> dims)
{
    int n = 1;
    for (int d : dims) n *= d;
    return host(dims, std::vector<double>(static_cast<std::size_t>(n), 2.0));
}

// A GPU matrix of 2 x 3 reshaped to 0 x 3: no elements.
GpuPointer* emptyOnDevice()
{
    // device() deletes the host matrix after making the GPU one, so only the returned object is
    // left to own. The rows that use this helper ask for initialisation, which expectRefusal
    // performs before it builds the inputs.
    GpuPointer* g = device(m(2, 3));
    g->setRows(0);
    return g;
}

// Several rows carry two faults so that the expected message shows which check runs first: gpuAdd
// with one argument and no initialised GPU must report the count, while gpuMult in the same state
// must report the initialisation. Some shape rows keep the element counts equal, as with 1 x 6 and
// 6 x 1, so comparing totals alone would not refuse them. The inputs are lambdas so that they are
// built inside the test, after any initialisation. Messages are compared exactly, so a trailing
// newline counts: the initialisation texts have none.
const Refusal refusals[] = {
    // Which opening check comes first: counts (with the GPU uninitialised)...
    {"AddCountsFirst", orvane_gpuAdd, false, [] { return Inputs{m(2, 2)}; }, 1,
     L"gpuAdd: Wrong number of input argument(s): 2 expected.\n"},
    {"SubtractCountsFirst", orvane_gpuSubtract, false, [] { return Inputs{m(2, 2), m(2, 2), m(2, 2)}; }, 1,
     L"gpuSubtract: Wrong number of input argument(s): 2 expected.\n"},
    {"TransposeCountsFirst", orvane_gpuTranspose, false, [] { return Inputs{}; }, 1,
     L"gpuTranspose: Wrong number of input argument(s): 1 expected.\n"},
    {"SumCountsFirst", orvane_gpuSum, false, [] { return Inputs{m(2, 2)}; }, 2,
     L"gpuSum: Wrong number of output argument(s): 1 expected.\n"},
    {"MinCountsFirst", orvane_gpuMin, false, [] { return Inputs{m(2, 2), m(2, 2), m(2, 2)}; }, 1,
     L"gpuMin: Wrong number of input argument(s): 1 to 2 expected.\n"},
    {"MaxCountsFirst", orvane_gpuMax, false, [] { return Inputs{}; }, 1,
     L"gpuMax: Wrong number of input argument(s): 1 to 2 expected.\n"},
    {"NormCountsFirst", orvane_gpuNorm, false, [] { return Inputs{m(2, 2)}; }, 2,
     L"gpuNorm: Wrong number of output argument(s): 1 expected.\n"},
    // ... or the initialisation.
    {"MultInitFirst", orvane_gpuMult, false, [] { return Inputs{m(2, 2)}; }, 1,
     L"gpuMult: gpu is not initialised. Please launch gpuInit() before use this function."},
    {"DotMultInitFirst", orvane_gpuDotMult, false, [] { return Inputs{}; }, 3,
     L"gpuDotMult: gpu is not initialised. Please launch gpuInit() before use this function."},
    {"KroneckerInitFirst", orvane_gpuKronecker, false, [] { return Inputs{m(2, 2)}; }, 1,
     L"gpuKronecker: gpu is not initialised. Please launch gpuInit() before use this function."},
    {"AddInit", orvane_gpuAdd, false, [] { return Inputs{m(2, 2), m(2, 2)}; }, 1,
     L"gpuAdd: gpu is not initialised. Please launch gpuInit() before use this function."},
    {"NormInit", orvane_gpuNorm, false, [] { return Inputs{m(2, 2)}; }, 1,
     L"gpuNorm: gpu is not initialised. Please launch gpuInit() before use this function."},
    // Counts once initialised.
    {"MultOutputs", orvane_gpuMult, true, [] { return Inputs{m(2, 2), m(2, 2)}; }, 2,
     L"gpuMult: Wrong number of output argument(s): 1 expected.\n"},
    {"KroneckerInputs", orvane_gpuKronecker, true, [] { return Inputs{m(2, 2)}; }, 1,
     L"gpuKronecker: Wrong number of input argument(s): 2 expected.\n"},
    // Argument types, in argument order, before any shape check.
    {"AddStringFirst", orvane_gpuAdd, true, [] { return Inputs{new types::String("x"), m(1, 6)}; }, 1,
     L"gpuAdd: Wrong type for input argument #1: Matrix or Device Datatype matrix expected.\n"},
    {"MultBooleanSecond", orvane_gpuMult, true, [] { return Inputs{m(2, 3), new types::Bool(1)}; }, 1,
     L"gpuMult: Wrong type for input argument #2: Matrix or Device Datatype matrix expected.\n"},
    {"SumEmptyHost", orvane_gpuSum, true, [] { return Inputs{new types::Double(0, 0)}; }, 1,
     L"gpuSum: Wrong size for input argument #1: Non empty matrix expected.\n"},
    {"MaxStringSecond", orvane_gpuMax, true, [] { return Inputs{m(2, 2), new types::String("x")}; }, 1,
     L"gpuMax: Wrong type for input argument #2: Matrix or Device Datatype matrix expected.\n"},
    // Shapes.
    {"AddRowAndColumn", orvane_gpuAdd, true, [] { return Inputs{m(1, 6), m(6, 1)}; }, 1,
     L"gpuAdd: Wrong size for inputs arguments: Incoherent addition.\n"},
    {"SubtractRowsDiffer", orvane_gpuSubtract, true, [] { return Inputs{m(2, 3), m(3, 3)}; }, 1,
     L"gpuSubtract: Wrong size for inputs arguments: Incoherent substraction.\n"},
    {"MultInnerDiffers", orvane_gpuMult, true, [] { return Inputs{m(2, 3), m(2, 3)}; }, 1,
     L"gpuMult: Wrong size for inputs arguments: Incoherent multiplication.\n"},
    {"DotMultShapes", orvane_gpuDotMult, true, [] { return Inputs{m(2, 3), m(3, 2)}; }, 1,
     L"gpuDotMult: Wrong size for inputs arguments: Same size expected.\n"},
    {"MaxScalarSecond", orvane_gpuMax, true, [] { return Inputs{m(2, 3), m(1, 1)}; }, 1,
     L"gpuMax: Wrong size for input argument #1 and #2: Same size expected.\n"},
    {"MinColumnsDiffer", orvane_gpuMin, true, [] { return Inputs{m(2, 3), m(2, 2)}; }, 1,
     L"gpuMin: Wrong size for input argument #1 and #2: Same size expected.\n"},
    // Arrays with equal rows and columns but other pages.
    {"AddPages", orvane_gpuAdd, true, [] { return Inputs{pages({2, 2, 2}), pages({2, 2})}; }, 1,
     L"gpuAdd: Wrong size for inputs arguments: Incoherent addition.\n"},
    {"SubtractPages", orvane_gpuSubtract, true, [] { return Inputs{pages({2, 2, 3}), pages({2, 2, 2})}; }, 1,
     L"gpuSubtract: Wrong size for inputs arguments: Incoherent substraction.\n"},
    {"DotMultPages", orvane_gpuDotMult, true, [] { return Inputs{pages({2, 2}), pages({2, 2, 2})}; }, 1,
     L"gpuDotMult: Wrong size for inputs arguments: Same size expected.\n"},
    {"MaxPages", orvane_gpuMax, true, [] { return Inputs{pages({2, 2, 2}), pages({2, 2})}; }, 1,
     L"gpuMax: Wrong size for input argument #1 and #2: Same size expected.\n"},
    {"MinPages", orvane_gpuMin, true, [] { return Inputs{pages({3, 1, 2}), pages({3, 1, 3})}; }, 1,
     L"gpuMin: Wrong size for input argument #1 and #2: Same size expected.\n"},
    // The product, the Kronecker product and the transpose are defined on matrices only.
    {"MultPagesFirst", orvane_gpuMult, true, [] { return Inputs{pages({2, 3, 4}), m(3, 2)}; }, 1,
     L"gpuMult: Wrong size for input argument #1: A two-dimensional matrix expected.\n"},
    {"MultPagesSecond", orvane_gpuMult, true, [] { return Inputs{m(2, 2), pages({2, 3, 2})}; }, 1,
     L"gpuMult: Wrong size for input argument #2: A two-dimensional matrix expected.\n"},
    {"TransposePages", orvane_gpuTranspose, true, [] { return Inputs{pages({2, 3, 4})}; }, 1,
     L"gpuTranspose: Wrong size for input argument #1: A two-dimensional matrix expected.\n"},
    {"KroneckerPagesFirst", orvane_gpuKronecker, true, [] { return Inputs{pages({2, 2, 2}), m(1, 1)}; }, 1,
     L"gpuKronecker: Wrong size for input argument #1: A two-dimensional matrix expected.\n"},
    {"KroneckerPagesSecond", orvane_gpuKronecker, true, [] { return Inputs{m(2, 3), pages({1, 2, 3})}; }, 1,
     L"gpuKronecker: Wrong size for input argument #2: A two-dimensional matrix expected.\n"},
    // A GPU matrix without elements against one with elements.
    {"AddEmpty", orvane_gpuAdd, true, [] { return Inputs{emptyOnDevice(), m(1, 1)}; }, 1,
     L"gpuAdd: Wrong size for inputs arguments: Incoherent addition.\n"},
    {"SubtractEmpty", orvane_gpuSubtract, true, [] { return Inputs{m(3, 3), emptyOnDevice()}; }, 1,
     L"gpuSubtract: Wrong size for inputs arguments: Incoherent substraction.\n"},
    {"MultEmpty", orvane_gpuMult, true, [] { return Inputs{m(1, 1), emptyOnDevice()}; }, 1,
     L"gpuMult: Wrong size for inputs arguments: Incoherent multiplication.\n"},
    {"DotMultEmpty", orvane_gpuDotMult, true, [] { return Inputs{emptyOnDevice(), m(1, 1)}; }, 1,
     L"gpuDotMult: Wrong size for inputs arguments: Same size expected.\n"},
    {"MinEmpty", orvane_gpuMin, true, [] { return Inputs{emptyOnDevice(), m(2, 3)}; }, 1,
     L"gpuMin: Wrong size for input argument #1 and #2: Same size expected.\n"},
};

// Derives from GatewayTest and not from ArithGatewayTest, whose SetUp initialises the GPU. That
// would keep the rows with initialise set to false from reaching the initialisation check.
class RefusalTest : public GatewayTest, public testing::WithParamInterface<Refusal> {};

// Runs once for each row. The live blocks are counted after the inputs are built and again after
// the call, so a GPU input such as emptyOnDevice() appears in both counts and only what the
// gateway leaves behind makes a difference.
TEST_P(RefusalTest, MessageNumberAndNothingLeft)
{
    // A failed ASSERT inside expectRefusal ends that helper but not this test body, so code added
    // after this call would still run.
    expectRefusal(GetParam());
}

// The label becomes the last part of the test name, so labels must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Arithmetic, RefusalTest, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal>& i) { return i.param.label; });

// A device failure inside the operation: reported with its id and the name,
// the temporaries and the unfinished result released.
TEST_F(ArithGatewayTest, DeviceFailureReportedWithItsIdAndNothingLeft)
{
    // Two real host matrices of equal shape get past the count, type and shape checks, so the
    // error has to come from the operation itself.
    const Inputs inputs{m(3, 4), m(3, 4)};
    // The fault is set after the inputs exist and just before the call. Its last argument, 13, is
    // the error number expected below, in place of the 999 that the refusals give.
    simdevice::test::injectFault("cublasDaxpy", 1, 13);
    const Call call = callGateway(orvane_gpuAdd, inputs, 1);
    EXPECT_EQ(call.result, types::Function::Error);
    EXPECT_EQ(call.message, L"gpuAdd: Cublas error : GPU program failed to execute.\n\n");
    EXPECT_EQ(call.number, 13);
    EXPECT_TRUE(call.outputs.empty());
    // Both inputs are host values, so the expected count is zero: a remaining block could only be
    // a temporary copy or the unfinished result.
    EXPECT_EQ(liveBlocks(), 0u);
}

// Stands outside the table because the table compares whole messages, while here only the
// beginning of the text is fixed. The operands are 0 x 3 and 2 x 2.
TEST_F(ArithGatewayTest, KroneckerRefusesEmptyOperand)
{
    const Inputs inputs{emptyOnDevice(), m(2, 2)};
    const std::size_t before = liveBlocks();
    const Call call = callGateway(orvane_gpuKronecker, inputs, 1);
    EXPECT_EQ(call.result, types::Function::Error);
    EXPECT_EQ(call.number, 999);
    // rfind with position 0 can match only at the start of the string, so a result of 0 means that
    // the message begins with this text.
    EXPECT_EQ(call.message.rfind(L"gpuKronecker: Wrong size for inputs arguments: ", 0), 0u) << call.message;
    EXPECT_EQ(liveBlocks(), before);
}

}  // namespace
