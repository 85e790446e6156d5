/*
 * Compares the report that gpuDeviceInfo prints, and the free memory that gpuDeviceMemInfo
 * returns, with the properties of simulated devices. The fixture redirects the console sink into a
 * string; a test configures a device set, calls the report and then checks the whole text or
 * searches it for one line. The parameterised classes vary a single property such as version,
 * compute mode or clock rate. The set must be configured before the report runs. Only the memory
 * test calls gpuInit, so the printed report has to work without an initialised context.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "SimDeviceTest.hxx"
#include "console.hxx"
#include "device_api.h"
#include "gpu_runtime.hxx"
#include "simdevice/test_api.h"

namespace sim = simdevice::test;

namespace {

// Captures console output for the length of one test. GoogleTest builds a new fixture object per
// test, so the captured text starts empty.
class DeviceReportTest : public SimDeviceTest {
protected:
    void SetUp() override
    {
        SimDeviceTest::SetUp();
        // The lambda holds a pointer to this fixture, so the sink must be put back before the
        // object is destroyed. It appends, so output from several calls in one test adds up.
        previousSink = orvane::setConsoleSink([this](const std::string& text) { console += text; });
    }

    void TearDown() override
    {
        // Restored before the base class runs gpuExit, so nothing printed during that cleanup
        // reaches this fixture's string.
        orvane::setConsoleSink(previousSink);
        SimDeviceTest::TearDown();
    }

    // Takes a whole set, for tests that change the versions, the worker count or the driver's
    // presence. The inherited useDevices replaces the device list and leaves those at their
    // defaults.
    static void useSet(const sim::DeviceSet& set) { sim::configure(set); }

    std::string console;
    orvane::ConsoleSink previousSink;
};

// The frame around the device blocks. Both parts are expected with zero devices too, but neither
// when counting the devices fails.
const std::string header = "Starting...\n\n CUDA Device Query (Runtime API) version (CUDART static linking)\n\n";
const std::string footer = "\n\nPASSED\n";

// A device with every property set apart from the defaults.
sim::DeviceSpec reportDevice()
{
    sim::DeviceSpec spec;
    spec.name = "Report Device";
    spec.major = 3;
    spec.minor = 5;
    // The cast comes before the shift because 6 << 30 is 6442450944, which does not fit a 32-bit
    // int.
    spec.totalMemory = std::size_t(6) << 30;
    spec.multiProcessorCount = 3;
    spec.totalConstMem = 65536;
    spec.sharedMemPerBlock = 49152;
    spec.regsPerBlock = 65536;
    spec.warpSize = 32;
    spec.maxThreadsPerBlock = 1024;
    // Three different sizes, so a report that mixes up the order of the dimensions fails the
    // comparison.
    spec.maxThreadsDim[0] = 1024;
    spec.maxThreadsDim[1] = 512;
    spec.maxThreadsDim[2] = 64;
    // The largest int, here and for the pitch, shows that the value is printed without wrapping to
    // a negative number.
    spec.maxGridSize[0] = 2147483647;
    spec.maxGridSize[1] = 65535;
    spec.maxGridSize[2] = 65534;
    spec.memPitch = 2147483647;
    spec.textureAlignment = 512;
    spec.clockRate = 1545000;
    // The flags from here to eccEnabled, leaving out the mode, alternate between true and false in
    // report order, so swapping two neighbouring Yes/No lines is noticed.
    spec.gpuOverlap = true;
    spec.kernelExecTimeout = false;
    spec.integrated = true;
    spec.canMapHostMemory = false;
    spec.computeMode = 1;
    spec.concurrentKernels = true;
    spec.eccEnabled = false;
    return spec;
}

// Expected block for reportDevice at index 0. The two version lines come from the set and not from
// the device, so a test that uses this text must set driverVersion to 7050 and runtimeVersion to
// 8000.
const std::string reportDeviceBlock =
    "\nDevice 0: \"Report Device\"\n"
    "  CUDA Driver Version:                           7.50\n"
    "  CUDA Runtime Version:                          8.0\n"
    "  CUDA Capability Major revision number:         3\n"
    "  CUDA Capability Minor revision number:         5\n"
    "  Total amount of global memory:                 6442450944 bytes\n"
    "  Number of multiprocessors:                     3\n"
    "  Total amount of constant memory:               65536 bytes\n"
    "  Total amount of shared memory per block:       49152 bytes\n"
    "  Total number of registers available per block: 65536\n"
    "  Warp size:                                     32\n"
    "  Maximum number of threads per block:           1024\n"
    "  Maximum sizes of each dimension of a block:    1024 x 512 x 64\n"
    "  Maximum sizes of each dimension of a grid:     2147483647 x 65535 x 65534\n"
    "  Maximum memory pitch:                          2147483647 bytes\n"
    "  Texture alignment:                             512 bytes\n"
    "  Clock rate:                                    1.54 GHz\n"
    "  Concurrent copy and execution:                 Yes\n"
    "  Run time limit on kernels:                     No\n"
    "  Integrated:                                    Yes\n"
    "  Support host page-locked memory mapping:       No\n"
    "  Compute mode:                                  Exclusive (only one host thread at a time can use this device)\n"
    "  Concurrent kernel execution:                   Yes\n"
    "  Device has ECC support enabled:                No\n";

// Edits the first match only. The assertion stops a silent no-op when the text is missing, but it
// returns from this helper alone: the calling test is marked failed and carries on.
void replaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

TEST_F(DeviceReportTest, OneDeviceToTheLetter)
{
    sim::DeviceSet set;
    set.devices = {reportDevice()};
    set.workerThreads = 3;  // the simulated device may report its workers as multiprocessors
    set.driverVersion = 7050;
    set.runtimeVersion = 8000;
    useSet(set);
    gpuDeviceInfo();
    EXPECT_EQ(console, header + "There is 1 device supporting CUDA\n" + reportDeviceBlock + footer);
}

// The second block is derived from the first, so the two may differ in index, name, compute mode
// and ECC line and in nothing else.
TEST_F(DeviceReportTest, TwoDevicesCountedOnceBeforeTheFirstBlock)
{
    sim::DeviceSpec second = reportDevice();
    second.name = "Second Device";
    second.eccEnabled = true;
    second.computeMode = 0;
    sim::DeviceSet set;
    set.devices = {reportDevice(), second};
    set.workerThreads = 3;
    set.driverVersion = 7050;
    set.runtimeVersion = 8000;
    useSet(set);
    gpuDeviceInfo();

    std::string secondBlock = reportDeviceBlock;
    replaceOnce(secondBlock, "Device 0: \"Report Device\"", "Device 1: \"Second Device\"");
    replaceOnce(secondBlock, "Exclusive (only one host thread at a time can use this device)",
                "Default (multiple host threads can use this device simultaneously)");
    // The search text includes the label because "No" also ends other lines of the block, and a
    // shorter text would change the wrong one.
    replaceOnce(secondBlock, "ECC support enabled:                No", "ECC support enabled:                Yes");
    EXPECT_EQ(console, header + "There are 2 devices supporting CUDA\n" + reportDeviceBlock + secondBlock + footer);
}

TEST_F(DeviceReportTest, NoDeviceWithAWorkingDriver)
{
    sim::DeviceSet set;
    // The default set already has a device, as the version tests rely on, so it must be emptied.
    // Zero devices is a normal answer: the report still ends with the footer.
    set.devices.clear();
    useSet(set);
    gpuDeviceInfo();
    EXPECT_EQ(console, header + "There is no device supporting CUDA\n" + footer);
}

// The failure arrives as a std::string, not as a GpuError. The empty console means that the header
// must not be written before the count has succeeded.
TEST_F(DeviceReportTest, FailingDeviceCountPrintsNothing)
{
    sim::DeviceSet set;
    set.driverPresent = false;
    useSet(set);
    try {
        gpuDeviceInfo();
        FAIL() << "no message exception";
    } catch (const std::string& message) {
        EXPECT_EQ(message, "\ncudaGetDeviceCount FAILED CUDA Driver and Runtime version may be mismatched.\n\n");
    }
    EXPECT_EQ(console, "");
}

struct VersionCase {
    int version;
    const char* printed;
};

std::ostream& operator<<(std::ostream& out, const VersionCase& c)
{
    return out << c.version;
}

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class VersionLines : public DeviceReportTest, public ::testing::WithParamInterface<VersionCase> {
};

// 7050 gives 7050 / 1000 = 7 and 7050 % 100 = 50, printed as 7.50. The remainder is not padded, so
// 6005 becomes 6.5 and 8000 becomes 8.0.
TEST_P(VersionLines, ThousandsThenRemainderModuloHundred)
{
    sim::DeviceSet set;
    set.driverVersion = GetParam().version;
    set.runtimeVersion = GetParam().version;
    useSet(set);
    gpuDeviceInfo();
    const std::string printed = GetParam().printed;
    // The label in front and the newline behind make the match cover the whole value, so a longer
    // number that merely starts with the expected digits does not pass.
    EXPECT_NE(console.find("  CUDA Driver Version:                           " + printed + "\n"), std::string::npos)
        << console;
    EXPECT_NE(console.find("  CUDA Runtime Version:                          " + printed + "\n"), std::string::npos)
        << console;
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionLines,
                         ::testing::Values(VersionCase{7050, "7.50"}, VersionCase{8000, "8.0"},
                                           VersionCase{7000, "7.0"}, VersionCase{6005, "6.5"},
                                           VersionCase{10020, "10.20"}));

struct ModeCase {
    int computeMode;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const ModeCase& c)
{
    return out << "mode " << c.computeMode;
}

class ComputeModeLine : public DeviceReportTest, public ::testing::WithParamInterface<ModeCase> {
};

TEST_P(ComputeModeLine, NamesTheMode)
{
    sim::DeviceSpec spec;
    spec.computeMode = GetParam().computeMode;
    useDevices({spec});
    gpuDeviceInfo();
    EXPECT_NE(console.find(std::string("  Compute mode:                                  ") + GetParam().text + "\n"),
              std::string::npos)
        << console;
}

// Modes 0 to 2 have names; 3 stands for a value outside them and must still print a line.
INSTANTIATE_TEST_SUITE_P(Modes, ComputeModeLine,
                         ::testing::Values(ModeCase{0, "Default (multiple host threads can use this device simultaneously)"},
                                           ModeCase{1, "Exclusive (only one host thread at a time can use this device)"},
                                           ModeCase{2, "Prohibited (no host thread can use this device)"},
                                           ModeCase{3, "Unknown"}));

struct ClockCase {
    int kilohertz;
    const char* printed;
};

std::ostream& operator<<(std::ostream& out, const ClockCase& c)
{
    return out << c.kilohertz << " kHz";
}

class ClockLine : public DeviceReportTest, public ::testing::WithParamInterface<ClockCase> {
};

TEST_P(ClockLine, SinglePrecisionGigahertz)
{
    sim::DeviceSpec spec;
    spec.clockRate = GetParam().kilohertz;
    useDevices({spec});
    gpuDeviceInfo();
    EXPECT_NE(console.find(std::string("  Clock rate:                                    ") + GetParam().printed +
                           " GHz\n"),
              std::string::npos)
        << console;
}

// 1075000 and 1135000 round the other way in double precision.
INSTANTIATE_TEST_SUITE_P(Clocks, ClockLine,
                         ::testing::Values(ClockCase{1545000, "1.54"}, ClockCase{1075000, "1.08"},
                                           ClockCase{1135000, "1.13"}, ClockCase{1000000, "1.00"}));

// Measures against the idle value instead of the total, because the context itself may take some
// memory.
TEST_F(DeviceReportTest, FreeMemoryFollowsAllocations)
{
    sim::DeviceSpec spec;
    spec.totalMemory = std::size_t(1) << 30;
    useDevices({spec});
    ASSERT_EQ(gpuInit(0, 0), 0);
    const double idle = gpuDeviceMemInfo();
    EXPECT_GT(idle, 0.0);
    EXPECT_LE(idle, double(std::size_t(1) << 30));

    CUdeviceptr block = 0;
    ASSERT_EQ(cuMemAlloc(&block, 8000000), CUDA_SUCCESS);
    // An upper bound, not an equality, so the allocator may round the 8000000 bytes up.
    EXPECT_LE(gpuDeviceMemInfo(), idle - 8000000.0);
    ASSERT_EQ(cuMemFree(block), CUDA_SUCCESS);
    // Exact comparison of doubles works here because whole byte counts up to 2^30 are represented
    // without rounding.
    EXPECT_EQ(gpuDeviceMemInfo(), idle);
}

}  // namespace
