// The runtime launch sequence: argument layout, hardware limits, unknown
// kernels, fault injection, the launch log and device variables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_launch_support.h"

using launch_support::launch;

namespace {

// Runs small registered kernels through the simulated runtime and judges the launch machinery by
// what they leave in host variables, whose addresses are passed straight in as kernel pointers.
// Arguments travel in one of two ways: launch() derives their layout from the kernel's signature,
// while launchPacked() sends a buffer whose offsets the test wrote by hand. The counting kernels
// turn a launch into a number of threads, so a refused launch shows as an unchanged counter. A
// failure also stays pending until cudaGetLastError() collects it, which is why many checks on a
// failing call are followed by a read of that error.
struct Unpacked {
    int flag;
    double real;
    int count;
    const int* pointer;
    int flag2;
    int count2;
};

// bool, double, int, pointer, bool, int, pointer: offsets 0, 8, 16, 24, 32, 36, 40.
__global__ void unpack_kernel(bool flag, double real, int count, const int* pointer, bool flag2, int count2,
                              Unpacked* out)
{
    *out = Unpacked{flag ? 1 : 0, real, count, pointer, flag2 ? 1 : 0, count2};
}
ZELVAN_REGISTER_KERNEL(launchtests, unpack_kernel);

// int, bool, bool, int, double, pointer: offsets 0, 4, 5, 8, 16, 24.
__global__ void unpack_tight_kernel(int count, bool flag, bool flag2, int count2, double real, Unpacked* out)
{
    *out = Unpacked{flag ? 1 : 0, real, count, nullptr, flag2 ? 1 : 0, count2};
}
ZELVAN_REGISTER_KERNEL(launchtests, unpack_tight_kernel);

// Leaves the number of threads that ran: 2 blocks of 3 threads add 6. The addition is atomic so
// that increments from threads running at the same time are not lost.
__global__ void count_kernel(int* counter)
{
    atomicAdd(counter, 1);
}
// The registered name is what the launch log reports and what injectFault() and callCount() take,
// so renaming the kernel means changing the strings in the tests below.
ZELVAN_REGISTER_KERNEL(launchtests, count_kernel);

// Does the same work as count_kernel under a second name, so that a log entry or a fault can be
// shown to belong to one kernel and not to whichever is launched.
__global__ void other_count_kernel(int* counter)
{
    atomicAdd(counter, 1);
}
ZELVAN_REGISTER_KERNEL(launchtests, other_count_kernel);

__device__ int errorFlag;
// Indexed by threadIdx.x in set_flag_kernel, so that kernel must be launched with at most 4
// threads along x.
__device__ double table[4];
ZELVAN_REGISTER_VARIABLE(launchtests, errorFlag);
ZELVAN_REGISTER_VARIABLE(launchtests, table);

// The threads all store the same value in errorFlag, so their order does not matter. Thread x
// fills its own table element: 0, 1.5, 3.0 and 4.5 for a block of four.
__global__ void set_flag_kernel(int value)
{
    errorFlag = value;
    table[threadIdx.x] = 1.5 * threadIdx.x;
}
ZELVAN_REGISTER_KERNEL(launchtests, set_flag_kernel);

__global__ void clear_flag_kernel()
{
    errorFlag = 0;
}
ZELVAN_REGISTER_KERNEL(launchtests, clear_flag_kernel);

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override { simdevice::test::reset(); }
    void TearDown() override { simdevice::test::reset(); }
};

// Grows the buffer only when the value would not fit, and never shrinks it. Bytes added by growth
// are zero, while bytes already there keep their content, so a buffer filled beforehand keeps its
// filling between the values. A double put at offset 8 of a 1-byte buffer makes it 16 bytes long.
template <class T>
void put(std::vector<unsigned char>& buffer, std::size_t offset, T value)
{
    buffer.resize(std::max(buffer.size(), offset + sizeof(T)));
    std::memcpy(buffer.data() + offset, &value, sizeof(T));
}

// Passes the whole buffer as one argument at offset 0, so the kernel finds its parameters purely
// by the offsets used in put(). The launch is one block of one thread, and the first step that
// fails decides the result.
cudaError_t launchPacked(const void* entry, const std::vector<unsigned char>& buffer)
{
    cudaError_t status = cudaConfigureCall(dim3(1), dim3(1), 0, 0);
    if (status == cudaSuccess)
        status = cudaSetupArgument(buffer.data(), buffer.size(), 0);
    return status == cudaSuccess ? cudaLaunch(entry) : status;
}

