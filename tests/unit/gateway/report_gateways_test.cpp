// gpuDeviceInfo, gpuDeviceMemInfo and gpuDoubleCapability.
#include "gateway_fixture.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "simdevice/test_api.h"

namespace {

// Runs the three reporting gateways through callGateway and checks their refusals, their console
// output and the values they return. Refusals come from a table whose rows say whether gpuInit
// runs first, which makes visible which check a gateway performs before the others. Console text
// is caught by a scoped sink, and the simulated device set is configured before the gateway call
// that has to report it.
const wchar_t* const memNotInit =
    L"gpuDeviceMemInfo: gpu is not initialised. Please launch gpuInit() before use this function.";
const wchar_t* const capNotInit =
    L"gpuDoubleCapability: gpu is not initialised. Please launch gpuInit() before use this "
    L"function.";

// Collects the host console for the life of the object.
class ConsoleCapture {
public:
    // The sink captures this, so the object must stay where it was built. The buffer is declared
    // before previous and therefore exists by the time the sink that appends to it is installed.
    ConsoleCapture()
        : previous(orvane::setConsoleSink([this](const std::string& text) { buffer += text; }))
    {
    }
    // Puts back the sink found at construction, so nested captures have to end in reverse order.
    ~ConsoleCapture() { orvane::setConsoleSink(previous); }
    const std::string& text() const { return buffer; }

private:
    std::string buffer;
    orvane::ConsoleSink previous;
};

struct ErrorCase {
    const char* label;
    types::Function::GW_FUNC gateway;
    int nIn;
    int nOut;
    // Whether gpuInit(0, 0) runs before the gateway. A row with false and a wrong count tells
    // which check comes first: gpuDeviceMemInfo reports the missing initialisation,
    // gpuDoubleCapability the count.
    bool initialised;
    const wchar_t* message;
};

// The order of the two checks differs between the gateways.
const ErrorCase errorCases[] = {
    {"info input", orvane_gpuDeviceInfo, 1, 1, false,
     L"gpuDeviceInfo: Wrong number of input argument(s): 0 expected.\n"},
    {"info outputs", orvane_gpuDeviceInfo, 0, 2, true,
     L"gpuDeviceInfo: Wrong number of output argument(s): 0 expected.\n"},
    {"mem uninitialised", orvane_gpuDeviceMemInfo, 0, 1, false, memNotInit},
    {"mem uninitialised input", orvane_gpuDeviceMemInfo, 1, 1, false, memNotInit},
    {"mem input", orvane_gpuDeviceMemInfo, 1, 1, true,
     L"gpuDeviceMemInfo: Wrong number of input argument(s): 0 expected.\n"},
    {"mem outputs", orvane_gpuDeviceMemInfo, 0, 2, true,
     L"gpuDeviceMemInfo: Wrong number of output argument(s): 0 to 1 expected.\n"},
    {"cap uninitialised", orvane_gpuDoubleCapability, 0, 1, false, capNotInit},
    {"cap uninitialised input", orvane_gpuDoubleCapability, 1, 1, false,
     L"gpuDoubleCapability: Wrong number of input argument(s): 0 expected.\n"},
    {"cap uninitialised outputs", orvane_gpuDoubleCapability, 0, 2, false,
     L"gpuDoubleCapability: Wrong number of output argument(s): 1 expected.\n"},
};

using ReportGateways = GatewayTest;

TEST_F(ReportGateways, CheckCountsAndInitialisationInTheirOrder)
{
    for (const ErrorCase& c : errorCases) {
        SCOPED_TRACE(c.label);
        if (c.initialised) {
            ASSERT_EQ(gpuInit(0, 0), 0);
        }
        Inputs inputs;
        for (int k = 0; k < c.nIn; ++k) {
            inputs.values.emplace_back(new types::Double(1));
        }
        ConsoleCapture console;
        const Call call = callGateway(c.gateway, inputs, c.nOut);
        EXPECT_EQ(call.result, types::Function::Error);
        EXPECT_EQ(call.message, c.message);
        EXPECT_EQ(call.number, 999);
        EXPECT_TRUE(call.outputs.empty());
        // A refused call must not have printed part of its report.
        EXPECT_EQ(console.text(), "");
        // Returns to the uninitialised state for the next row: "info outputs" initialises the GPU,
        // and "mem uninitialised" right after it needs it off.
        gpuExit();
    }
}

TEST_F(ReportGateways, DeviceInfoPrintsWithoutGpuInit)
{
    simdevice::test::DeviceSet set;
    set.devices[0].name = "Report Device";
    simdevice::test::configure(set);
    // The order matters, because nothing in the loop shuts the GPU down: false has to run before
    // gpuInit is called.
    for (bool initialised : {false, true}) {
        SCOPED_TRACE(initialised);
        if (initialised) {
            ASSERT_EQ(gpuInit(0, 0), 0);
        }
        ConsoleCapture console;
        const Call call = callGateway(orvane_gpuDeviceInfo, {}, 1);
        EXPECT_EQ(call.result, types::Function::OK);
        EXPECT_FALSE(call.hasError);
        // One output is requested and accepted, yet none is filled; the report goes to the console
        // alone.
        EXPECT_TRUE(call.outputs.empty());
        EXPECT_NE(console.text().find("Report Device"), std::string::npos) << console.text();
    }
}

TEST_F(ReportGateways, DeviceInfoReportsAMissingDriver)
{
    simdevice::test::DeviceSet set;
    set.driverPresent = false;
    simdevice::test::configure(set);
    const Call call = callGateway(orvane_gpuDeviceInfo, {}, 1);
    EXPECT_EQ(call.result, types::Function::Error);
    // This text comes without the gateway name in front, unlike the count errors, but still
    // carries the number 999.
    EXPECT_EQ(call.message,
              L"\ncudaGetDeviceCount FAILED CUDA Driver and Runtime version may be mismatched.\n\n");
    EXPECT_EQ(call.number, 999);
}

TEST_F(ReportGateways, MemInfoReturnsTheFreeBytesEvenWithoutRequestedOutput)
{
    simdevice::test::DeviceSet set;
    // 3 * 2^28 is 805306368 bytes, the total from which the expected free memory is worked out
    // below.
    set.devices[0].totalMemory = std::size_t(3) << 28;
    simdevice::test::configure(set);
    ASSERT_EQ(gpuInit(0, 0), 0);
    // With 0 requested outputs the gateway still has to hand back its one value.
    for (int nOut : {0, 1}) {
        SCOPED_TRACE(nOut);
        const Call call = callGateway(orvane_gpuDeviceMemInfo, {}, nOut);
        ASSERT_EQ(call.result, types::Function::OK);
        ASSERT_EQ(call.outputs.size(), 1u);
        // The bytes in use are read after the call and taken off the configured total, so the
        // expectation holds whatever initialisation itself has allocated.
        EXPECT_EQ(call.scalar(0),
                  static_cast<double>((std::size_t(3) << 28) - simdevice::test::liveBytes()));
    }
}

TEST_F(ReportGateways, DoubleCapabilityAfterInit)
{
    ASSERT_EQ(gpuInit(0, 0), 0);
    const Call call = callGateway(orvane_gpuDoubleCapability, {}, 1);
    ASSERT_EQ(call.result, types::Function::OK);
    ASSERT_EQ(call.outputs.size(), 1u);
    // The answer is read as a numeric scalar, 1 for a device that supports double precision.
    EXPECT_EQ(call.scalar(0), 1);
}

}  // namespace
