// %_gpuBuild's compile step: kernel tables, the cache, compiler errors, and
// file names and options that would run commands if a shell were involved.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gpu_build.hxx"
#include "simdevice/cuda_driver.h"
#include "simdevice/test_api.h"

namespace {

using zelvan::BuildError;
using zelvan::BuildResult;
using zelvan::BuildSettings;

// Input for both the name scan and real builds. It mixes two kernels that must be found, one of
// them with extra spaces and a newline inside its declaration, with two that must not: one inside
// a block comment and one without extern "C".
const char* const axpySource =
    "// scale\n"
    "/* extern \"C\" __global__ void commented(double* y) */\n"
    "extern \"C\" __global__ void scale(double* y, double a, int n)\n"
    "{\n"
    "    const int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
    "    if (i < n) y[i] *= a;\n"
    "}\n"
    "__global__ void not_exported(double* y) { y[0] = 0; }\n"
    "extern \"C\"   __global__\n void   shift (double* y, double b) { y[threadIdx.x] += b; }\n";

// Gives each test a fresh directory with the cache inside it, so the first build of a source
// cannot hit a module left by another test or by the user's own cache.
class GpuBuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen letters over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/zelvan_gpu_build_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        settings = zelvan::defaultBuildSettings();
        settings.cacheDir = dir + "/cache";
    }
    void TearDown() override
    {
        // Single quotes are enough here: dir is the fixed pattern with mkdtemp's letters, and the
        // odd file names of the tests never enter this command.
        const std::string command = "rm -rf '" + dir + "'";
        (void)std::system(command.c_str());
    }

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir + "/" + name;
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the path is returned. An existing file is replaced, which the rebuild check
        // relies on.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    bool exists(const std::string& name) const { return ::access((dir + "/" + name).c_str(), F_OK) == 0; }

    std::string dir;
    BuildSettings settings;
};

TEST(GpuBuildScan, ExportedGlobalFunctionsOnly)
{
    EXPECT_EQ(zelvan::kernelNames(axpySource), (std::vector<std::string>{"scale", "shift"}));
    // Options are cut at spaces and tabs only. Quotes and $( ) keep no words together, so "$(touch
    // x)" gives two plain words.
    EXPECT_EQ(zelvan::splitOptions("  -O3\t-DN=4  $(touch x) ';' "),
              (std::vector<std::string>{"-O3", "-DN=4", "$(touch", "x)", "';'"}));
}