TEST_F(LaunchTest, ArgumentsAreReadAtOffsetsAlignedToTheirSize)
{
    const int target = 7;
    Unpacked out{};
    std::vector<unsigned char> buffer;
    put(buffer, 0, true);
    put(buffer, 8, -2.25);
    put(buffer, 16, 123456);
    put(buffer, 24, &target);
    put(buffer, 32, true);
    // The bool at 32 ends at 33, and the next multiple of 4 is 36. This int ends at 40, already a
    // multiple of 8, so the pointer follows without a gap.
    put(buffer, 36, -9);
    put(buffer, 40, &out);
    ASSERT_EQ(cudaSuccess, launchPacked(reinterpret_cast<const void*>(&unpack_kernel), buffer));
    EXPECT_EQ(1, out.flag);
    EXPECT_EQ(-2.25, out.real);
    EXPECT_EQ(123456, out.count);
    EXPECT_EQ(&target, out.pointer);
    EXPECT_EQ(1, out.flag2);
    EXPECT_EQ(-9, out.count2);

    out = Unpacked{};
    // 32 bytes is the full layout, ending with the pointer at 24. The garbage remains at 6 to 7
    // and 12 to 15, so a value read too wide or from a neighbouring offset would pick up 0xA5
    // bytes.
    buffer.assign(32, 0xA5);  // padding holds garbage
    put(buffer, 0, 31);
    put(buffer, 4, false);
    put(buffer, 5, true);
    put(buffer, 8, 77);
    put(buffer, 16, 0.5);
    put(buffer, 24, &out);
    ASSERT_EQ(cudaSuccess, launchPacked(reinterpret_cast<const void*>(&unpack_tight_kernel), buffer));
    EXPECT_EQ(31, out.count);
    EXPECT_EQ(0, out.flag);
    EXPECT_EQ(1, out.flag2);
    EXPECT_EQ(77, out.count2);
    EXPECT_EQ(0.5, out.real);
}

struct LimitCase {
    // Becomes the suffix of the test's name, so it must be unique in the list and hold nothing but
    // letters, digits and underscores.
    const char* what;
    dim3 grid;
    dim3 block;
    std::size_t shared;
    cudaError_t expected;
};

// Replaces LaunchTest's SetUp with a device whose limits are tiny, so that a case can sit exactly
// on a limit or just past it with few threads. TearDown is still the inherited reset.
class LaunchLimitTest : public LaunchTest, public ::testing::WithParamInterface<LimitCase> {
protected:
    void SetUp() override
    {
        simdevice::test::DeviceSet set;
        // A reference into set, so the limits have to be written before set is handed to
        // configure().
        simdevice::test::DeviceSpec& d = set.devices[0];
        d.maxThreadsDim[0] = 8;
        d.maxThreadsDim[1] = 4;
        d.maxThreadsDim[2] = 2;
        // Well below 8 * 4 * 2 = 64, so a block can respect each side's limit and still be too
        // big: 4 x 4 x 2 is 32 threads.
        d.maxThreadsPerBlock = 16;
        d.maxGridSize[0] = 5;
        d.maxGridSize[1] = 3;
        d.maxGridSize[2] = 2;
        d.sharedMemPerBlock = 256;
        simdevice::test::configure(set);
    }
};

TEST_P(LaunchLimitTest, ConfigurationIsCheckedAgainstTheDevice)
{
    const LimitCase& c = GetParam();
    int counter = 0;
    EXPECT_EQ(c.expected, launch(count_kernel, c.grid, c.block, c.shared, &counter));
    // The first read returns the pending error and clears it, so the second must find success. For
    // accepted cases both reads give success.
    EXPECT_EQ(c.expected, cudaGetLastError());
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
    // For "largest" this is 30 blocks of 16 threads, 480 in total. A refused case can have a
    // product above zero too, such as 32 for "perBlock", yet its counter must stay 0.
    const unsigned threads = c.grid.x * c.grid.y * c.grid.z * c.block.x * c.block.y * c.block.z;
    EXPECT_EQ(c.expected == cudaSuccess ? static_cast<int>(threads) : 0, counter);
}

