// Checking mode (ZELVAN_SIM_CHECK=memory): a kernel that writes one element
// past its dynamic shared memory, past its static shared variables or past a
// device allocation it was given fails the launch with a message; correct
// kernels run as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_launch_support.h"

using launch_support::launch;

namespace {

__global__ void dynamic_overrun_kernel(int count, int* out)
{
    ZELVAN_DYNAMIC_SHARED(int, cells);
    cells[threadIdx.x] = static_cast<int>(threadIdx.x);
    if (threadIdx.x == 0)
        cells[count] = -1;  // one past the end when count is the element count
    __syncthreads();
    out[blockIdx.x * blockDim.x + threadIdx.x] = cells[(threadIdx.x + 1) % blockDim.x];
}
ZELVAN_REGISTER_KERNEL(memorychecks, dynamic_overrun_kernel);

// A stray write past a kernel's static shared variables lands in whatever the
// module keeps after them in its TLS block, which the check watches; past the
// last variable of the program's block there is nothing to watch (and the
// thread's control block to ruin). These two neighbours, declared on both
// sides of the kernel under test, keep it away from that end.
__global__ void neighbour_before_kernel(int* out)
{
    __shared__ int before[64];
    before[threadIdx.x] = 1;
    __syncthreads();
    out[threadIdx.x] = before[(threadIdx.x + 1) % 64];
}
ZELVAN_REGISTER_KERNEL(memorychecks, neighbour_before_kernel);

__global__ void static_overrun_kernel(int past, int* out)
{
    __shared__ int cells[32];
    cells[threadIdx.x] = static_cast<int>(threadIdx.x);
    __syncthreads();
    if (threadIdx.x == 0 && past != 0)
        static_cast<volatile int*>(cells)[31 + past] = -1;
    out[threadIdx.x] = cells[(threadIdx.x + 1) % 32];
}
ZELVAN_REGISTER_KERNEL(memorychecks, static_overrun_kernel);

__global__ void neighbour_after_kernel(int* out)
{
    __shared__ int after[64];
    after[threadIdx.x] = 2;
    __syncthreads();
    out[threadIdx.x] = after[(threadIdx.x + 1) % 64];
}
ZELVAN_REGISTER_KERNEL(memorychecks, neighbour_after_kernel);

__global__ void fill_kernel(double* out, int count)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < count)
        out[i] = 2.0 * i;
}
ZELVAN_REGISTER_KERNEL(memorychecks, fill_kernel);

class MemoryCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        simdevice::test::setMemoryChecks(true);
        simdevice::test::reset();
    }
    void TearDown() override
    {
        simdevice::test::setMemoryChecks(false);
        simdevice::test::reset();
    }

    // Launches and answers the status, with standard error in message.
    template <class... Args>
    static cudaError_t launchCapturing(std::string& message, Args... args)
    {
        testing::internal::CaptureStderr();
        const cudaError_t status = launch(args...);
        message = testing::internal::GetCapturedStderr();
        return status;
    }
};

TEST_F(MemoryCheckTest, WriteOnePastDynamicSharedMemoryFailsTheLaunch)
{
    std::vector<int> out(4 * 32, 0);
    std::string message;
    EXPECT_EQ(cudaSuccess, launchCapturing(message, dynamic_overrun_kernel, dim3(4), dim3(32), 33 * sizeof(int), 32,
                                           out.data()));
    EXPECT_EQ(message, "") << "inside the 33 elements given";
    EXPECT_EQ(cudaErrorLaunchFailure, launchCapturing(message, dynamic_overrun_kernel, dim3(4), dim3(32),
                                                      32 * sizeof(int), 32, out.data()));
    EXPECT_NE(message.find("kernel dynamic_overrun_kernel wrote past the end of its shared memory in block"),
              std::string::npos)
        << message;
    EXPECT_EQ(cudaErrorLaunchFailure, cudaGetLastError());
}

TEST_F(MemoryCheckTest, WritePastStaticSharedVariablesFailsTheLaunch)
{
    std::vector<int> out(32, 0);
    std::string message;
    EXPECT_EQ(cudaSuccess, launchCapturing(message, static_overrun_kernel, dim3(2), dim3(32), 0, 0, out.data()));
    EXPECT_EQ(out[31], 0);
    EXPECT_EQ(cudaErrorLaunchFailure,
              launchCapturing(message, static_overrun_kernel, dim3(2), dim3(32), 0, 1, out.data()));
    EXPECT_NE(message.find("kernel static_overrun_kernel wrote past the end of its shared memory"), std::string::npos)
        << message;
}

TEST_F(MemoryCheckTest, WritePastADeviceAllocationFailsTheLaunch)
{
    const int count = 100;
    void* raw = nullptr;
    ASSERT_EQ(cudaSuccess, cudaMalloc(&raw, count * sizeof(double)));
    double* data = static_cast<double*>(raw);
    std::string message;
    EXPECT_EQ(cudaSuccess, launchCapturing(message, fill_kernel, dim3(4), dim3(32), 0, data, count));
    EXPECT_EQ(message, "");
    EXPECT_EQ(data[count - 1], 2.0 * (count - 1));

    EXPECT_EQ(cudaErrorLaunchFailure, launchCapturing(message, fill_kernel, dim3(4), dim3(32), 0, data, count + 1));
    EXPECT_NE(message.find("kernel fill_kernel wrote past the end of the 800-byte device allocation"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("(from cudaMalloc)"), std::string::npos) << message;
    EXPECT_EQ(cudaErrorLaunchFailure, cudaGetLastError());
    // Reported once: the zone is whole again for the next launch.
    EXPECT_EQ(cudaSuccess, launchCapturing(message, fill_kernel, dim3(4), dim3(32), 0, data, count));
    EXPECT_EQ(cudaSuccess, cudaFree(raw));
}

}  // namespace
