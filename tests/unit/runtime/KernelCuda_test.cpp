// User kernels: module and kernel records, the kernel value's display,
// copies, argument marshalling, options, and failures of each driver call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "GpuKernel.hxx"
#include "SimDeviceTest.hxx"
#include "bool.hxx"
#include "double.hxx"
#include "int.hxx"
#include "internal_error.hxx"
#include "string.hxx"

namespace {

// A GPU matrix of the other back end.
class OpenClMatrix : public GpuPointer {
public:
    void getData(double*) override {}
    int getRows() override { return 1; }
    int getCols() override { return 1; }
    int getDims() override { return 2; }
    int* getDimsArray() override { return shape; }
    int getSize() override { return 1; }
    bool isGpuComplex() override { return false; }
    // This is the answer the argument check depends on: the object is a GPU matrix by type, yet
    // must be refused because it belongs to the other back end. The other overrides describe a
    // plain real 1 x 1 matrix.
    GpuType getGpuType() override { return OpenCL; }

private:
    int shape[2] = {1, 1};
};

// Opens device 0 and gives the tests short forms for loading a kernel, calling it and looking at
// the result. The load helper lets loader exceptions through, whereas the call helper turns an
// ast::InternalError into its text.
class KernelTest : public SimDeviceTest {
protected:
    void SetUp() override
    {
        SimDeviceTest::SetUp();
        ASSERT_EQ(gpuInit(0, 0), 0);
    }

    // The geometry holds the block's x size in its second entry and the grid's in its fourth: {1,
    // 256, 1, 4} means four blocks of 256 threads. The strings are copied into locals because the
    // loader takes writable char pointers, with the file name first and the mode second.
    std::unique_ptr<KernelCuda> load(const char* kernel, std::vector<int> geometry = {1, 1, 1, 1},
                                     const std::string& file = ZELVAN_TEST_USER_MODULE)
    {
        std::string mode = "Cuda";
        std::string name = kernel;
        std::string fileName = file;
        char* pair[2] = {&fileName[0], &mode[0]};
        return std::unique_ptr<KernelCuda>(static_cast<KernelCuda*>(gpuLoadFunction(pair, geometry.data(), &name[0])));
    }

    static std::wstring display(KernelCuda& k)
    {
        std::wostringstream out;
        EXPECT_TRUE(k.toString(out));
        return out.str();
    }

    // Calls k(args..., options...) and returns the error text, empty on success.
    static std::string call(KernelCuda& k, std::vector<types::InternalType*> args,
                            types::optional_list options = {})
    {
        types::typed_list out;
        try {
            // Only ast::InternalError is turned into text. An exception of another type leaves
            // this helper and fails the test.
            EXPECT_TRUE(k.invoke(args, options, 0, out));
        } catch (const ast::InternalError& e) {
            return e.what();
        }
        // A kernel call returns no values to the interpreter. Results are visible only in the
        // device matrices passed as arguments.
        EXPECT_TRUE(out.empty());
        return "";
    }

    // Returns a default record when nothing has been launched, so a caller's check fails instead
    // of reading the back of an empty log.
    static simdevice::test::LaunchRecord lastLaunch()
    {
        const std::vector<simdevice::test::LaunchRecord> log = simdevice::test::launchLog();
        return log.empty() ? simdevice::test::LaunchRecord{} : log.back();
    }

