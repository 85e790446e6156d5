/*
 * Registers two small stack-style gateways by name and calls them through the host's function
 * table. Each test gets both gateways registered afresh and no pending error, and the table is
 * emptied afterwards. A call goes from the fixture's helper to the function found by name, into
 * the gateway, and back through a shared result list that the fixture owns. Failures are seen in
 * two places, the returned status and the host's pending error.
 */
#include <gtest/gtest.h>

#include <memory>

#include "orvane_host.hxx"

namespace {

// A gateway in the stack style: no inputs, at most one output, returns
// a boolean that tells whether it got its name.
int gatewayAnswer(char* fname, void* pvApiCtx)
{
    // A refused count still returns 0 here; the caller learns of it from the error the check left
    // pending, which turns the call's status into Error.
    if (checkInputArgument(pvApiCtx, 0, 0) == 0) {
        return 0;
    }
    if (checkOutputArgument(pvApiCtx, 0, 1) == 0) {
        return 0;
    }
    // New values go just after the inputs, so with no inputs the boolean takes position 1.
    const int position = *getNbInputArgument(pvApiCtx) + 1;
    createScalarBoolean(pvApiCtx, position, std::string(fname) == "answer");
    *assignOutputVariable(pvApiCtx, 1) = position;
    returnArguments(pvApiCtx);
    return 0;
}

// Returns its second input and a new double, as two results.
int gatewayEcho(char*, void* pvApiCtx)
{
    if (checkInputArgument(pvApiCtx, 1, 3) == 0) {
        return 0;
    }
    // With two inputs the new double takes position 3; the result slots then name positions 2 and
    // 3.
    const int position = *getNbInputArgument(pvApiCtx) + 1;
    createScalarDouble(pvApiCtx, position, 4.5);
    *assignOutputVariable(pvApiCtx, 1) = 2;
    *assignOutputVariable(pvApiCtx, 2) = position;
    return returnArguments(pvApiCtx);
}

class StackApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvane::clearPendingError();
        addCStackFunction(L"answer", gatewayAnswer, L"libtest_c");
        addCStackFunction(L"echo", gatewayEcho, L"libtest_c");
    }
    void TearDown() override
    {
        symbol::Context::getInstance()->clearFunctions();
        orvane::clearPendingError();
    }

    // Deletes the results of the previous call first, so a pointer kept from out is invalid after
    // the next run. Inputs stay the caller's: the tests pass addresses of local values.
    types::Callable::ReturnValue run(const wchar_t* name, types::typed_list in, int retCount)
    {
        for (types::InternalType* value : out) {
            delete value;
        }
        out.clear();
        types::Function* f = symbol::Context::getInstance()->getFunction(name);
        EXPECT_NE(f, nullptr);
        types::optional_list opt;
        return f->call(in, opt, retCount, out);
    }
    // Runs after TearDown and frees what the last call left in out.
    ~StackApi() override
    {
        for (types::InternalType* value : out) {
            delete value;
        }
    }

    types::typed_list out;
};

TEST_F(StackApi, RegisteredGatewayProducesItsResult)
{
    types::Function* f = symbol::Context::getInstance()->getFunction(L"answer");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getModule(), L"libtest_c");
    ASSERT_EQ(run(L"answer", {}, 1), types::Callable::OK);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0]->isBool());
    // The value is 1 only if the host handed the gateway its registered name as fname.
    EXPECT_EQ(static_cast<types::Bool*>(out[0])->get(0), 1);
    EXPECT_FALSE(orvane::hasPendingError());
}

TEST_F(StackApi, CountChecksReportTheHostErrorAndTheGatewayCreatesNothing)
{
    struct Case {
        const wchar_t* function;
        int inputs;
        int retCount;
        const wchar_t* message;
        int number;
    };
    const Case cases[] = {
        {L"answer", 1, 1, L"answer: Wrong number of input argument(s): 0 expected.\n", 77},
        {L"answer", 0, 2, L"answer: Wrong number of output argument(s): 0 to 1 expected.\n", 78},
        {L"echo", 0, 1, L"echo: Wrong number of input argument(s): 1 to 3 expected.\n", 77},
        {L"echo", 4, 1, L"echo: Wrong number of input argument(s): 1 to 3 expected.\n", 77},
    };
    types::Double arg(1.0);
    for (const Case& c : cases) {
        // Repeats one address as often as needed; only the number of inputs matters, since the
        // checks refuse the call before a value is read.
        types::typed_list in(static_cast<size_t>(c.inputs), &arg);
        EXPECT_EQ(run(c.function, in, c.retCount), types::Callable::Error) << c.message;
        EXPECT_TRUE(out.empty());
        auto pending = orvane::takePendingError();
        ASSERT_TRUE(pending.has_value());
        EXPECT_EQ(pending->message, c.message);
        EXPECT_EQ(pending->number, c.number);
    }
}

TEST_F(StackApi, ResultsFollowTheAssignedPositionsAndInputsAreCopied)
{
    types::Double first(1.0);
    types::Double second(2.0);
    ASSERT_EQ(run(L"echo", {&first, &second}, 2), types::Callable::OK);
    ASSERT_EQ(out.size(), 2u);
    // Result 1 is input 2, handed out as a copy the caller owns.
    EXPECT_NE(out[0], &second);
    EXPECT_EQ(static_cast<types::Double*>(out[0])->get(0), 2.0);
    EXPECT_EQ(static_cast<types::Double*>(out[1])->get(0), 4.5);
}

}  // namespace
