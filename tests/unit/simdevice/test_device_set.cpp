// Device sets described in text, as read from ZELVAN_SIM_DEVICES.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "device_set.h"
#include "driver_state.h"
#include "simdevice/cuda_driver.h"
#include "simdevice/test_api.h"

namespace {

using simdevice::test::DeviceSet;

// Parses a text that must be accepted. EXPECT_TRUE records a failure without stopping, so the set
// is returned even then, and the message quotes both the text and the parser's error.
DeviceSet parsed(const std::string& text)
{
    DeviceSet set;
    std::string error;
    EXPECT_TRUE(simdevice::parseDeviceSet(text, &set, &error)) << text << ": " << error;
    return set;
}

TEST(DeviceSetText, DescribesDevicesAndGlobals)
{
    // Semicolons separate items and commas separate keys within an item. Globals stand in the
    // first and last items, and the bare "device" asks for a device with every default. Blanks
    // around separators are dropped, while the one inside "Big GPU" stays.
    DeviceSet two = parsed(" workers=3 ; name=Big GPU, cc=1.3, mem=6G ; device ;driver=7050,runtime=6050");
    EXPECT_TRUE(two.driverPresent);
    EXPECT_EQ(two.workerThreads, 3);
    EXPECT_EQ(two.driverVersion, 7050);
    EXPECT_EQ(two.runtimeVersion, 6050);
    ASSERT_EQ(two.devices.size(), 2u);
    EXPECT_EQ(two.devices[0].name, "Big GPU");
    EXPECT_EQ(two.devices[0].major, 1);
    EXPECT_EQ(two.devices[0].minor, 3);
    // The size_t cast comes before the shift because 6 << 30 does not fit a 32-bit int.
    EXPECT_EQ(two.devices[0].totalMemory, size_t(6) << 30);
    EXPECT_EQ(two.devices[1].name, "Zelvan Simulated Device (CPU)");
    EXPECT_EQ(two.devices[1].totalMemory, size_t(4) << 30);

    // There is no semicolon here, so all these keys describe one device. Both K and k scale by
    // 1024.
    DeviceSet limits = parsed("threads=512,block=512x256x32,grid=100x200x1,shared=16K,const=8k,regs=100,warp=16,"
                              "sm=4,clock=1545000,mode=1,overlap=0,maphost=0,integrated=1,timeout=1,"
                              "concurrent=1,ecc=1,mem=512M");
    ASSERT_EQ(limits.devices.size(), 1u);
    const auto& d = limits.devices[0];
    EXPECT_EQ(d.maxThreadsPerBlock, 512);
    // Folds the three block dimensions into one comparison: 512 * 10000 + 256 * 10 + 32 = 5122592.
    EXPECT_EQ(d.maxThreadsDim[0] * 10000 + d.maxThreadsDim[1] * 10 + d.maxThreadsDim[2], 512 * 10000 + 2560 + 32);
    EXPECT_EQ(d.maxGridSize[1], 200);
    EXPECT_EQ(d.sharedMemPerBlock, 16u * 1024);
    EXPECT_EQ(d.totalConstMem, 8u * 1024);
    EXPECT_EQ(d.regsPerBlock, 100);
    EXPECT_EQ(d.warpSize, 16);
    EXPECT_EQ(d.multiProcessorCount, 4);
    EXPECT_EQ(d.clockRate, 1545000);
    EXPECT_EQ(d.computeMode, 1);
    EXPECT_FALSE(d.gpuOverlap);
    EXPECT_FALSE(d.canMapHostMemory);
    EXPECT_TRUE(d.integrated && d.kernelExecTimeout && d.concurrentKernels && d.eccEnabled);
    EXPECT_EQ(d.totalMemory, size_t(512) << 20);

    // "none" takes away the driver itself, while "nodevice" keeps the driver and leaves the device
    // list empty.
    EXPECT_FALSE(parsed("none").driverPresent);
    EXPECT_TRUE(parsed("nodevice").devices.empty());
    EXPECT_TRUE(parsed("nodevice").driverPresent);
    EXPECT_EQ(parsed("workers=2").devices.size(), 1u) << "globals alone keep the default device";
    EXPECT_EQ(parsed("").devices.size(), 1u);
    // Without a suffix the number is a count of bytes.
    EXPECT_EQ(parsed("mem=1000").devices[0].totalMemory, 1000u);
    // The stack size is a global, given alone or beside workers in one item: 2M is 2097152 bytes
    // and 640K is 655360.
    EXPECT_EQ(parsed("stack=2M;device").fiberStackBytes, size_t(2) << 20);
    EXPECT_EQ(parsed("workers=2,stack=640K").fiberStackBytes, size_t(640) << 10);
    EXPECT_EQ(parsed("").fiberStackBytes, 0u) << "0: the executor's default";
}

TEST(DeviceSetText, MalformedTextNamesTheBadItem)
{
    // Each row pairs a refused text with a fragment the error must contain. An unknown key is
    // named by itself, a conflict between keys by the whole item, and a doubled semicolon as an
    // empty item.
    struct {
        const char* text;
        const char* named;
    } cases[] = {
        {"cc=2", "cc=2"},
        {"cc=2.x", "cc=2.x"},
        {"cc=0.9", "cc=0.9"},
        {"mem=6Q", "mem=6Q"},
        {"mem=0", "mem=0"},
        {"mem=-1G", "mem=-1G"},
        {"mem=99999999999999999999", "mem=99999999999999999999"},
        {"name=A,colour=red", "colour"},
        {"name=A,name=B", "name=A,name=B"},
        {"name=", "name="},
        {"threads", "threads"},
        {"threads=0", "threads=0"},
        {"threads=12abc", "threads=12abc"},
        {"block=1x2", "block=1x2"},
        {"overlap=yes", "overlap=yes"},
        {"mode=4", "mode=4"},
        {"workers=-2", "workers=-2"},
        {"workers=2,mem=1G", "workers=2,mem=1G"},
        {"stack=8K", "stack=8K"},
        {"stack=1M,mem=1G", "stack=1M,mem=1G"},
        {"device;;device", "empty item"},
        {"none;device", "none"},
        {"nodevice;cc=2.0", "nodevice"},
        {"gpu", "gpu"},
    };
    for (const auto& c : cases) {
        DeviceSet set;
        // 99 appears as a worker count in none of the texts, so a partial write shows up:
        // "workers=2,mem=1G" must not leave 2 behind.
        set.workerThreads = 99;
        std::string error;
        EXPECT_FALSE(simdevice::parseDeviceSet(c.text, &set, &error)) << c.text;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << " gave: " << error;
        EXPECT_EQ(set.workerThreads, 99) << "a refused text leaves the set alone";
    }
}

// The environment belongs to the whole process, so the fixture puts the variable back after each
// test.
class EnvironmentDeviceSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("ZELVAN_SIM_DEVICES");
        // An unset variable and an empty one both give an empty oldValue_; this flag tells them
        // apart so that TearDown can unset or set accordingly.
        hadValue_ = old != nullptr;
        // Copied into a string, because a later setenv may invalidate the pointer getenv returned.
        oldValue_ = hadValue_ ? old : "";
    }
    void TearDown() override
    {
        if (hadValue_) {
            setenv("ZELVAN_SIM_DEVICES", oldValue_.c_str(), 1);
        } else {
            unsetenv("ZELVAN_SIM_DEVICES");
        }
        // An explicit set also takes precedence over the variable, so tests that follow do not
        // pick up the environment.
        simdevice::test::configure(DeviceSet{});
    }