// "largest" reaches the grid limits, the block's x limit, 16 threads per block and 256 shared
// bytes; "deep" adds the block's y and z limits. The refused cases each have a zero side or exceed
// a limit, by one except in "perBlock", which keeps its sides legal and fails on the thread count
// alone.
INSTANTIATE_TEST_SUITE_P(
    Limits, LaunchLimitTest,
    ::testing::Values(LimitCase{"largest", dim3(5, 3, 2), dim3(8, 2, 1), 256, cudaSuccess},
                      LimitCase{"deep", dim3(1), dim3(2, 4, 2), 0, cudaSuccess},
                      LimitCase{"gridX0", dim3(0, 1, 1), dim3(1), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"gridY0", dim3(1, 0, 1), dim3(1), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"gridZ0", dim3(1, 1, 0), dim3(1), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"blockX0", dim3(1), dim3(0, 1, 1), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"blockY0", dim3(1), dim3(1, 0, 1), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"blockZ0", dim3(1), dim3(1, 1, 0), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"blockX", dim3(1), dim3(9, 1, 1), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"blockY", dim3(1), dim3(1, 5, 1), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"blockZ", dim3(1), dim3(1, 1, 3), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"perBlock", dim3(1), dim3(4, 4, 2), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"gridX", dim3(6, 1, 1), dim3(1), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"gridY", dim3(1, 4, 1), dim3(1), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"gridZ", dim3(1, 1, 3), dim3(1), 0, cudaErrorInvalidConfiguration},
                      LimitCase{"shared", dim3(1), dim3(1), 257, cudaErrorInvalidConfiguration}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.what); });

TEST_F(LaunchTest, SequenceErrorsAreReportedAndPending)
{
    int counter = 0;
    // An entry that is not a registered kernel.
    ASSERT_EQ(cudaSuccess, cudaConfigureCall(dim3(1), dim3(1), 0, 0));
    // The failed launch still uses up its configuration, which is why the next launch, with a
    // kernel that does exist, reports a missing one.
    EXPECT_EQ(cudaErrorInvalidDeviceFunction, cudaLaunch(&counter));
    EXPECT_EQ(cudaErrorInvalidDeviceFunction, cudaGetLastError());

    // A launch without a configuration, and arguments past the 4 KiB buffer.
    EXPECT_EQ(cudaErrorMissingConfiguration, cudaLaunch(reinterpret_cast<const void*>(&count_kernel)));
    EXPECT_EQ(cudaErrorMissingConfiguration, cudaGetLastError());
    ASSERT_EQ(cudaSuccess, cudaConfigureCall(dim3(1), dim3(1), 0, 0));
    // Four bytes from 4093 end at 4097, one past the 4096 available. The refusal leaves the
    // configuration pushed, and it becomes the outer one in the nested launches below.
    EXPECT_EQ(cudaErrorInvalidValue, cudaSetupArgument(&counter, sizeof(int), 4093));
    EXPECT_EQ(cudaErrorInvalidValue, cudaGetLastError());

    // Configurations nest: the inner launch takes the last one pushed.
    int* pointer = &counter;
    // Goes to the outer configuration, one block of one thread. The argument has to be kept while
    // the inner launch pushes and consumes its own.
    ASSERT_EQ(cudaSuccess, cudaSetupArgument(&pointer, sizeof pointer, 0));
    ASSERT_EQ(cudaSuccess, cudaConfigureCall(dim3(2), dim3(3), 0, 0));
    ASSERT_EQ(cudaSuccess, cudaSetupArgument(&pointer, sizeof pointer, 0));
    ASSERT_EQ(cudaSuccess, cudaLaunch(reinterpret_cast<const void*>(&count_kernel)));
    // The inner launch runs 2 blocks of 3 threads. The outer one then adds its single thread,
    // which makes 7.
    EXPECT_EQ(6, counter);
    ASSERT_EQ(cudaSuccess, cudaLaunch(reinterpret_cast<const void*>(&count_kernel)));
    EXPECT_EQ(7, counter);
}

