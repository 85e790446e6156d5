// User modules of the simulated device: loading and recognising module
// files, kernel lookup, the parameter-buffer launch and its checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "simdevice/cuda_driver.h"
#include "simdevice/test_api.h"

namespace {

// Loads user module files and launches their kernels through the driver's parameter buffer.
// Parameters are written at byte offsets, then the total size and the block shape are set, and
// cuLaunchGrid supplies the grid and runs the checks. These settings stay with the function handle
// from one launch to the next, so a test that needs an empty buffer loads the module again.
// Loading requires a current context, which the fixture creates. Device addresses are used
// directly as host pointers, so tests fill inputs and read results without copies.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        simdevice::test::configure(simdevice::test::DeviceSet{});
        ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
        ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
    }
    void TearDown() override { simdevice::test::reset(); }

    // Loads the module on each call, so the handle starts with an empty parameter buffer and
    // shares no settings with handles from earlier calls. It uses EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    CUfunction function(const char* name)
    {
        CUmodule module = nullptr;
        EXPECT_EQ(cuModuleLoad(&module, ZELVAN_TEST_USER_MODULE), CUDA_SUCCESS);
        CUfunction f = nullptr;
        EXPECT_EQ(cuModuleGetFunction(&f, module, name), CUDA_SUCCESS);
        return f;
    }

    double* deviceDoubles(std::size_t count)
    {
        CUdeviceptr address = 0;
        EXPECT_EQ(cuMemAlloc(&address, count * sizeof(double)), CUDA_SUCCESS);
        return reinterpret_cast<double*>(address);
    }

    template <class T>
    static CUresult set(CUfunction f, int offset, T value)
    {
        // The type of value decides how many bytes are stored: 7 writes four and 2.5 writes eight.
        // Callers must therefore pass exactly the type the kernel takes.
        return cuParamSetv(f, offset, &value, sizeof value);
    }

    // fill(out, value, n) with its parameters where the kernel expects them.
    static CUresult prepareFill(CUfunction f, double* out, double value, int n)
    {
        // The pointer fills bytes 0 to 7, the double 8 to 15 and the int 16 to 19. The size is
        // therefore 20, without rounding up to a multiple of 8. The first call that fails ends the
        // sequence.
        CUresult r = set(f, 0, out);
        if (r == CUDA_SUCCESS) r = set(f, 8, value);
        if (r == CUDA_SUCCESS) r = set(f, 16, n);
        if (r == CUDA_SUCCESS) r = cuParamSetSize(f, 20);
        return r;
    }

    CUcontext context = nullptr;
};

