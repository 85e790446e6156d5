// Shared checks and the common catch of the gateways.
#include <stdexcept>

#include "checks.hxx"
#include "gateway_fixture.hxx"
#include "gpu_runtime.hxx"

namespace {

// One row holds the arguments of checkArgumentCounts in call order, then the full text it must
// throw.
struct CountCase {
    int nIn, minIn, maxIn, nOut, minOut, maxOut;
    const char* expected;  // empty: the counts pass
};

// Both limits are inclusive: 2 inputs pass a range of 0 to 2, while 3 do not. Equal limits shorten
// the message to a single number.
const CountCase countCases[] = {
    {0, 0, 2, 1, 0, 2, ""},
    {2, 0, 2, 2, 0, 2, ""},
    {3, 0, 2, 1, 0, 2, "f: Wrong number of input argument(s): 0 to 2 expected.\n"},
    {1, 0, 0, 1, 0, 0, "f: Wrong number of input argument(s): 0 expected.\n"},
    {0, 1, 1, 1, 1, 1, "f: Wrong number of input argument(s): 1 expected.\n"},
    // The input count is tested first.
    {3, 0, 2, 5, 0, 2, "f: Wrong number of input argument(s): 0 to 2 expected.\n"},
    // With no outputs allowed, one requested output counts as none.
    {0, 0, 0, 1, 0, 0, ""},
    {0, 0, 0, 2, 0, 0, "f: Wrong number of output argument(s): 0 expected.\n"},
    {0, 0, 0, 0, 1, 1, "f: Wrong number of output argument(s): 1 expected.\n"},
    {0, 0, 0, 2, 1, 1, "f: Wrong number of output argument(s): 1 expected.\n"},
    {0, 0, 0, 2, 0, 1, "f: Wrong number of output argument(s): 0 to 1 expected.\n"},
    {0, 0, 0, 4, 1, 3, "f: Wrong number of output argument(s): 1 to 3 expected.\n"},
    {0, 0, 0, 3, 1, 3, ""},
};

TEST(CheckArgumentCounts, AcceptsOrThrowsTheCountMessage)
{
    for (const CountCase& c : countCases) {
        SCOPED_TRACE(testing::Message() << "in " << c.nIn << " [" << c.minIn << "," << c.maxIn
                                        << "] out " << c.nOut << " [" << c.minOut << ","
                                        << c.maxOut << "]");
        // Starts empty for each row and is written only by the catch, so a row that throws nothing
        // compares equal to an empty expected text.
        std::string thrown;
        try {
            checkArgumentCounts(c.nIn, c.minIn, c.maxIn, c.nOut, c.minOut, c.maxOut, "f");
        } catch (const MessageException& text) {
            thrown = text;
        }
        EXPECT_EQ(thrown, c.expected);
    }
}

using CheckGpuInit = GatewayTest;

// Relies on the fixture starting with the GPU uninitialised; the test then initialises it itself
// to see the check change its answer.
TEST_F(CheckGpuInit, ThrowsUntilTheGpuIsInitialised)
{
    // The inner catch compares the text and rethrows, so that EXPECT_THROW still sees the
    // exception and its type. This message ends without a newline, unlike the count messages.
    EXPECT_THROW(
        {
            try {
                checkGpuInit("g");
            } catch (const MessageException& text) {
                EXPECT_EQ(text, "g: gpu is not initialised. Please launch gpuInit() before use "
                                "this function.");
                throw;
            }
        },
        MessageException);
    ASSERT_EQ(gpuInit(0, 0), 0);
    EXPECT_NO_THROW(checkGpuInit("g"));
}

TEST(RunGateway, ReportsWhatTheBodyThrows)
{
    // The pending error is shared state, so one left behind by an earlier test is dropped before
    // the first call.
    orvane::clearPendingError();
    // The return type is spelled out because the body only throws; it would otherwise be deduced
    // as void.
    EXPECT_EQ(runGateway("f", []() -> types::Function::ReturnValue {
                  throw MessageException("f: bad argument.\n");
              }),
              types::Function::Error);
    auto error = orvane::takePendingError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, L"f: bad argument.\n");
    EXPECT_EQ(error->number, 999);

    // A GpuError keeps its id and gets the name and one more newline.
    EXPECT_EQ(runGateway("f", []() -> types::Function::ReturnValue {
                  throw GpuError("Cuda error : something failed.\n", 201);
              }),
              types::Function::Error);
    error = orvane::takePendingError();
    ASSERT_TRUE(error.has_value());
    // The first newline comes from the exception text and the second is added on the way out.
    EXPECT_EQ(error->message, L"f: Cuda error : something failed.\n\n");
    EXPECT_EQ(error->number, 201);

    // Message texts are not formats.
    runGateway("f", []() -> types::Function::ReturnValue { throw MessageException("100% %s"); });
    // Used as a printf format, this text would make %s read an argument that does not exist.
    error = orvane::takePendingError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, L"100% %s");
}

TEST(RunGateway, PassesResultsAndOtherExceptionsThrough)
{
    orvane::clearPendingError();
    EXPECT_EQ(runGateway("f", [] { return types::Function::OK; }), types::Function::OK);
    // A body that returns Error without throwing leaves no pending error; the gateway does not
    // invent one.
    EXPECT_EQ(runGateway("f", [] { return types::Function::Error; }), types::Function::Error);
    EXPECT_FALSE(orvane::hasPendingError());
    // Exceptions of foreign types leave runGateway unchanged, and nothing is recorded for them.
    EXPECT_THROW(runGateway("f", []() -> types::Function::ReturnValue {
                     throw std::runtime_error("other");
                 }),
                 std::runtime_error);
    EXPECT_FALSE(orvane::hasPendingError());
}

}  // namespace