    // For real matrices only: it reserves one double per element, and the raw read-back of a
    // complex matrix writes two.
    static std::vector<double> read(GpuPointer& p)
    {
        std::vector<double> values(static_cast<std::size_t>(p.getSize()));
        p.getData(values.data());
        return values;
    }
};

TEST_F(KernelTest, GeometryDisplayAndOptionsThatStay)
{
    std::unique_ptr<KernelCuda> k = load("fill", {1, 256, 1, 4});
    EXPECT_EQ(k->getTypeStr(), L"DeviceKernel");
    EXPECT_EQ(k->getShortTypeStr(), L"dk");
    EXPECT_EQ(display(*k), L"Cuda Kernel : fill\nGlobal Work Size 1024 x 1\nLocal Work Size 256 x 1\n");

    // The matrix is larger than the launch on purpose. 4 blocks of 256 threads write elements 0 to
    // 1023, so element 1024 is still 0 and shows how far the kernel ran.
    std::vector<double> zeros(4096, 0.0);
    PointerCuda out(zeros.data(), 1, 4096);
    types::Double value(2.0);
    types::Int32 n(4096);
    ASSERT_EQ(call(*k, {&out, &value, &n}), "");
    EXPECT_EQ(lastLaunch().grid.x, 4u);
    EXPECT_EQ(lastLaunch().block.x, 256u);
    EXPECT_EQ(read(out)[1023], 2.0);
    EXPECT_EQ(read(out)[1024], 0.0);

    // Option values are cut to whole numbers, not rounded: 8.9 gives a grid of 8. That covers 8 *
    // 256 = 2048 elements, so index 2047 is the last one written.
    types::Double eight(8.9);
    ASSERT_EQ(call(*k, {&out, &value, &n}, {{L"gridX", &eight}}), "");
    EXPECT_EQ(lastLaunch().grid.x, 8u);
    // Called without options, the kernel keeps the grid of 8. An option changes the kernel value
    // itself and not just one launch.
    ASSERT_EQ(call(*k, {&out, &value, &n}), "");
    EXPECT_EQ(lastLaunch().grid.x, 8u);
    EXPECT_EQ(read(out)[2047], 2.0);

    types::Double two(2.0);
    // The options come in no particular order, and gridX keeps its earlier 8. With blockX now 8
    // the global size is 8 * 8 = 64 by 2 * 2 = 4.
    ASSERT_EQ(call(*k, {&out, &value, &n}, {{L"blockY", &two}, {L"gridY", &two}, {L"blockX", &eight}}), "");
    EXPECT_EQ(lastLaunch().block.y, 2u);
    EXPECT_EQ(lastLaunch().grid.y, 2u);
    EXPECT_EQ(display(*k), L"Cuda Kernel : fill\nGlobal Work Size 64 x 4\nLocal Work Size 8 x 2\n");
}

TEST_F(KernelTest, ArgumentLayoutMatchesTheKernelsParameters)
{
    std::unique_ptr<KernelCuda> k = load("echo_args");
    PointerCuda a(1, 2, false);
    PointerCuda b(1, 1, false);
    types::Double s(2.5);
    // A four-byte argument is placed before a pointer on purpose. Without alignment the last
    // pointer would start at 20 and the list would be 28 bytes long; with it the pointer starts at
    // 24 and the total is 32.
    types::Int32 i(7);
    // The device refuses any parameter size but 32 and reads each value at
    // its own offset, so the values coming back show offsets 0, 8, 16, 24.
    ASSERT_EQ(call(*k, {&a, &s, &i, &b}), "");
    EXPECT_EQ(read(a), (std::vector<double>{2.5, 7.0}));
    EXPECT_EQ(read(b), (std::vector<double>{42.0}));
    // The offset must be back at 0 after the launch, because the kernel record is shared and the
    // next call builds its parameter list from there.
    EXPECT_EQ(k->getKernel()->argOffset, 0);
}

TEST_F(KernelTest, HostMatricesGoAsCopiesAndStayUnchanged)
{
    std::unique_ptr<KernelCuda> k = load("fill", {1, 4, 1, 1});
    types::Double host(1, 4);
    for (int j = 0; j < 4; ++j) host.get()[j] = j;
    types::Double value(9.0);
    types::Int32 n(4);
    const std::size_t before = simdevice::test::liveAllocations().size();
    // The kernel writes 9.0 into a device copy of the host matrix. That copy is not read back, so
    // the host values 0 to 3 stay as they were.
    ASSERT_EQ(call(*k, {&host, &value, &n}), "");
    EXPECT_EQ(host.get()[0], 0.0);
    EXPECT_EQ(host.get()[3], 3.0);
    // The device copy outlives the call that made it and is released by the next call on the same
    // kernel value. That is why the count falls to 0 only after the call with a device matrix.
    EXPECT_EQ(k->temporaryCount(), 1u);
    EXPECT_EQ(simdevice::test::liveAllocations().size(), before + 1);
    PointerCuda out(1, 4, false);
    ASSERT_EQ(call(*k, {&out, &value, &n}), "");
    EXPECT_EQ(k->temporaryCount(), 0u);
    EXPECT_EQ(simdevice::test::liveAllocations().size(), before + 1);  // out only
}

TEST_F(KernelTest, ClonesKeepTheirOwnGeometry)
{
    std::unique_ptr<KernelCuda> k = load("fill", {1, 32, 1, 2});
    std::unique_ptr<GpuKernel> copy(k->clone());
    auto* c = static_cast<KernelCuda*>(copy.get());
    // The clone shares the loaded kernel record but has its own name buffer and geometry. Both
    // display "fill", so the name check compares addresses and not text.
    EXPECT_EQ(c->getKernel(), k->getKernel());
    EXPECT_NE(c->getName(), k->getName());
    PointerCuda out(1, 64, false);
    types::Double value(1.0);
    types::Int32 n(64);
    types::Double sixteen(16.0);
    // Setting blockX on the clone gives it 16 * 2 = 32 threads, while the original stays at 32 * 2
    // = 64.
    ASSERT_EQ(call(*c, {&out, &value, &n}, {{L"blockX", &sixteen}}), "");
    EXPECT_EQ(display(*k), L"Cuda Kernel : fill\nGlobal Work Size 64 x 1\nLocal Work Size 32 x 1\n");
    EXPECT_EQ(display(*c), L"Cuda Kernel : fill\nGlobal Work Size 32 x 1\nLocal Work Size 16 x 1\n");
}

TEST_F(KernelTest, BadArgumentsAndOptionsHaveTheirMessages)
{
    std::unique_ptr<KernelCuda> k = load("fill", {1, 4, 1, 1});
    std::unique_ptr<KernelCuda> other = load("echo_args");
    PointerCuda out(1, 4, false);
    types::Double value(1.0);
    types::Double empty(0, 0);
    types::Double row(1, 2);
    types::Int32 n(4);
    types::Int32 pair(1, 2);
    types::Int8 small(static_cast<int8_t>(3));
    types::Bool flag(1);
    types::String text("x");
    OpenClMatrix openCl;
    // One refused call and its full message. Arguments and options are numbered separately, each
    // from 1, so a bad second option is reported as #2 even after three arguments.
    struct Case {
        std::vector<types::InternalType*> args;
        types::optional_list options;
        std::string message;
    };
    // The rows cover the wrong kind of object, the wrong back end, an empty matrix, a non-scalar
    // int32 and unsupported types, then options that are not scalar doubles or have an unknown
    // name. Where gridX is valid it is 1, the loaded value, so the follow-up launch has the same
    // geometry whether or not it was applied.
    const std::vector<Case> cases = {
        {{other.get()}, {}, "fill: Wrong type for input argument #1: Device Datatype expected.\n"},
        {{&out, &openCl}, {}, "fill: Wrong type for input argument #2: A Cuda pointer expected.\n"},
        {{&out, &empty}, {}, "fill: Wrong size for input argument #2: Non empty matrix expected.\n"},
        {{&out, &value, &pair}, {}, "fill: Wrong type for input argument #3: Scalar int32 expected.\n"},
        {{&out, &value, &small}, {}, "fill: Wrong type for of input argument #3: Device Datatype, Matrix or Int32 expected.\n"},
        {{&flag}, {}, "fill: Wrong type for of input argument #1: Device Datatype, Matrix or Int32 expected.\n"},
        {{&out, &text}, {}, "fill: Wrong type for of input argument #2: Device Datatype, Matrix or Int32 expected.\n"},
        {{&out, &value, &n}, {{L"gridX", &value}, {L"blockX", &row}}, "fill: Wrong type for input argument #2: Scalar expected.\n"},
        {{&out, &value, &n}, {{L"gridX", &n}}, "fill: Wrong type for input argument #1: Scalar expected.\n"},
        {{&out, &value, &n}, {{L"gridX", &value}, {L"blockZ", &value}},
         "fill: Wrong value for optional input argument #2: 'gridX', 'gridY', 'blockX' or 'blockY' expected.\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(*k, c.args, c.options), c.message);
        // Several rows fail after earlier arguments were accepted. An offset left above 0 would
        // shift the parameters of the next call, which is made at once with good arguments to
        // prove that the kernel still works.
        EXPECT_EQ(k->getKernel()->argOffset, 0) << c.message;
        ASSERT_EQ(call(*k, {&out, &value, &n}), "") << "after: " << c.message;
        EXPECT_EQ(read(out)[3], 1.0);
    }
}

TEST_F(KernelTest, ComplexScalarsGoAsOneElementCopies)
{
    std::unique_ptr<KernelCuda> k = load("fill", {1, 1, 1, 1});
    types::Double z(1, 1, true);
    z.get()[0] = 1.0;
    z.getImg()[0] = 2.0;
    types::Double value(5.0);
    types::Int32 n(1);
    // Only real scalars travel by value. A complex one is treated as a 1 x 1 matrix and uploaded,
    // hence the one temporary, and the kernel's 5.0 goes to that copy while z keeps 1.0.
    ASSERT_EQ(call(*k, {&z, &value, &n}), "");
    EXPECT_EQ(k->temporaryCount(), 1u);
    EXPECT_EQ(z.get()[0], 1.0);
}

TEST_F(KernelTest, DriverFailuresResetTheOffsetAndReleaseTemporaries)
{
    std::unique_ptr<KernelCuda> k = load("fill", {1, 4, 1, 1});
    types::Double host(1, 4);
    types::Double value(1.0);
    types::Int32 n(4);
    const std::size_t before = simdevice::test::liveAllocations().size();
    // These are the steps of one call that can fail: allocating and uploading the host matrix,
    // setting the parameters and their total size, setting the block shape, launching, and the
    // kernel itself. Each must give the same error text for the same status.
    for (const char* entry : {"cuParamSetv", "cuParamSetSize", "cuFuncSetBlockShape", "cuLaunchGrid", "fill",
                              "cuMemAlloc_v2", "cuMemcpyHtoD_v2"}) {
        simdevice::test::injectFault(entry, 1, CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES);
        EXPECT_EQ(call(*k, {&host, &value, &n}),
                  "Cuda error : launch did not occur because it did not have appropriate resources.\n")
            << entry;
        // Disarms the fault before the next round, so one that was not used up cannot strike a
        // different entry.
        simdevice::test::clearFaults();
        EXPECT_EQ(k->getKernel()->argOffset, 0) << entry;
    }
    // With a device matrix no copy is needed, so this successful call also shows that whatever the
    // last failed call had left is released. Only out is added to the starting count.
    PointerCuda out(1, 4, false);
    ASSERT_EQ(call(*k, {&out, &value, &n}), "");
    EXPECT_EQ(k->temporaryCount(), 0u);
    EXPECT_EQ(simdevice::test::liveAllocations().size(), before + 1);
    EXPECT_EQ(read(out)[0], 1.0);

    // Here the failure comes after the host matrix has been uploaded, so its copy is still held by
    // the kernel value.
    simdevice::test::injectFault("cuParamSetv", 2, CUDA_ERROR_INVALID_VALUE);
    EXPECT_NE(call(*k, {&host, &value, &n}), "");
    EXPECT_EQ(k->temporaryCount(), 1u);
    // Destroying the kernel value is the other way its temporaries are released. The one extra
    // block left is out.
    k.reset();
    EXPECT_EQ(simdevice::test::liveAllocations().size(), before + 1);
}

TEST_F(KernelTest, RefusedLaunchesLeaveTheValueUsable)
{
    std::unique_ptr<KernelCuda> k = load("fill", {1, 2048, 1, 1});
    PointerCuda out(1, 4, false);
    types::Double value(1.0);
    types::Int32 n(4);
    // 2048 threads per block: more than the device has.
    EXPECT_EQ(call(*k, {&out, &value, &n}).rfind("Cuda error : ", 0), 0u);
    // rfind with position 0 is a prefix test, used because the rest of the text depends on the
    // driver's status. The offset must be reset even when the launch itself is refused.
    EXPECT_EQ(k->getKernel()->argOffset, 0);
    // A parameter list that is not the kernel's is refused by the device.
    types::Double four(4.0);
    ::testing::internal::CaptureStderr();
    // blockX = 4 removes the first cause of refusal, so this one comes from the missing third
    // argument: a pointer and a double make 16 bytes.
    const std::string wrong = call(*k, {&out, &value}, {{L"blockX", &four}});
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(wrong.rfind("Cuda error : ", 0), 0u);
    EXPECT_NE(report.find("kernel fill refused: parameter size 16 bytes"), std::string::npos) << report;
    // Succeeds without options because blockX stayed at 4, even though the launch that set it was
    // refused. With 2048 still in place it would fail again.
    ASSERT_EQ(call(*k, {&out, &value, &n}), "");
    EXPECT_EQ(read(out)[3], 1.0);
}

TEST_F(KernelTest, ModulesAreLoadedOncePerFileName)
{
    // The call counter also includes earlier loads, so the test compares differences from this
    // value.
    const int loads = simdevice::test::callCount("cuModuleLoad");
    std::unique_ptr<KernelCuda> fill = load("fill");
    std::unique_ptr<KernelCuda> echo = load("echo_args");
    std::unique_ptr<KernelCuda> fillAgain = load("fill");
    EXPECT_EQ(simdevice::test::callCount("cuModuleLoad"), loads + 1);
    // Two loads of one name give separate kernel values that point to the same record.
    EXPECT_EQ(fill->getKernel(), fillAgain->getKernel());
    EXPECT_NE(fill->getKernel(), echo->getKernel());
    EXPECT_EQ(getCudaContext()->moduleMap.size(), 1u);

    // The same file by another name is another module.
    const std::string absolute = ZELVAN_TEST_USER_MODULE;
    // Splits the path at its last slash, so the file can be opened by its bare name from its own
    // directory. The + 1 in the later substr skips the slash itself.
    const std::string directory = absolute.substr(0, absolute.find_last_of('/'));
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(directory.c_str()), 0);
    std::unique_ptr<KernelCuda> relative = load("fill", {1, 1, 1, 1}, absolute.substr(directory.size() + 1));
    // The working directory belongs to the whole process, so it is put back straight after the
    // load and before the checks.
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_EQ(simdevice::test::callCount("cuModuleLoad"), loads + 2);
    EXPECT_NE(relative->getKernel(), fill->getKernel());

    // A missing kernel is not recorded; the module stays.
    try {
        load("no_such_kernel");
        ADD_FAILURE() << "no error";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 500);
    }
    EXPECT_EQ(getCudaContext()->moduleMap.size(), 2u);
    // The module entry must already exist, as it does from the first load: operator[] on a missing
    // key would insert an empty entry, which is then dereferenced.
    EXPECT_EQ(getCudaContext()->moduleMap[absolute]->functionMap.count("no_such_kernel"), 0u);
}