std::string temporaryFile(const std::string& name, const std::string& contents)
{
    const std::string path = ::testing::TempDir() + name;
    // Binary mode and a std::string keep zero bytes intact. The unnamed stream closes at the end
    // of this statement, so the file is complete before its path is used.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

TEST_F(ModuleTest, FilesThatAreNotModulesAreRefusedWithoutRunningThem)
{
    const std::string mark = ::testing::TempDir() + "foreign_constructor_ran";
    // A mark left by an earlier run would look like a constructor that ran in this one.
    std::remove(mark.c_str());
    ::setenv("ZELVAN_TEST_FOREIGN_MARK", mark.c_str(), 1);
    struct Case {
        std::string file;
        CUresult expected;
    };
    // The fake ELF file has the right first seven bytes and then only zeros, so looking at the
    // signature is not enough to refuse it. Its literal is split after \x7f because the E that
    // follows is a hex digit and would be read as part of the escape. The last case is a
    // directory, which exists but holds no image.
    const std::vector<Case> cases = {
        {::testing::TempDir() + "no_such_module.so", CUDA_ERROR_FILE_NOT_FOUND},
        {temporaryFile("empty_module", ""), CUDA_ERROR_INVALID_IMAGE},
        {temporaryFile("text_module.ptx", ".version 4.2\n.target sm_20\n"), CUDA_ERROR_INVALID_IMAGE},
        {temporaryFile("fake_elf", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(200, '\0')),
         CUDA_ERROR_INVALID_IMAGE},
        {ZELVAN_TEST_FOREIGN_MODULE, CUDA_ERROR_INVALID_IMAGE},
        {::testing::TempDir(), CUDA_ERROR_INVALID_IMAGE},
    };
    for (const Case& c : cases) {
        CUmodule module = nullptr;
        EXPECT_EQ(cuModuleLoad(&module, c.file.c_str()), c.expected) << c.file;
    }
    ::unsetenv("ZELVAN_TEST_FOREIGN_MARK");
    EXPECT_NE(::access(mark.c_str(), F_OK), 0) << "the foreign object's constructor ran";
}

TEST_F(ModuleTest, LoadNeedsAContextAndLookupAnswersUnknownNames)
{
    CUmodule module = nullptr;
    ASSERT_EQ(cuModuleLoad(&module, ZELVAN_TEST_USER_MODULE), CUDA_SUCCESS);
    CUfunction first = nullptr;
    CUfunction again = nullptr;
    EXPECT_EQ(cuModuleGetFunction(&first, module, "fill"), CUDA_SUCCESS);
    EXPECT_EQ(cuModuleGetFunction(&again, module, "fill"), CUDA_SUCCESS);
    // Looking a name up twice in one module gives the same handle, so both would share one
    // parameter buffer.
    EXPECT_EQ(first, again);
    CUfunction missing = nullptr;
    // A prefix of an existing name must not match.
    EXPECT_EQ(cuModuleGetFunction(&missing, module, "fil"), CUDA_ERROR_NOT_FOUND);
    EXPECT_EQ(cuModuleGetFunction(&missing, nullptr, "fill"), CUDA_ERROR_INVALID_HANDLE);

    CUcontext popped = nullptr;
    // Leaves no context current, so the same load that succeeded at the start of the test must now
    // fail.
    ASSERT_EQ(cuCtxPopCurrent(&popped), CUDA_SUCCESS);
    EXPECT_EQ(cuModuleLoad(&module, ZELVAN_TEST_USER_MODULE), CUDA_ERROR_INVALID_CONTEXT);
}

TEST_F(ModuleTest, ParametersAreReadAtTheOffsetsWritten)
{
    CUfunction echo = function("echo_args");
    double* out = deviceDoubles(2);
    double* mark = deviceDoubles(1);
    ASSERT_EQ(set(echo, 0, out), CUDA_SUCCESS);
    ASSERT_EQ(set(echo, 8, 2.5), CUDA_SUCCESS);
    ASSERT_EQ(set(echo, 16, 7), CUDA_SUCCESS);
    // The int at 16 ends at 20, so the pointer moves up to 24, the next multiple of 8, and the
    // total becomes 32.
    ASSERT_EQ(set(echo, 24, mark), CUDA_SUCCESS);
    ASSERT_EQ(cuParamSetSize(echo, 32), CUDA_SUCCESS);
    ASSERT_EQ(cuFuncSetBlockShape(echo, 1, 1, 1), CUDA_SUCCESS);
    ASSERT_EQ(cuLaunchGrid(echo, 1, 1), CUDA_SUCCESS);
    EXPECT_EQ(out[0], 2.5);
    EXPECT_EQ(out[1], 7.0);
    // Nothing in the test writes 42, so finding it shows that the kernel received the pointer
    // stored after the gap.
    EXPECT_EQ(mark[0], 42.0);
}

TEST_F(ModuleTest, BarriersSharedMemoryAndAtomicsWorkInUserKernels)
{
    CUfunction sum = function("block_sum");
    const int blocks = 40;
    double* x = deviceDoubles(blocks * 64);
    double* sums = deviceDoubles(blocks);
    for (int i = 0; i < blocks * 64; ++i)
        x[i] = i;
    ASSERT_EQ(set(sum, 0, sums), CUDA_SUCCESS);
    ASSERT_EQ(set(sum, 8, x), CUDA_SUCCESS);
    ASSERT_EQ(cuParamSetSize(sum, 16), CUDA_SUCCESS);
    ASSERT_EQ(cuFuncSetBlockShape(sum, 64, 1, 1), CUDA_SUCCESS);
    ASSERT_EQ(cuLaunchGrid(sum, blocks, 1), CUDA_SUCCESS);
    // Block b adds the numbers 64b to 64b + 63, which is 64 * 64b plus 0 + 1 + ... + 63 = 63 * 32
    // = 2016. For block 1 that is 4096 + 2016 = 6112. These are whole numbers small enough for a
    // double to hold exactly, so an exact comparison works.
    for (int b = 0; b < blocks; ++b)
        EXPECT_EQ(sums[b], 64.0 * 64 * b + 63 * 32) << "block " << b;

    CUfunction count = function("count_threads");
    CUdeviceptr counter = 0;
    ASSERT_EQ(cuMemAlloc(&counter, sizeof(unsigned)), CUDA_SUCCESS);
    *reinterpret_cast<unsigned*>(counter) = 0;
    ASSERT_EQ(set(count, 0, reinterpret_cast<void*>(counter)), CUDA_SUCCESS);
    ASSERT_EQ(cuParamSetSize(count, 8), CUDA_SUCCESS);
    ASSERT_EQ(cuFuncSetBlockShape(count, 32, 4, 2), CUDA_SUCCESS);
    ASSERT_EQ(cuLaunchGrid(count, 30, 7), CUDA_SUCCESS);
    // 256 threads per block times 210 blocks, 53760 in total. A lost update would leave the
    // counter short.
    EXPECT_EQ(*reinterpret_cast<unsigned*>(counter), 32u * 4 * 2 * 30 * 7);
}

TEST_F(ModuleTest, GeometryIsCheckedLikeTheHardware)
{
    CUfunction fill = function("fill");
    double* out = deviceDoubles(4);
    ASSERT_EQ(prepareFill(fill, out, 1.0, 4), CUDA_SUCCESS);
    struct Case {
        int block[3];
        int grid[2];
        CUresult expected;
    };
    // 512 x 4 makes 2048 threads although each side is shorter than the refused 1025. The accepted
    // case comes last, so the value checked after the loop comes from a launch that follows all
    // the refusals.
    const std::vector<Case> cases = {
        {{1025, 1, 1}, {1, 1}, CUDA_ERROR_INVALID_VALUE},
        {{512, 4, 1}, {1, 1}, CUDA_ERROR_INVALID_VALUE},
        {{0, 1, 1}, {1, 1}, CUDA_ERROR_INVALID_VALUE},
        {{1, 1, 65}, {1, 1}, CUDA_ERROR_INVALID_VALUE},
        {{4, 1, 1}, {0, 1}, CUDA_ERROR_INVALID_VALUE},
        {{4, 1, 1}, {65536, 1}, CUDA_ERROR_INVALID_VALUE},
        {{4, 1, 1}, {-1, 1}, CUDA_ERROR_INVALID_VALUE},
        {{4, 1, 1}, {1, 1}, CUDA_SUCCESS},
    };
    for (const Case& c : cases) {
        // Setting a bad shape succeeds; the geometry is judged only at the launch. The parameters
        // written before the loop serve all the cases.
        ASSERT_EQ(cuFuncSetBlockShape(fill, c.block[0], c.block[1], c.block[2]), CUDA_SUCCESS);
        EXPECT_EQ(cuLaunchGrid(fill, c.grid[0], c.grid[1]), c.expected)
            << c.block[0] << "x" << c.block[1] << "x" << c.block[2] << " on " << c.grid[0] << "x" << c.grid[1];
    }
    EXPECT_EQ(out[3], 1.0);
}

TEST_F(ModuleTest, BadArgumentsAreRefusedBeforeTheKernelRuns)
{
    double* out = deviceDoubles(4);
    // A host variable that the kernel must never receive. Its value is checked after the loop to
    // show that nothing was written through the pointer.
    double outside = 0.0;
    struct Case {
        const char* what;
        double* pointer;
        unsigned size;
        bool setCount;
        const char* report;  // expected on stderr; null: accepted
    };
    // out + 4 is one past the last of the four doubles, so it has the form of a device address but
    // lies in no part of the allocation. The null pointer is the one case that is accepted.
    const std::vector<Case> cases = {
        {"size too small", out, 16, true, "kernel fill refused: parameter size 16 bytes, the kernel takes 20 bytes"},
        {"size too large", out, 24, true, "parameter size 24 bytes"},
        {"host pointer", &outside, 20, true, "kernel fill refused: parameter 1: pointer 0x"},
        {"past the allocation", out + 4, 20, true, "parameter 1: pointer"},
        {"parameter not set", out, 20, false, "parameter 3: not set"},
        {"null pointer", nullptr, 20, true, nullptr},
    };
    for (const Case& c : cases) {
        // Restored for each case, so a write by an earlier launch could not be blamed on a later
        // one.
        for (int i = 0; i < 4; ++i)
            out[i] = -1.0;
        CUmodule module = nullptr;
        ASSERT_EQ(cuModuleLoad(&module, ZELVAN_TEST_USER_MODULE), CUDA_SUCCESS);
        CUfunction fresh = nullptr;
        // A module loaded again gives a function with an empty buffer.
        ASSERT_EQ(cuModuleGetFunction(&fresh, module, "fill"), CUDA_SUCCESS);
        ASSERT_EQ(set(fresh, 0, c.pointer), CUDA_SUCCESS);
        ASSERT_EQ(set(fresh, 8, 5.0), CUDA_SUCCESS);
        // When the count is left out, the size of 20 still covers its bytes, so the size check
        // passes and the gap itself has to be noticed.
        if (c.setCount) {
            // With a null pointer the count is 0, so the accepted launch has nothing to write
            // through it.
            ASSERT_EQ(set(fresh, 16, c.pointer == nullptr ? 0 : 4), CUDA_SUCCESS);
        }
        ASSERT_EQ(cuParamSetSize(fresh, c.size), CUDA_SUCCESS);
        ASSERT_EQ(cuFuncSetBlockShape(fresh, 4, 1, 1), CUDA_SUCCESS);
        ::testing::internal::CaptureStderr();
        const CUresult status = cuLaunchGrid(fresh, 1, 1);
        const std::string report = ::testing::internal::GetCapturedStderr();
        if (c.report == nullptr) {
            EXPECT_EQ(status, CUDA_SUCCESS) << c.what;
            EXPECT_EQ(report, "") << c.what;
        } else {
            EXPECT_EQ(status, CUDA_ERROR_INVALID_VALUE) << c.what;
            EXPECT_NE(report.find(c.report), std::string::npos) << c.what << ": " << report;
            // A refusal is reported as exactly one line.
            EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << c.what;
        }
        EXPECT_EQ(out[0], -1.0) << c.what << ": the kernel wrote";
    }
    EXPECT_EQ(outside, 0.0);
}

TEST_F(ModuleTest, SharedMemoryBeyondTheBlocksIsRefused)
{
    double* out = deviceDoubles(64);
    // Its static shared memory alone, 56000 bytes, exceeds the 49152 the device has, so it is
    // refused without a dynamic request.
    CUfunction big = function("too_much_shared");
    ASSERT_EQ(set(big, 0, out), CUDA_SUCCESS);
    ASSERT_EQ(cuParamSetSize(big, 8), CUDA_SUCCESS);
    ASSERT_EQ(cuFuncSetBlockShape(big, 64, 1, 1), CUDA_SUCCESS);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cuLaunchGrid(big, 1, 1), CUDA_ERROR_INVALID_VALUE);
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("kernel too_much_shared refused: 56000 bytes of shared memory per block (56000 static, "
                          "0 dynamic), the device has 49152"),
              std::string::npos)
        << report;

    // block_sum's own 512 bytes plus dynamic shared memory.
    CUfunction sum = function("block_sum");
    double* x = deviceDoubles(64);
    ASSERT_EQ(set(sum, 0, out), CUDA_SUCCESS);
    ASSERT_EQ(set(sum, 8, x), CUDA_SUCCESS);
    ASSERT_EQ(cuParamSetSize(sum, 16), CUDA_SUCCESS);
    ASSERT_EQ(cuFuncSetBlockShape(sum, 64, 1, 1), CUDA_SUCCESS);
    // 48640 dynamic bytes and 512 static ones make exactly 49152, which is still accepted. The
    // next request is one byte larger, 48641, and goes over.
    ASSERT_EQ(cuFuncSetSharedSize(sum, 49152 - 512), CUDA_SUCCESS);
    EXPECT_EQ(cuLaunchGrid(sum, 1, 1), CUDA_SUCCESS);
    ASSERT_EQ(cuFuncSetSharedSize(sum, 49152 - 511), CUDA_SUCCESS);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cuLaunchGrid(sum, 1, 1), CUDA_ERROR_INVALID_VALUE);
    report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("(512 static, 48641 dynamic)"), std::string::npos) << report;
}

