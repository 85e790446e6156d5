// The feature gateways, called through the host's stack interface.
#include "feature_gateways.hxx"
#include "gateway_fixture.hxx"
#include "gpu_runtime.hxx"

namespace {

// Owns the outputs and keeps the host's own return value. An empty error means that none was
// pending after the call.
struct FeatureCall {
    types::Callable::ReturnValue result;
    std::vector<std::unique_ptr<types::InternalType>> outputs;
    std::optional<orvane::ErrorRecord> error;
};

// Registers the function by name, looks it up in the symbol context and calls it through the
// host's function object, so the host's argument count checks run as well.
FeatureCall callFeature(const wchar_t* name, int nIn, int nOut)
{
    libgpu_c(name);
    types::Function* function = symbol::Context::getInstance()->getFunction(std::wstring(name));
    // A fatal assertion cannot be used in a function that returns a value, so the null case is
    // handled separately below, with a result already set to Error.
    EXPECT_NE(function, nullptr);
    FeatureCall call{types::Callable::Error, {}, {}};
    if (function == nullptr) {
        return call;
    }
    types::Double argument(1);
    // Repeats the address of one local matrix nIn times. The list holds plain pointers and nothing
    // here deletes them.
    types::typed_list in(static_cast<std::size_t>(nIn), &argument);
    types::optional_list opt;
    types::typed_list out;
    orvane::clearPendingError();
    call.result = function->call(in, opt, nOut, out);
    for (types::InternalType* value : out) {
        call.outputs.emplace_back(value);
    }
    call.error = orvane::takePendingError();
    return call;
}

using FeatureGateway = GatewayTest;

TEST_F(FeatureGateway, ReportsTheCompiledBackEnds)
{
    struct Case {
        const wchar_t* name;
        int expected;
    };
    // The uninitialised pass has to come first, because gpuInit stays in effect for the rest of
    // the test. The answers must be the same in both passes.
    for (bool initialised : {false, true}) {
        if (initialised) {
            ASSERT_EQ(gpuInit(0, 0), 0);
        }
        for (const Case c : {Case{L"gpuWithCuda", 1}, Case{L"gpuWithOpenCL", 0}}) {
            for (int nOut : {0, 1}) {
                SCOPED_TRACE(testing::Message() << std::wstring(c.name).c_str() << " out " << nOut
                                                << " init " << initialised);
                const FeatureCall call = callFeature(c.name, 0, nOut);
                EXPECT_EQ(call.result, types::Callable::OK);
                EXPECT_FALSE(call.error.has_value());
                // Asking for 0 outputs still gives one value, as for a call whose result is not
                // assigned.
                ASSERT_EQ(call.outputs.size(), 1u);
                auto* value = dynamic_cast<types::Bool*>(call.outputs[0].get());
                ASSERT_NE(value, nullptr);
                ASSERT_TRUE(value->isScalar());
                EXPECT_EQ(value->get(0), c.expected);
            }
        }
    }
}

// The counts are refused with the host's numbers, 77 for inputs and 78 for outputs, whereas gpuFFT
// reports its own count errors with 999. The GPU is not initialised here.
TEST_F(FeatureGateway, WrongCountsAreTheHostsErrorsAndGiveNoResult)
{
    struct Case {
        const wchar_t* name;
        int nIn, nOut;
        const wchar_t* message;
        int number;
    };
    const Case cases[] = {
        {L"gpuWithCuda", 1, 1, L"gpuWithCuda: Wrong number of input argument(s): 0 expected.\n", 77},
        {L"gpuWithOpenCL", 0, 2,
         L"gpuWithOpenCL: Wrong number of output argument(s): 0 to 1 expected.\n", 78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.name).c_str());
        const FeatureCall call = callFeature(c.name, c.nIn, c.nOut);
        EXPECT_EQ(call.result, types::Callable::Error);
        EXPECT_TRUE(call.outputs.empty());
        ASSERT_TRUE(call.error.has_value());
        EXPECT_EQ(call.error->message, c.message);
        EXPECT_EQ(call.error->number, c.number);
    }
}

}  // namespace