TEST_F(KernelTest, AFailedLoadIsTriedAgain)
{
    const std::string later = ::testing::TempDir() + "module_made_later.so";
    // Removes a file left by an earlier run, which would let the first load succeed.
    std::remove(later.c_str());
    try {
        load("fill", {1, 1, 1, 1}, later);
        ADD_FAILURE() << "no error";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), 301);
        EXPECT_STREQ(e.what(), "Cuda error : the file specified was not found.\n");
    }
    // The failed load must leave no record. If the failure were remembered under this name, the
    // second attempt would not look at the file again.
    EXPECT_TRUE(getCudaContext()->moduleMap.empty());
    {
        // The inner block closes both streams, so the copy is completely written before it is
        // loaded.
        std::ifstream from(ZELVAN_TEST_USER_MODULE, std::ios::binary);
        std::ofstream to(later, std::ios::binary);
        to << from.rdbuf();
    }
    EXPECT_NE(load("fill", {1, 1, 1, 1}, later), nullptr);
    std::remove(later.c_str());
}

TEST_F(KernelTest, TheModeMustBeCudaExactly)
{
    std::string file = ZELVAN_TEST_USER_MODULE;
    std::string name = "fill";
    int geometry[4] = {1, 1, 1, 1};
    // A different case, the other back end and a trailing space: the comparison ignores none of
    // these.
    for (const char* mode : {"cuda", "OpenCL", "Cuda "}) {
        std::string m = mode;
        char* pair[2] = {&file[0], &m[0]};
        try {
            // delete covers the case where a mode is wrongly accepted and a kernel comes back. The
            // refusal arrives as a std::string, unlike the GpuError thrown when a file or kernel
            // is missing.
            delete gpuLoadFunction(pair, geometry, &name[0]);
            ADD_FAILURE() << mode;
        } catch (const std::string& text) {
            EXPECT_EQ(text, "fill: Wrong mode to load this kernel: Cuda mode expected.\n");
        }
    }
    // No module was recorded for a refused mode, although the file and kernel names were valid.
    EXPECT_TRUE(getCudaContext()->moduleMap.empty());
}