// Launches find their kernel through a per-thread cache; registering and
// unregistering must be seen by the next launch all the same.
TEST_F(LaunchTest, RegistrationChangesReachTheNextLaunch)
{
    // Serves purely as a lookup key and is never called. The test registers count_kernel's thunk
    // under this address, so the key can be added and removed without touching the kernel's own
    // registration.
    static const char entry = 0;  // an address no kernel has
    const void* key = &entry;
    int counter = 0;
    int* pointer = &counter;
    // Returns the launch status for one block of two threads. The steps before it use EXPECT
    // because the ASSERT macros return without a value, which a lambda with a result cannot do.
    auto launchAt = [&] {
        EXPECT_EQ(cudaSuccess, cudaConfigureCall(dim3(1), dim3(2), 0, 0));
        EXPECT_EQ(cudaSuccess, cudaSetupArgument(&pointer, sizeof pointer, 0));
        return cudaLaunch(key);
    };
    // Starting with a miss matters: if the failed lookup were remembered, the launch after
    // registration would fail as well.
    EXPECT_EQ(cudaErrorInvalidDeviceFunction, launchAt());
    simdevice::registerKernel(key, "launchtests", "cached_count", simdevice::detail::thunkFor<&count_kernel>(),
                              simdevice::KernelMode::threads);
    EXPECT_EQ(cudaSuccess, launchAt());
    EXPECT_EQ(2, counter);
    // Now the key has been found once, so a cache entry that outlived the registration would run
    // the kernel again and raise the counter to 4.
    simdevice::unregisterKernel(key);
    EXPECT_EQ(cudaErrorInvalidDeviceFunction, launchAt());
    EXPECT_EQ(2, counter);
    // Collects the error left pending by the refused launches.
    cudaGetLastError();
}

TEST_F(LaunchTest, LogRecordsEveryAttempt)
{
    int counter = 0;
    simdevice::test::clearLaunchLog();
    ASSERT_EQ(cudaSuccess, launch(count_kernel, dim3(3, 2), dim3(4), 64, &counter));
    // 2048 threads in a block are more than the device takes. The kernel does not run, but the
    // attempt must still be logged with its name and the requested shape.
    ASSERT_EQ(cudaErrorInvalidConfiguration, launch(other_count_kernel, dim3(1), dim3(2048), 0, &counter));
    ASSERT_EQ(cudaSuccess, cudaConfigureCall(dim3(1), dim3(1), 0, 0));
    ASSERT_EQ(cudaErrorInvalidDeviceFunction, cudaLaunch(&counter));

    const std::vector<simdevice::test::LaunchRecord> log = simdevice::test::launchLog();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ("count_kernel", log[0].kernel);
    EXPECT_EQ(3u, log[0].grid.x);
    EXPECT_EQ(2u, log[0].grid.y);
    EXPECT_EQ(4u, log[0].block.x);
    EXPECT_EQ(64u, log[0].sharedBytes);
    EXPECT_EQ(cudaSuccess, log[0].status);
    EXPECT_EQ("other_count_kernel", log[1].kernel);
    EXPECT_EQ(2048u, log[1].block.x);
    EXPECT_EQ(cudaErrorInvalidConfiguration, log[1].status);
    EXPECT_EQ(cudaErrorInvalidDeviceFunction, log[2].status);

    simdevice::test::clearLaunchLog();
    EXPECT_TRUE(simdevice::test::launchLog().empty());
}

TEST_F(LaunchTest, LogKeepsTheNewestRecordsWhenFull)
{
    // Five more than the log holds, so attempts 1 to 5 drop out and the oldest record left is
    // number 6. Records from before the loop would be pushed out first, so the log needs no
    // clearing here.
    const unsigned attempts = 100005;
    int counter = 0;
    // The grid's x size numbers the attempts, which lets the test tell from a record which launch
    // it was.
    for (unsigned i = 1; i <= attempts; ++i)
        launch(count_kernel, dim3(i), dim3(1, 1, 0), 0, &counter);  // refused: empty block
    const std::vector<simdevice::test::LaunchRecord> log = simdevice::test::launchLog();
    ASSERT_EQ(100000u, log.size());
    EXPECT_EQ(6u, log.front().grid.x);
    EXPECT_EQ(attempts, log.back().grid.x);
    EXPECT_EQ(0, counter);
}

