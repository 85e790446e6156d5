// Fixture for runtime tests: a freshly configured simulated device before each
// test and no GPU state left after it.
#ifndef ZELVAN_TESTS_RUNTIME_SIM_DEVICE_TEST_HXX
#define ZELVAN_TESTS_RUNTIME_SIM_DEVICE_TEST_HXX

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GpuError.hxx"
#include "gpu_runtime.hxx"
#include "simdevice/test_api.h"

class SimDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { simdevice::test::configure(simdevice::test::DeviceSet{}); }

    void TearDown() override
    {
        simdevice::test::clearFaults();
        try {
            gpuExit();
        } catch (const GpuError&) {
        }
    }

    // Replaces the device set; call before gpuInit.
    static void useDevices(const std::vector<simdevice::test::DeviceSpec>& devices)
    {
        simdevice::test::DeviceSet set;
        set.devices = devices;
        simdevice::test::configure(set);
    }

    static simdevice::test::DeviceSpec device(const std::string& name, int major, int minor)
    {
        simdevice::test::DeviceSpec spec;
        spec.name = name;
        spec.major = major;
        spec.minor = minor;
        return spec;
    }
};

#endif
