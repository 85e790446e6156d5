// Kernels with barriers built block-structured: the same results and the
// same failures as the fiber path, and the shapes that are left as they are.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gpu_build.hxx"
#include "simdevice/cuda_driver.h"
#include "simdevice/test_api.h"

namespace {

// Every kernel: (double* out, const double* in, int n).
struct Case {
    const char* name;
    bool split;  // built block-structured
    unsigned bx, by, grid;
    int n;
    const char* body;
    unsigned bz = 1;
    const char* parameters = "double* out, const double* in, int n";
};

const Case cases[] = {
    {"top_level", true, 8, 1, 3, 24,
     "    __shared__ double s[8];\n"
     "    const int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
     "    s[threadIdx.x] = in[i];\n"
     "    __syncthreads();\n"
     "    out[i] = s[blockDim.x - 1 - threadIdx.x] * 2.0;\n"},
    // A local living across barriers, a uniform loop bound, a two-dimensional block (x fastest).
    {"for_uniform", true, 4, 3, 2, 24,
     "    __shared__ double s[12];\n"
     "    unsigned t = threadIdx.y * blockDim.x + threadIdx.x;\n"
     "    double v = in[blockIdx.x * 12 + t];\n"
     "    for (int round = 0; round < n / 8; ++round) {\n"
     "        s[t] = v;\n"
     "        __syncthreads();\n"
     "        v = v * 0.5 + s[(t + 5) % 12] / 3.0;\n"
     "        __syncthreads();\n"
     "    }\n"
     "    out[blockIdx.x * 12 + t] = v;\n"},
    {"uniform_if", true, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    const int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
     "    if (n > 4) {\n"
     "        double w = in[i] + 1.0;\n"
     "        s[threadIdx.x] = w;\n"
     "        __syncthreads();\n"
     "        out[i] = s[(threadIdx.x + 1) % 8] - w;\n"
     "    } else {\n"
     "        __syncthreads();\n"
     "        out[i] = -1.0;\n"
     "    }\n"},
    // Threads past the end return before the barrier and take no part in it.
    {"early_return", true, 8, 1, 3, 19,
     "    __shared__ double s[8];\n"
     "    const int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
     "    if (i >= n) return;\n"
     "    s[threadIdx.x] = in[i];\n"
     "    __syncthreads();\n"
     "    if (threadIdx.x == 0) {\n"
     "        double total = 0;\n"
     "        for (int k = 0; k < 8 && blockIdx.x * 8 + k < n; ++k) total += s[k];\n"
     "        out[blockIdx.x] = total;\n"
     "        return;\n"
     "    }\n"
     "    out[n + i] = s[0] + threadIdx.x;\n"},
    {"tree_reduction", true, 16, 1, 4, 64,
     "    __shared__ double partial[16];\n"
     "    const unsigned t = threadIdx.x;\n"
     "    partial[t] = in[blockIdx.x * blockDim.x + t];\n"
     "    __syncthreads();\n"
     "    unsigned half = blockDim.x / 2;\n"
     "    while (half > 0) {\n"
     "        if (t < half) partial[t] += partial[t + half];\n"
     "        __syncthreads();\n"
     "        half /= 2;\n"
     "    }\n"
     "    do {\n"
     "        if (t == 0) out[blockIdx.x] = partial[0];\n"
     "        __syncthreads();\n"
     "    } while (false);\n"},
    // Each thread changes its own copy of the parameters.
    {"changed_parameters", true, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    in += blockIdx.x * blockDim.x;\n"
     "    n += threadIdx.x;\n"
     "    s[threadIdx.x] = in[threadIdx.x];\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * blockDim.x + threadIdx.x] = s[(threadIdx.x + 1) % 8] + n;\n"},
    // Every thread returns inside a loop without a condition.
    {"return_from_endless_loop", true, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    for (int k = 0;; ++k) {\n"
     "        s[threadIdx.x] = k * in[threadIdx.x];\n"
     "        __syncthreads();\n"
     "        if (k == 3) { out[blockIdx.x * 8 + threadIdx.x] = s[(threadIdx.x + 1) % 8]; return; }\n"
     "        __syncthreads();\n"
     "    }\n"},
    // threadIdx.x below a bound in a two-dimensional block: not the first threads.
    {"lower_x_in_2d_block", true, 4, 3, 2, 24,
     "    __shared__ double s[12];\n"
     "    const unsigned tx = threadIdx.x;\n"
     "    const unsigned k = threadIdx.y * 4 + tx;\n"
     "    s[k] = in[blockIdx.x * 12 + k];\n"
     "    __syncthreads();\n"
     "    if (tx < blockDim.x / 2) s[k] += s[k + 2];\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * 12 + k] = s[k];\n"},
    // A condition read from shared memory: every thread evaluates it.
    {"shared_flag_loop", true, 8, 1, 2, 16,
     "    __shared__ int rounds;\n"
     "    const unsigned t = threadIdx.x;\n"
     "    if (t == 0) rounds = 0;\n"
     "    __syncthreads();\n"
     "    double v = in[blockIdx.x * 8 + t];\n"
     "    while (rounds < 3) {\n"
     "        v = v * 1.5 + t;\n"
     "        __syncthreads();\n"
     "        if (t == 0) rounds += 1;\n"
     "        __syncthreads();\n"
     "    }\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * 8 + t] = v + rounds;\n"},
    // Locals that look the same for every thread but are changed through a
    // reference or by a function.
    {"changed_by_reference", true, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    unsigned k = 1;\n"
     "    int m = 2;\n"
     "    {\n"
     "        unsigned& r = k;\n"
     "        r += threadIdx.x;\n"
     "    }\n"
     "    bump(m);\n"
     "    s[threadIdx.x] = in[threadIdx.x] * k;\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * 8 + threadIdx.x] = s[(threadIdx.x + k) % 8] + m;\n"},
    // After a barrier the fibers go on with the last thread to arrive, then
    // around the block; with the last thread gone, with the first still
    // running. The shortcut for if (t < B) follows the same order.
    {"turns_after_barriers", true, 8, 1, 2, 16,
     "    __shared__ int count;\n"
     "    const unsigned t = threadIdx.x;\n"
     "    double* mine = out + 8 * blockIdx.x;\n"
     "    if (t == 0) count = 0;\n"
     "    if (t == n - 9u) return;\n"
     "    __syncthreads();\n"
     "    mine[count++ % 8] = t;\n"
     "    if (3 * t == n - 10u) return;\n"
     "    __syncthreads();\n"
     "    mine[count++ % 8] += 10 * t;\n"
     "    __syncthreads();\n"
     "    if (t < 5) mine[count++ % 8] += 100 * t;\n"},
    // No thread returns: the turns of the if (t < B) and if (t == B) loops
    // start at the last thread to arrive, after or before the threads that
    // take them; the shared count logs their order.
    {"narrowed_turns_in_whole_block", true, 8, 1, 2, 16,
     "    __shared__ int count;\n"
     "    const unsigned t = threadIdx.x;\n"
     "    double* mine = out + 16 * blockIdx.x;\n"
     "    if (t == 0) count = 0;\n"
     "    __syncthreads();\n"
     "    for (int r = 0; r < 4; ++r) {\n"
     "        if (t < blockDim.x - 2) mine[count++ % 16] = t + 10 * r;\n"
     "        __syncthreads();\n"
     "    }\n"
     "    for (int q = 0; q < 3; ++q) {\n"
     "        if (threadIdx.x == n / 4u + q) mine[count++ % 16] = 100 + t;\n"
     "        __syncthreads();\n"
     "    }\n"
     "    if (t < 3) mine[count++ % 16] = 50 + t;\n"},
    // Conditions on the thread index that do not pick the first threads, or
    // read memory, or change it: every thread evaluates them in turn.
    {"conditions_left_to_every_thread", true, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    __shared__ int count;\n"
     "    const unsigned t = threadIdx.x;\n"
     "    const unsigned spread = t * 5 & 7;\n"
     "    unsigned half = blockDim.x / 2;\n"
     "    if (t == 0) count = 0;\n"
     "    s[t] = in[blockIdx.x * 8 + t];\n"
     "    __syncthreads();\n"
     "    if (t < half || t == 7) s[t] += 1;\n"
     "    __syncthreads();\n"
     "    if (t < spread) s[t] *= 3;\n"
     "    __syncthreads();\n"
     "    if (t < s[0] - 1.5) s[t] += 0.25;\n"
     "    __syncthreads();\n"
     "    if (t < count++) s[t] += 1000;\n"
     "    __syncthreads();\n"
     "    if (t + 0 < half) s[t] += 0.5;\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * 8 + t] = s[t] + count;\n"},
    // Locals computed from threadIdx and unchanged values, from each other,
    // and one from a block-wide value that changes after it is set.
    {"locals_of_the_thread_index", true, 16, 1, 2, 16,
     "    __shared__ double s[16];\n"
     "    const unsigned t = threadIdx.x;\n"
     "    const int i = blockIdx.x * blockDim.x + t;\n"
     "    const unsigned mirror = blockDim.x - 1 - t;\n"
     "    const int twice = i * 2 + (int)mirror;\n"
     "    unsigned half = blockDim.x / 2;\n"
     "    const unsigned upper = t + half;\n"
     "    s[t] = in[i];\n"
     "    __syncthreads();\n"
     "    half /= 2;\n"
     "    s[mirror] += twice + upper;\n"
     "    __syncthreads();\n"
     "    out[i] = s[t] + upper + half + mirror;\n"},
    // After the block's local of that name has gone, shade is the global,
    // which a function changes: k keeps the value it had.
    {"global_named_like_a_local", true, 8, 1, 1, 8,
     "    __shared__ double s[8];\n"
     "    const unsigned t = threadIdx.x;\n"
     "    {\n"
     "        const unsigned shade = blockDim.x / 2;\n"
     "        s[t] = in[t] + shade;\n"
     "        __syncthreads();\n"
     "    }\n"
     "    const unsigned k = t + shade;\n"
     "    __syncthreads();\n"
     "    if (t == 0) set_shade(7);\n"
     "    __syncthreads();\n"
     "    out[t] = s[7 - t] + k;\n"},
    // Warp-style steps without barriers read what the threads before wrote.
    {"warp_style_after_barrier", true, 32, 1, 2, 16,
     "    __shared__ double s[64];\n"
     "    const unsigned t = threadIdx.x;\n"
     "    s[t] = in[t];\n"
     "    s[t + 32] = in[t + 32];\n"
     "    __syncthreads();\n"
     "    volatile double* w = s;\n"
     "    if (t >= 16) { w[t] += w[t + 1]; w[t] += w[t + 2]; }\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * 32 + t] = s[t];\n"},
    // A block of 1024 threads (its locals on the heap), the last and another
    // thread returning, the shortcut starting in the middle of the block.
    {"large_block_turns", true, 1024, 1, 2, 16,
     "    __shared__ double s[1024];\n"
     "    __shared__ int count;\n"
     "    const unsigned t = threadIdx.x;\n"
     "    double v = in[t % 16];\n"
     "    double a = v * 2;\n"
     "    double b = v * 3;\n"
     "    if (t == 0) count = 0;\n"
     "    if (t == n * 64 - 1u) return;\n"
     "    __syncthreads();\n"
     "    s[t] = v + a;\n"
     "    out[count++ % 2048] = t;\n"
     "    if (t == n * 63u) return;\n"
     "    __syncthreads();\n"
     "    out[count++ % 2048] += s[(t * 7) % 1024] + b;\n"
     "    __syncthreads();\n"
     "    if (t < 300) out[count++ % 2048] += t;\n"
     "    __syncthreads();\n"
     "    out[t] += count;\n"},
    // A parameter of class type changed through a member: each thread's own.
    {"parameter_member_changed", true, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    n.v += threadIdx.x;\n"
     "    s[threadIdx.x] = in[threadIdx.x];\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * 8 + threadIdx.x] = s[7 - threadIdx.x] + n.v;\n",
     1, "double* out, const double* in, Count n"},
    // A local named like a member (blockDim.x) next to block-wide code, and
    // a pointer parameter read after ?: (not changed there).
    {"local_named_like_a_member", true, 8, 1, 2, 6,
     "    __shared__ double s[8];\n"
     "    double x = threadIdx.x < n ? in[threadIdx.x] : 0.0;\n"
     "    for (unsigned h = blockDim.x / 2; h > 0; h /= 2) {\n"
     "        s[threadIdx.x] = x;\n"
     "        __syncthreads();\n"
     "        if (threadIdx.x < h) x += s[threadIdx.x + h];\n"
     "        __syncthreads();\n"
     "    }\n"
     "    out[blockIdx.x * 8 + threadIdx.x] = x;\n"},
    // Atomics between two barriers: their order is the fibers' order.
    {"atomics_between_barriers", true, 8, 1, 2, 8,
     "    __shared__ double sum;\n"
     "    const unsigned t = threadIdx.x;\n"
     "    if (t == 0) sum = 0;\n"
     "    for (int r = 0; r < n / 4; ++r) {\n"
     "        __syncthreads();\n"
     "        atomicAdd(&sum, in[t] * 1e-3 + 1e10 * (t == 7) - 1e10 * (t == 0));\n"
     "        __syncthreads();\n"
     "    }\n"
     "    out[blockIdx.x * 8 + t] = sum;\n"},
    // Every thread returns before the division: nobody divides by zero.
    {"all_return_before_block_code", true, 8, 1, 2, 0,
     "    __shared__ double s[8];\n"
     "    if (n == 0) { out[blockIdx.x * 8 + threadIdx.x] = 5; return; }\n"
     "    int q = 64 / n;\n"
     "    s[threadIdx.x] = q;\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * 8 + threadIdx.x] = s[7 - threadIdx.x];\n"},
    // A local of class type without initializer is default-constructed.
    {"class_local_default_constructed", true, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    Seven a;\n"
     "    s[threadIdx.x] = in[threadIdx.x];\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * 8 + threadIdx.x] = s[7 - threadIdx.x] + a.v;\n"},
    // A copy of threadIdx.x that wraps at 256: t < 4 holds for threads 256...
    {"narrow_copy_of_thread_index", true, 300, 1, 1, 8,
     "    __shared__ double s[300];\n"
     "    const unsigned char tx = threadIdx.x;\n"
     "    s[threadIdx.x] = 1;\n"
     "    __syncthreads();\n"
     "    if (tx < 4) s[threadIdx.x] = 2;\n"
     "    __syncthreads();\n"
     "    out[threadIdx.x] = s[threadIdx.x];\n"},
    // Assigned as an operand of ?:, so not the same for every thread.
    {"assigned_through_conditional", true, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    int k = 1;\n"
     "    int m = 1;\n"
     "    (threadIdx.x == 3 ? k : m) = 5;\n"
     "    s[threadIdx.x] = in[threadIdx.x];\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * 8 + threadIdx.x] = s[7 - threadIdx.x] + k + m;\n"},
    // Names an inner local the same as one living across barriers.
    {"shadowed_locals", true, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    double v = in[threadIdx.x];\n"
     "    int k = 2;\n"
     "    for (int k = 0; k < 2; ++k) { double v = k; s[threadIdx.x] = v; }\n"
     "    if (n > 0) {\n"
     "        double v = 100 + threadIdx.x;\n"
     "        s[threadIdx.x] += v;\n"
     "        __syncthreads();\n"
     "        v += s[7 - threadIdx.x];\n"
     "        out[blockIdx.x * 8 + threadIdx.x] = v;\n"
     "    }\n"
     "    __syncthreads();\n"
     "    out[16 + blockIdx.x * 8 + threadIdx.x] = v + k;\n"},
    {"three_dimensional_block", true, 2, 2, 2, 8,
     "    __shared__ double s[8];\n"
     "    const unsigned t = threadIdx.x + 2 * threadIdx.y + 4 * threadIdx.z;\n"
     "    s[t] = in[blockIdx.x * 8 + t];\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * 8 + t] = s[7 - t] + threadIdx.z;\n",
     2},
    // Threads that skip the if end without another barrier: fine with
    // fibers, so left to them.
    {"barrier_in_divergent_tail", false, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    const unsigned t = threadIdx.x;\n"
     "    if (t < 3) {\n"
     "        s[t] = in[t];\n"
     "        __syncthreads();\n"
     "        out[t] = s[2 - t];\n"
     "    }\n"},
    // A literal with the name of the rewriting's own labels.
    {"literal_naming_a_label", false, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    const char* label = \"goto zs_next_4; }\";\n"
     "    s[threadIdx.x] = in[threadIdx.x] + label[5];\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * 8 + threadIdx.x] = s[7 - threadIdx.x];\n"},
    {"switch_around_barrier", false, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    const int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
     "    switch (n) {\n"
     "    case 16: s[threadIdx.x] = in[i]; __syncthreads(); out[i] = s[7 - threadIdx.x]; break;\n"
     "    default: out[i] = 0;\n"
     "    }\n"},
    {"barrier_in_device_function", false, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    const int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
     "    s[threadIdx.x] = in[i];\n"
     "    wait_for_block();\n"
     "    out[i] = s[7 - threadIdx.x] + 1.0;\n"},
    // Atomics before a loop and in it: the fibers run each thread on into the
    // loop before the next one, a loop over the threads would not.
    {"atomics_across_loop_entry", false, 8, 1, 2, 16,
     "    __shared__ double sum;\n"
     "    if (threadIdx.x == 0) sum = 0;\n"
     "    __syncthreads();\n"
     "    atomicAdd(&sum, in[threadIdx.x] * 1e-3 + 1e10 * (threadIdx.x == 7));\n"
     "    for (int r = 0; r < n / 8; ++r) {\n"
     "        atomicAdd(&sum, in[threadIdx.x] * 1e-3 - 1e10 * (threadIdx.x == 7));\n"
     "        __syncthreads();\n"
     "    }\n"
     "    out[blockIdx.x * 8 + threadIdx.x] = sum;\n"},
    // The same through a function.
    {"atomics_in_function_across_loop_entry", false, 8, 1, 2, 16,
     "    __shared__ double sum;\n"
     "    if (threadIdx.x == 0) sum = 0;\n"
     "    __syncthreads();\n"
     "    add_to(&sum, in[threadIdx.x] * 1e-3 + 1e10 * (threadIdx.x == 7));\n"
     "    for (int r = 0; r < n / 8; ++r) {\n"
     "        add_to(&sum, in[threadIdx.x] * 1e-3 - 1e10 * (threadIdx.x == 7));\n"
     "        __syncthreads();\n"
     "    }\n"
     "    out[blockIdx.x * 8 + threadIdx.x] = sum;\n"},
    {"barrier_in_template", false, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    s[threadIdx.x] = in[threadIdx.x];\n"
     "    __syncthreads();\n"
     "    s[threadIdx.x] += s[(threadIdx.x + 1) % 8];\n"
     "    sync_block<1>();\n"
     "    out[blockIdx.x * 8 + threadIdx.x] = s[(threadIdx.x + 3) % 8];\n"},
    // Initialized when the first thread gets there, after it changed n.
    {"static_from_parameter", false, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    n += 3;\n"
     "    static int first = n;\n"
     "    s[threadIdx.x] = first;\n"
     "    __syncthreads();\n"
     "    out[blockIdx.x * 8 + threadIdx.x] = s[7 - threadIdx.x];\n"},
    {"thread_index_written", false, 8, 1, 2, 16,
     "    __shared__ double s[8];\n"
     "    threadIdx.x = 7 - threadIdx.x;\n"
     "    s[threadIdx.x] = in[threadIdx.x];\n"
     "    for (int r = 0; r < n / 8; ++r) {\n"
     "        out[blockIdx.x * 8 + threadIdx.x] = s[threadIdx.x];\n"
     "        __syncthreads();\n"
     "    }\n"},
};

class GpuBuildSplitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zelvan_gpu_split_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        settings = zelvan::defaultBuildSettings();
        settings.cacheDir = dir + "/cache";
        simdevice::test::reset();
        ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
        ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
    }
    void TearDown() override
    {
        simdevice::test::reset();
        const std::string command = "rm -rf '" + dir + "'";
        (void)std::system(command.c_str());
    }

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Runs the kernel on in = 1, 2, 3...; out starts as NaN.
    CUresult launch(const std::string& module, const Case& c, std::vector<double>& result)
    {
        CUmodule m = nullptr;
        CUfunction f = nullptr;
        if (cuModuleLoad(&m, module.c_str()) != CUDA_SUCCESS || cuModuleGetFunction(&f, m, c.name) != CUDA_SUCCESS)
            return CUDA_ERROR_INVALID_IMAGE;
        const std::size_t count = 2 * c.bx * c.by * c.bz * c.grid;
        CUdeviceptr out = 0, in = 0;
        EXPECT_EQ(cuMemAlloc(&out, count * sizeof(double)), CUDA_SUCCESS);
        EXPECT_EQ(cuMemAlloc(&in, count * sizeof(double)), CUDA_SUCCESS);
        for (std::size_t k = 0; k < count; ++k) {
            reinterpret_cast<double*>(out)[k] = std::nan("");
            reinterpret_cast<double*>(in)[k] = 1.0 + static_cast<double>(k) / 7.0;
        }
        cuParamSetv(f, 0, &out, 8);
        cuParamSetv(f, 8, &in, 8);
        int n = c.n;
        cuParamSetv(f, 16, &n, 4);
        cuParamSetSize(f, 20);
        cuFuncSetBlockShape(f, static_cast<int>(c.bx), static_cast<int>(c.by), static_cast<int>(c.bz));
        const CUresult status = cuLaunchGrid(f, static_cast<int>(c.grid), 1);
        result.assign(reinterpret_cast<double*>(out), reinterpret_cast<double*>(out) + count);
        cuMemFree(out);
        cuMemFree(in);
        cuModuleUnload(m);
        return status;
    }

