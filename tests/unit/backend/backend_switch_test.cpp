#include <gtest/gtest.h>

#include "gpu_backend.h"

TEST(BackendSwitch, SelectingTheOtherBackEndKeepsCuda)
{
    setUseCuda(0);
    EXPECT_EQ(useCuda(), 1);
    setUseCuda(1);
    EXPECT_EQ(useCuda(), 1);
    setUseCuda(-5);
    EXPECT_EQ(useCuda(), 1);
}

TEST(BackendSwitch, CompiledInBackEndsAreCudaOnly)
{
    // No device is touched here: the answers hold with or without a GPU.
    EXPECT_EQ(with_cuda(), 1);
    EXPECT_EQ(with_opencl(), 0);
    setUseCuda(0);
    EXPECT_EQ(with_cuda(), 1);
    EXPECT_EQ(with_opencl(), 0);
}