TEST_F(GpuBuildTest, BuildsOnceAndTheModuleLoads)
{
    const std::string source = write("axpy.cu", axpySource);
    const BuildResult first = zelvan::buildModule(source, "-O1", settings);
    EXPECT_TRUE(first.rebuilt);
    const BuildResult again = zelvan::buildModule(source, "-O1", settings);
    EXPECT_FALSE(again.rebuilt);
    EXPECT_EQ(again.moduleFile, first.moduleFile);
    EXPECT_NE(zelvan::buildModule(source, "-O2", settings).moduleFile, first.moduleFile);
    // Same path and options, one more newline: the changed text alone must cause a rebuild. The
    // module of the first build is still loaded further down, so later builds must leave it in
    // place.
    write("axpy.cu", std::string(axpySource) + "\n");
    EXPECT_TRUE(zelvan::buildModule(source, "-O1", settings).rebuilt);

    struct stat info {};
    ASSERT_EQ(::stat(settings.cacheDir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    simdevice::test::reset();
    CUcontext context = nullptr;
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
    CUmodule module = nullptr;
    ASSERT_EQ(cuModuleLoad(&module, first.moduleFile.c_str()), CUDA_SUCCESS);
    CUfunction f = nullptr;
    EXPECT_EQ(cuModuleGetFunction(&f, module, "scale"), CUDA_SUCCESS);
    EXPECT_EQ(cuModuleGetFunction(&f, module, "shift"), CUDA_SUCCESS);
    EXPECT_EQ(cuModuleGetFunction(&f, module, "not_exported"), CUDA_ERROR_NOT_FOUND);
    CUdeviceptr y = 0;
    ASSERT_EQ(cuMemAlloc(&y, 4 * sizeof(double)), CUDA_SUCCESS);
    // The simulated device's memory is addressed directly from the host, so the test fills and
    // reads it without copy calls.
    double* values = reinterpret_cast<double*>(y);
    for (int i = 0; i < 4; ++i) values[i] = i;
    double a = 3.0;
    int n = 4;
    // f was last used for the lookup that fails, so it is fetched again before it is launched.
    ASSERT_EQ(cuModuleGetFunction(&f, module, "scale"), CUDA_SUCCESS);
    // The offsets follow scale's signature: the pointer at 0, the double at 8, the int at 16,
    // which makes 20 bytes in total.
    ASSERT_EQ(cuParamSetv(f, 0, &y, 8), CUDA_SUCCESS);
    ASSERT_EQ(cuParamSetv(f, 8, &a, 8), CUDA_SUCCESS);
    ASSERT_EQ(cuParamSetv(f, 16, &n, 4), CUDA_SUCCESS);
    ASSERT_EQ(cuParamSetSize(f, 20), CUDA_SUCCESS);
    ASSERT_EQ(cuFuncSetBlockShape(f, 2, 1, 1), CUDA_SUCCESS);
    // Two blocks of two threads cover i = 0 to 3. Thread 1 of block 1 gets i = 1 * 2 + 1 = 3, and
    // 3.0 * 3.0 is exact, so the result can be compared with ==.
    ASSERT_EQ(cuLaunchGrid(f, 2, 1), CUDA_SUCCESS);
    EXPECT_EQ(values[3], 9.0);
    simdevice::test::reset();
}

// A module of the cache cut short, emptied or overwritten (a crash soon after
// it was stored) is built again rather than handed to the loader.
TEST_F(GpuBuildTest, ADamagedCachedModuleIsBuiltAgain)
{
    const std::string source = write("axpy.cu", axpySource);
    const std::string module = zelvan::buildModule(source, "", settings).moduleFile;
    std::string whole;
    {
        std::ifstream in(module, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Makes sure that the 64-byte prefix below is really a shortened module.
    ASSERT_GT(whole.size(), 64u);
    const std::string damages[] = {"", whole.substr(0, whole.size() / 2), whole.substr(0, 64), "not a module\n"};
    for (const std::string& damaged : damages) {
        SCOPED_TRACE(damaged.size());
        // Overwrites the module under its own name, so only its content can tell the build that it
        // is unusable.
        std::ofstream(module, std::ios::binary | std::ios::trunc) << damaged;
        EXPECT_TRUE(zelvan::buildModule(source, "", settings).rebuilt);
        // The second call must find the replacement in the cache, which also leaves an intact
        // module for the next round to damage.
        EXPECT_FALSE(zelvan::buildModule(source, "", settings).rebuilt);
        std::ifstream in(module, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).size(),
                  whole.size());
    }
}

TEST_F(GpuBuildTest, CompileErrorsShowTheSourceAndItsLines)
{
    const std::string source =
        write("broken.cu", "extern \"C\" __global__ void k(double* y)\n{\n    y[0] = undeclared_name;\n}\n");
    try {
        zelvan::buildModule(source, "", settings);
        FAIL() << "no error";
    } catch (const BuildError& e) {
        EXPECT_NE(e.message.find(source + ":3:"), std::string::npos) << e.message;
        EXPECT_NE(e.message.find("undeclared_name"), std::string::npos) << e.message;
    }
    try {
        zelvan::buildModule(write("none.cu", "__global__ void k(double* y) {}\n"), "", settings);
        FAIL() << "no error";
    } catch (const BuildError& e) {
        EXPECT_NE(e.message.find("no extern \"C\" __global__ function"), std::string::npos) << e.message;
    }
    EXPECT_THROW(zelvan::buildModule(dir + "/missing.cu", "", settings), BuildError);
    try {
        // A directory can be opened for reading but not read, so this reaches a different error
        // than the missing file above.
        zelvan::buildModule(dir, "", settings);
        FAIL() << "no error";
    } catch (const BuildError& e) {
        EXPECT_EQ(e.message, "%_gpuBuild: cannot read the source file \"" + dir + "\": Is a directory\n");
    }
}

TEST_F(GpuBuildTest, HostileNamesAndOptionsRunNothingButTheCompiler)
{
    // The touch commands use relative names, so any that ran would leave their mark in dir, where
    // exists() looks. It also lets the bare names below resolve.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    // Command substitution, a command separator, mixed quotes with backticks, a leading dash that
    // could pass for an option when the name is relative, and a backslash with a quote and a real
    // newline.
    const std::vector<std::string> names = {
        "k $(touch pwned_a).cu", "k; touch pwned_b.cu", "k'\"`touch pwned_c`\".cu", "-k.cu", "k\\n\"\n.cu"};
    for (const std::string& name : names) {
        const std::string source = write(name, axpySource);
        BuildResult built;
        EXPECT_NO_THROW(built = zelvan::buildModule(source, "", settings)) << name;
        EXPECT_EQ(::access(built.moduleFile.c_str(), R_OK), 0) << name;
        EXPECT_EQ(built.moduleFile.find_first_of(" ;$'\"`\\\n"), std::string::npos) << built.moduleFile;
        // A relative name works too.
        EXPECT_NO_THROW(zelvan::buildModule(name, "", settings)) << name;
    }
    // Split at spaces, these become words such as "$(touch" and "pwned_d)". The build must fail on
    // them, not run them.
    for (const std::string options : {"$(touch pwned_d)", "-DX=1;touch pwned_e", "`touch pwned_f`", "-O2 | touch pwned_g"}) {
        EXPECT_THROW(zelvan::buildModule(dir + "/" + names[0], options, settings), BuildError) << options;
    }
    for (const char* mark : {"pwned_a", "pwned_b", "pwned_c", "pwned_d", "pwned_e", "pwned_f", "pwned_g"})
        EXPECT_FALSE(exists(mark)) << mark;
    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(GpuBuildTest, ACacheOthersCanWriteIsRefused)
{
    ASSERT_EQ(::mkdir(settings.cacheDir.c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask, so the write permission for others has to be set
    // separately.
    ASSERT_EQ(::chmod(settings.cacheDir.c_str(), 0777), 0);
    EXPECT_THROW(zelvan::buildModule(write("a.cu", axpySource), "", settings), BuildError);
}

// Without HOME the cache is in /tmp, below a directory anybody could have
// made: it must be ours and closed to others as well.
TEST_F(GpuBuildTest, TheTmpCacheRefusesAParentOthersCanWrite)
{
    const std::string parent = "/tmp/zelvan-" + std::to_string(::geteuid());
    // This directory may already be in use outside the test, so its mode is saved and it is
    // removed at the end only if it was made here.
    const bool made = ::mkdir(parent.c_str(), 0700) == 0;
    struct stat before {};
    ASSERT_EQ(::stat(parent.c_str(), &before), 0);
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // Copied because the pointers from getenv need not survive the changes to the environment.
    const std::string savedHome = home != nullptr ? home : "", savedXdg = xdg != nullptr ? xdg : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_CACHE_HOME");
    // SetUp chose its settings while HOME was possibly set; an empty cacheDir makes buildModule
    // work out the place itself.
    settings.cacheDir.clear();
    const std::string source = write("a.cu", axpySource);
    ASSERT_EQ(::chmod(parent.c_str(), 0777), 0);
    EXPECT_THROW(zelvan::buildModule(source, "", settings), BuildError);
    ASSERT_EQ(::chmod(parent.c_str(), 0700), 0);
    // Only the parent's mode has changed since the refusal, so that mode was the reason for it.
    EXPECT_NO_THROW(zelvan::buildModule(source, "", settings));
    ::chmod(parent.c_str(), before.st_mode & 07777);
    if (home != nullptr) ::setenv("HOME", savedHome.c_str(), 1);
    if (xdg != nullptr) ::setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    if (made) (void)std::system(("rm -rf '" + parent + "'").c_str());
}

}  // namespace