    std::string dir;
    zelvan::BuildSettings settings;
    CUcontext context = nullptr;
};

std::string kernelSource(const Case* first, const Case* last)
{
    std::string text = "__device__ void wait_for_block() { __syncthreads(); }\n"
                       "template <int N> __device__ void sync_block() { __syncthreads(); }\n"
                       "struct Seven { int v = 7; };\n"
                       "struct Count { int v; };\n"
                       "__device__ void add_to(double* sum, double v) { atomicAdd(sum, v); }\n"
                       "__device__ void bump(int& m) { m += threadIdx.x; }\n"
                       "__device__ unsigned shade = 1;\n"
                       "__device__ void set_shade(unsigned v) { shade = v; }\n";
    for (const Case* c = first; c != last; ++c)
        text += "extern \"C\" __global__ void " + std::string(c->name) + "(" + c->parameters + ")\n{\n" + c->body +
                "}\n";
    return text;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST_F(GpuBuildSplitTest, SplitKernelsComputeWhatTheFibersCompute)
{
    const std::string source = write("cases.cu", kernelSource(std::begin(cases), std::end(cases)));
    const zelvan::BuildResult split = zelvan::buildModule(source, "", settings);
    std::vector<std::string> expectedSplit;
    for (const Case& c : cases) {
        if (c.split) expectedSplit.push_back(c.name);
    }
    EXPECT_EQ(split.blockKernels, expectedSplit) << split.log;
    zelvan::BuildSettings fibers = settings;
    fibers.splitBarriers = false;
    const zelvan::BuildResult plain = zelvan::buildModule(source, "", fibers);
    ASSERT_NE(plain.moduleFile, split.moduleFile);
    for (const Case& c : cases) {
        std::vector<double> expected, got;
        ASSERT_EQ(launch(plain.moduleFile, c, expected), CUDA_SUCCESS) << c.name;
        ASSERT_EQ(launch(split.moduleFile, c, got), CUDA_SUCCESS) << c.name;
        EXPECT_TRUE(sameBits(got, expected)) << c.name;
    }
}

TEST_F(GpuBuildSplitTest, TheTreeReductionSumsEachBlock)
{
    const Case& c = cases[4];
    ASSERT_STREQ(c.name, "tree_reduction");
    std::vector<double> got;
    ASSERT_EQ(launch(zelvan::buildModule(write("tree.cu", kernelSource(&c, &c + 1)), "", settings).moduleFile, c, got),
              CUDA_SUCCESS);
    for (unsigned b = 0; b < c.grid; ++b) {
        double sum = 0;
        for (unsigned k = 0; k < 16; ++k) sum += 1.0 + (b * 16 + k) / 7.0;
        EXPECT_NEAR(got[b], sum, 1e-12 * sum) << b;
    }
}

// Threads that disagree at a barrier's if or loop fail the launch as the
// fibers do when they wait at different barriers.
TEST_F(GpuBuildSplitTest, DivergentConditionsFailTheLaunchLikeTheFibers)
{
    const Case divergent[] = {
        {"divergent_if", true, 8, 1, 2, 16,
         "    if (threadIdx.x < 2) {\n"
         "        __syncthreads();\n"
         "    }\n"
         "    __syncthreads();\n"
         "    out[threadIdx.x] = 1;\n"},
        {"divergent_loop", true, 8, 1, 1, 8,
         "    for (unsigned k = 0; k < threadIdx.x; ++k) __syncthreads();\n"
         "    __syncthreads();\n"
         "    out[threadIdx.x] = 1;\n"},
    };
    for (const Case& c : divergent) {
        const std::string source = write(std::string(c.name) + ".cu", kernelSource(&c, &c + 1));
        const zelvan::BuildResult split = zelvan::buildModule(source, "", settings);
        EXPECT_EQ(split.blockKernels, std::vector<std::string>{c.name});
        zelvan::BuildSettings fibers = settings;
        fibers.splitBarriers = false;
        std::vector<double> ignored;
        for (const std::string& module : {zelvan::buildModule(source, "", fibers).moduleFile, split.moduleFile}) {
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(launch(module, c, ignored), CUDA_ERROR_LAUNCH_FAILED) << c.name;
            const std::string message = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(message.find("kernel " + std::string(c.name) + ": the threads of block (0, 0, 0) wait at "
                                   "different __syncthreads() calls"),
                      std::string::npos)
                << message;
            simdevice::test::reset();
            ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
            ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
        }
    }
}

// A hostile nesting depth leaves the kernel to the fibers instead of
// exhausting the shell's stack while it is read.
TEST_F(GpuBuildSplitTest, DeeplyNestedKernelsAreLeftToTheFibers)
{
    const std::string body = "    __shared__ double s[8];\n    const int i = blockIdx.x * blockDim.x + threadIdx.x;\n" +
                             std::string(100000, '{') + " s[threadIdx.x] = in[i]; __syncthreads(); out[i] = s[7 - threadIdx.x]; " +
                             std::string(100000, '}') + "\n";
    const Case deep{"deep", false, 8, 1, 2, 16, body.c_str()};
    const zelvan::BuildResult built = zelvan::buildModule(write("deep.cu", kernelSource(&deep, &deep + 1)), "", settings);
    EXPECT_TRUE(built.blockKernels.empty());
    std::vector<double> got;
    ASSERT_EQ(launch(built.moduleFile, deep, got), CUDA_SUCCESS);
    for (unsigned k = 0; k < 16; ++k) EXPECT_EQ(got[k], 1.0 + ((k / 8) * 8 + 7 - k % 8) / 7.0) << k;
}

TEST_F(GpuBuildSplitTest, CompileErrorsNameTheUsersLines)
{
    const std::string source = write("broken.cu",
                                     "extern \"C\" __global__ void k(double* y)\n{\n    __shared__ double s[4];\n"
                                     "    s[threadIdx.x] = y[0];\n    __syncthreads();\n    y[1] = s[0] + missing;\n}\n");
    try {
        zelvan::buildModule(source, "", settings);
        FAIL() << "no error";
    } catch (const zelvan::BuildError& e) {
        EXPECT_NE(e.message.find(source + ":6:"), std::string::npos) << e.message;
        EXPECT_EQ(e.message.find("zs_"), std::string::npos) << e.message;
    }
}

}  // namespace