TEST_F(LaunchTest, InjectedFaultsFailTheChosenLaunch)
{
    int counter = 0;
    // The count starts at the moment of arming and the fault fires once: the next launch passes,
    // the second fails, the third passes again. The counter therefore ends at 2.
    simdevice::test::injectFault("cudaLaunch", 2, cudaErrorLaunchOutOfResources);
    EXPECT_EQ(cudaSuccess, launch(count_kernel, dim3(1), dim3(1), 0, &counter));
    EXPECT_EQ(cudaErrorLaunchOutOfResources, launch(count_kernel, dim3(1), dim3(1), 0, &counter));
    EXPECT_EQ(cudaErrorLaunchOutOfResources, cudaGetLastError());
    EXPECT_EQ(cudaSuccess, launch(count_kernel, dim3(1), dim3(1), 0, &counter));
    EXPECT_EQ(2, counter);

    // A fault on a kernel's name hits only that kernel.
    simdevice::test::injectFault("count_kernel", 1, cudaErrorLaunchFailure);
    // Runs normally although a fault is armed, and raises the counter to 3. The fault is still
    // waiting when count_kernel is launched next.
    EXPECT_EQ(cudaSuccess, launch(other_count_kernel, dim3(1), dim3(1), 0, &counter));
    EXPECT_EQ(cudaErrorLaunchFailure, launch(count_kernel, dim3(1), dim3(1), 0, &counter));
    EXPECT_EQ(cudaErrorLaunchFailure, cudaGetLastError());
    EXPECT_EQ(3, counter);
    // Three launches in the first part and two in the second. A call counts even when its fault
    // makes it fail.
    EXPECT_EQ(5, simdevice::test::callCount("cudaLaunch"));
    EXPECT_EQ(3, simdevice::test::callCount("count_kernel"));  // the refused launch never reached it

    // The launch that failed left no configuration behind.
    EXPECT_EQ(cudaErrorMissingConfiguration, cudaLaunch(reinterpret_cast<const void*>(&count_kernel)));
}

TEST_F(LaunchTest, DeviceVariablesAreReadBySymbol)
{
    ASSERT_EQ(cudaSuccess, launch(set_flag_kernel, dim3(1), dim3(4), 0, -1));
    int flag = 0;
    ASSERT_EQ(cudaSuccess, cudaMemcpyFromSymbol(&flag, errorFlag, sizeof flag));
    EXPECT_EQ(-1, flag);
    double tail[2] = {};
    // Skips two doubles and reads the other two: bytes 16 to 32 of a 32-byte variable, ending
    // exactly at its end.
    ASSERT_EQ(cudaSuccess, cudaMemcpyFromSymbol(tail, table, sizeof tail, 2 * sizeof(double)));
    EXPECT_EQ(3.0, tail[0]);
    EXPECT_EQ(4.5, tail[1]);

    // One element further on, the range would run from byte 24 to 40, past the 32 bytes of table.
    EXPECT_EQ(cudaErrorInvalidValue, cudaMemcpyFromSymbol(tail, table, sizeof tail, 3 * sizeof(double)));
    EXPECT_EQ(cudaErrorInvalidValue, cudaGetLastError());
    // An ordinary host variable, which the runtime has no registration for. The refused copy must
    // leave flag at the -1 read earlier.
    const int notRegistered = 0;
    EXPECT_EQ(cudaErrorInvalidSymbol, cudaMemcpyFromSymbol(&flag, notRegistered, sizeof flag));
    EXPECT_EQ(cudaErrorInvalidSymbol, cudaGetLastError());
    EXPECT_EQ(-1, flag);

    ASSERT_EQ(cudaSuccess, launch(clear_flag_kernel, dim3(1), dim3(1), 0));
    ASSERT_EQ(cudaSuccess, cudaMemcpyFromSymbol(&flag, errorFlag, sizeof flag));
    EXPECT_EQ(0, flag);

    // Armed for the very next call, which is otherwise the same as the copy that has just
    // succeeded.
    simdevice::test::injectFault("cudaMemcpyFromSymbol", 1, cudaErrorUnknown);
    EXPECT_EQ(cudaErrorUnknown, cudaMemcpyFromSymbol(&flag, errorFlag, sizeof flag));
    EXPECT_EQ(cudaErrorUnknown, cudaGetLastError());
}

}  // namespace