TEST_F(ModuleTest, ModulesGoWithTheirContext)
{
    CUfunction fill = function("fill");
    // Succeeds while the context lives, so the same call failing after cuCtxDestroy is due to the
    // context and not to the argument.
    ASSERT_EQ(cuParamSetSize(fill, 20), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxDestroy(context), CUDA_SUCCESS);
    EXPECT_EQ(cuParamSetSize(fill, 20), CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cuLaunchGrid(fill, 1, 1), CUDA_ERROR_INVALID_HANDLE);

    // The old context took its modules with it, so unloading is tried in a new one, where the
    // first unload must work and the second must find the handle gone.
    ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
    CUmodule module = nullptr;
    ASSERT_EQ(cuModuleLoad(&module, ZELVAN_TEST_USER_MODULE), CUDA_SUCCESS);
    EXPECT_EQ(cuModuleUnload(module), CUDA_SUCCESS);
    EXPECT_EQ(cuModuleUnload(module), CUDA_ERROR_INVALID_HANDLE);
}

TEST_F(ModuleTest, InjectedFaultsReachEveryCall)
{
    CUfunction fill = function("fill");
    double* out = deviceDoubles(4);
    ASSERT_EQ(prepareFill(fill, out, 3.0, 4), CUDA_SUCCESS);
    ASSERT_EQ(cuFuncSetBlockShape(fill, 4, 1, 1), CUDA_SUCCESS);
    // The last entry is a kernel's name, not a call. It falls through to cuLaunchGrid in the chain
    // below, where the fault has to be found by the kernel being launched.
    for (const char* entry : {"cuModuleLoad", "cuModuleGetFunction", "cuParamSetv", "cuParamSetSize",
                              "cuFuncSetBlockShape", "cuLaunchGrid", "fill"}) {
        simdevice::test::injectFault(entry, 1, CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES);
        CUmodule module = nullptr;
        CUfunction f = nullptr;
        double value = 3.0;
        // cuModuleGetFunction is given a null module, which normally answers
        // CUDA_ERROR_INVALID_HANDLE. Getting the injected code shows that the fault is answered
        // before the arguments are checked. The other calls repeat values already set, so fill
        // stays ready to launch.
        const CUresult status = std::string(entry) == "cuModuleLoad" ? cuModuleLoad(&module, ZELVAN_TEST_USER_MODULE)
            : std::string(entry) == "cuModuleGetFunction"
                ? cuModuleGetFunction(&f, nullptr, "fill")
                : std::string(entry) == "cuParamSetv"  ? cuParamSetv(fill, 8, &value, 8)
                : std::string(entry) == "cuParamSetSize" ? cuParamSetSize(fill, 20)
                : std::string(entry) == "cuFuncSetBlockShape" ? cuFuncSetBlockShape(fill, 4, 1, 1)
                                                               : cuLaunchGrid(fill, 1, 1);
        EXPECT_EQ(static_cast<int>(status), static_cast<int>(CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES)) << entry;
        // Removes a fault that did not fire, so that it cannot hit a later round.
        simdevice::test::clearFaults();
    }
    // The parameters and block shape set before the loop have survived the failed calls, so the
    // launch works without preparing them again.
    EXPECT_EQ(cuLaunchGrid(fill, 1, 1), CUDA_SUCCESS);
    EXPECT_EQ(out[3], 3.0);
}

}  // namespace
