// Grids of few simulated threads whose blocks are heavy (one thread per grid
// line, as the spline passes launch them): handed to helpers once their cost
// is known, and still every block runs once with the same result.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_launch_support.h"

using launch_support::launch;
using launch_support::useWorkers;

namespace {

// Each thread walks a line of `length` values with a recurrence, so a block
// costs about blockDim.x * length steps; the block's first thread counts its
// runs.
__global__ void line_kernel(const double* in, int lines, int length, double* out, int* runs)
{
    const int line = blockIdx.x * blockDim.x + threadIdx.x;
    if (threadIdx.x == 0)
        atomicAdd(&runs[blockIdx.x], 1);
    if (line >= lines)
        return;
    double carry = 0.0;
    for (int k = 0; k < length; ++k) {
        carry = 0.5 * carry + in[line * length + k];
        out[line * length + k] = carry;
    }
}
ZELVAN_REGISTER_KERNEL(dispatchtests, line_kernel);

struct LineGrid {
    int blocks;
    int threads;
    int length;
};

std::vector<double> runLines(const LineGrid& g, int rounds)
{
    const int lines = g.blocks * g.threads - g.threads / 2;  // a partial last block
    std::vector<double> in(static_cast<std::size_t>(lines) * g.length);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<double>((i * 7919) % 1000) / 7.0;
    std::vector<double> out(in.size(), 0.0);
    for (int round = 0; round < rounds; ++round) {
        std::vector<int> runs(static_cast<std::size_t>(g.blocks), 0);
        EXPECT_EQ(cudaSuccess, launch(line_kernel, dim3(g.blocks), dim3(g.threads), 0, in.data(), lines, g.length,
                                      out.data(), runs.data()));
        EXPECT_EQ(std::vector<int>(runs.size(), 1), runs) << "round " << round;
    }
    return out;
}

TEST(ExecutorDispatchTest, HeavyBlocksOfSmallGridsRunOnceWithTheSameResultOnAnyWorkerCount)
{
    // A handful of blocks (the first two timed, the rest shared), two blocks
    // (shared from the start once the kernel's cost is known), and a light
    // grid of the same kernel (shared at most until it has been measured).
    const LineGrid grids[] = {{7, 16, 3000}, {2, 32, 4000}, {5, 64, 4}};
    for (const LineGrid& g : grids) {
        SCOPED_TRACE(testing::Message() << g.blocks << " blocks of " << g.threads << " lines of " << g.length);
        useWorkers(1);
        const std::vector<double> alone = runLines(g, 1);
        for (int workers : {2, 4, 8}) {
            useWorkers(workers);
            const std::vector<double> shared = runLines(g, 4);
            ASSERT_EQ(0, std::memcmp(alone.data(), shared.data(), alone.size() * sizeof(double))) << workers;
        }
    }
    useWorkers(0);
}

}  // namespace