private:
    bool hadValue_ = false;
    std::string oldValue_;
};

TEST_F(EnvironmentDeviceSet, CuInitReadsTheVariable)
{
    setenv("ZELVAN_SIM_DEVICES", "name=A,cc=1.2;name=B,mem=1M", 1);
    simdevice::useEnvironmentDeviceSet();
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    int count = 0;
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    EXPECT_EQ(count, 2);
    char name[16];
    // Ordinals follow the order of the items in the text, so ordinal 1 is "B".
    ASSERT_EQ(cuDeviceGetName(name, 16, 1), CUDA_SUCCESS);
    EXPECT_STREQ(name, "B");
    size_t total = 0;
    ASSERT_EQ(cuDeviceTotalMem(&total, 1), CUDA_SUCCESS);
    EXPECT_EQ(total, size_t(1) << 20);

    // The default set now comes from the variable too: cc=1.2 gives the first device minor version
    // 2.
    DeviceSet fromDefault = simdevice::test::defaultDeviceSet();
    ASSERT_EQ(fromDefault.devices.size(), 2u);
    EXPECT_EQ(fromDefault.devices[0].minor, 2);

    // An explicit configure wins over the variable.
    simdevice::test::configure(DeviceSet{});
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    EXPECT_EQ(count, 1);
}

TEST_F(EnvironmentDeviceSet, MalformedVariableFailsCuInitWithAMessage)
{
    setenv("ZELVAN_SIM_DEVICES", "name=A;cc=two", 1);
    simdevice::useEnvironmentDeviceSet();
    // Capture has to begin before cuInit, which is the call that reports the malformed text on
    // stderr.
    testing::internal::CaptureStderr();
    CUresult status = cuInit(0);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, CUDA_ERROR_INVALID_VALUE);
    EXPECT_NE(message.find("ZELVAN_SIM_DEVICES"), std::string::npos) << message;
    EXPECT_NE(message.find("cc=two"), std::string::npos) << message;
    int count = 0;
    // A failed cuInit leaves the driver uninitialised, so later calls are still refused.
    EXPECT_EQ(cuDeviceGetCount(&count), CUDA_ERROR_NOT_INITIALIZED);

    setenv("ZELVAN_SIM_DEVICES", "none", 1);
    EXPECT_EQ(cuInit(0), CUDA_ERROR_NO_DEVICE) << "the variable is read again after a failed start";
    setenv("ZELVAN_SIM_DEVICES", "nodevice", 1);
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    EXPECT_EQ(count, 0);
}

}  // namespace
