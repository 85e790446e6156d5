// The module entries register exactly the function asked for.
#include <cwchar>

#include "feature_gateways.hxx"
#include "gateway_fixture.hxx"
#include "gateways.hxx"

namespace {

// Checks that the two module entries, libzelvan and libgpu_c, put into the symbol context just the
// function whose name they are given. A test empties the context's function table, calls an entry
// and compares what is now registered with a one-element list. For libzelvan the registered
// function is also called with a bad argument count, since the error text shows which gateway is
// bound to the name.
const wchar_t* const gatewayNames[] = {L"gpuInit",       L"gpuExit",          L"gpuDoubleCapability",
                                       L"gpuDeviceInfo", L"gpuDeviceMemInfo", L"gpuUsed",
                                       L"gpuUseCuda"};
const wchar_t* const featureNames[] = {L"gpuWithCuda", L"gpuWithOpenCL"};

// Keeps the order of the names passed in, so a comparison with a one-element vector fails on a
// missing name and on an extra one.
std::vector<std::wstring> registeredAmong(std::initializer_list<const wchar_t*> names)
{
    std::vector<std::wstring> found;
    for (const wchar_t* name : names) {
        if (symbol::Context::getInstance()->getFunction(std::wstring(name)) != nullptr) {
            found.push_back(name);
        }
    }
    return found;
}

std::vector<std::wstring> registeredFunctions()
{
    return registeredAmong({L"gpuInit", L"gpuExit", L"gpuDoubleCapability", L"gpuDeviceInfo",
                            L"gpuDeviceMemInfo", L"gpuUsed", L"gpuUseCuda", L"gpuWithCuda",
                            L"gpuWithOpenCL"});
}

using Registration = GatewayTest;

TEST_F(Registration, EachNameRegistersItsOwnGatewayOnly)
{
    for (const wchar_t* name : gatewayNames) {
        SCOPED_TRACE(testing::Message() << std::wstring(name).c_str());
        symbol::Context::getInstance()->clearFunctions();
        EXPECT_EQ(libzelvan(name), 1);
        EXPECT_EQ(registeredFunctions(), std::vector<std::wstring>{name});
        types::Function* function = symbol::Context::getInstance()->getFunction(std::wstring(name));
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function->getModule(), L"libzelvan");
        // Too many inputs: every one of these gateways answers with its own name.
        types::Double extra(1.0);
        // The same stack object is listed three times, one more than gpuInit accepts, and gpuInit
        // takes the most inputs of these gateways.
        types::typed_list in(3, &extra);
        types::optional_list opt;
        types::typed_list out;
        orvane::clearPendingError();
        EXPECT_EQ(function->call(in, opt, 1, out), types::Function::Error);
        auto error = orvane::takePendingError();
        ASSERT_TRUE(error.has_value());
        // Only the prefix is compared, because gpuUsed, for example, complains about the missing
        // gpuInit() before it counts inputs. Searching backwards from position 0 can match nowhere
        // but at the start.
        EXPECT_EQ(error->message.rfind(std::wstring(name) + L":", 0), 0u) << error->message.c_str();
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(Registration, FeatureNamesRegisterInTheirModule)
{
    for (const wchar_t* name : featureNames) {
        SCOPED_TRACE(testing::Message() << std::wstring(name).c_str());
        symbol::Context::getInstance()->clearFunctions();
        EXPECT_EQ(libgpu_c(name), 1);
        EXPECT_EQ(registeredFunctions(), std::vector<std::wstring>{name});
        EXPECT_EQ(symbol::Context::getInstance()->getFunction(std::wstring(name))->getModule(),
                  L"libgpu_c");
        // Each module knows only its own names.
        EXPECT_EQ(libzelvan(name), 1);
        // The entry returned 1 for a name it does not know, so the unchanged table is the only
        // sign that it registered nothing.
        EXPECT_EQ(registeredFunctions(), std::vector<std::wstring>{name});
    }
    // The last feature name is still registered here and would spoil the check for an empty table.
    symbol::Context::getInstance()->clearFunctions();
    EXPECT_EQ(libgpu_c(L"gpuInit"), 1);
    EXPECT_TRUE(registeredFunctions().empty());
}

TEST_F(Registration, OtherNamesRegisterNothing)
{
    const wchar_t* const others[] = {L"",           L"gpu",        L"gpuIni",       L"gpuInitX",
                                     L"gpuinit",    L"GPUINIT",    L"gpuInit ",     L"gpuWith",
                                     L"gpuwithcuda", L"GPUWITHCUDA", L"gpuWithCudaX", L"gpuAddX"};
    for (const wchar_t* name : others) {
        SCOPED_TRACE(testing::Message() << "'" << std::wstring(name).c_str() << "'");
        EXPECT_EQ(libzelvan(name), 1);
        EXPECT_EQ(libgpu_c(name), 1);
        EXPECT_TRUE(registeredFunctions().empty());
        // registeredFunctions() probes the nine real names only, so a function registered under
        // the misspelt name itself needs this direct lookup.
        EXPECT_EQ(symbol::Context::getInstance()->getFunction(std::wstring(name)), nullptr);
    }
}

}  // namespace