TEST_F(KernelTest, AKernelOfAReleasedContextIsNotLaunched)
{
    std::unique_ptr<KernelCuda> k = load("fill");
    PointerCuda old(1, 4, false);
    // Both k and old now belong to a closed context, and both are destroyed at the end of the test
    // while the second one is open.
    ASSERT_EQ(gpuExit(), 0);
    ASSERT_EQ(gpuInit(0, 0), 0);
    types::Double value(1.0);
    types::Int32 n(4);
    // The argument list is too short for this kernel, yet the message is about the context, so
    // that check comes before the device can judge the parameters.
    EXPECT_EQ(call(*k, {&value}), "Kernel of a released GPU context.\n");
    // Nor is a GPU matrix of the released context passed to a new kernel.
    std::unique_ptr<KernelCuda> fresh = load("fill", {1, 4, 1, 1});
    // The kernel is valid here and only the matrix is stale. It is the first argument, and the
    // offset must still be 0 after its refusal.
    EXPECT_EQ(call(*fresh, {&old, &value, &n}), "GPU matrix of a released GPU context.\n");
    EXPECT_EQ(fresh->getKernel()->argOffset, 0);
}

// A context dropped without release(), as at the end of a process with the
// GPU still open, frees its module records (the leak checker of the
// sanitizer build sees them otherwise).
TEST_F(KernelTest, AContextDroppedWithoutReleaseFreesItsModuleRecords)
{
    // A context object of its own, separate from the one gpuInit opened, so that it can be
    // destroyed without calling release().
    auto context = std::make_unique<Context<ModeDefinition<0>>>();
    context->initDevices(0);
    context->createContext(*context->deviceList[0]);
    ASSERT_NE(loadModule(*context, ZELVAN_TEST_USER_MODULE)->getFunction("fill"), nullptr);
    EXPECT_EQ(context->moduleMap.size(), 1u);
    // The handle is saved because the object that holds it is about to go. Destroying it
    // afterwards must succeed, which shows that dropping the object freed its records but left the
    // driver context open.
    const CUcontext cu = context->cuContext;
    context.reset();
    EXPECT_EQ(cuCtxDestroy(cu), CUDA_SUCCESS);
}

}  // namespace
