/*
 * Checks how checkGpuStatus turns a status number and a library kind into either a return of 0 or
 * a thrown GpuError. The helpers fallback, runtimeText and listed build StatusCase rows, the
 * instantiated suites feed them to the one StatusCheck body, and that body picks its expectations
 * from the row's outcome. The kind selects the message table: 0 for Cuda, 1 for Cublas, 2 for
 * cufft, and other values give an error of their own. Two plain tests at the end cover copying a
 * GpuError and catching it through its base class. The cases need no configured device and do not
 * depend on one another.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "GpuError.hxx"
#include "checkGpuStatus.hxx"
#include "device_api.h"

namespace {

// ThrowsRuntimeText differs from Throws in where the expected message comes from: the body asks
// cudaGetErrorString for it instead of reading it from the row.
enum Outcome { Returns, Throws, ThrowsRuntimeText };

// One row of the table. The id is what getId must return; it equals the status for statuses with a
// text of their own and is 999 for the fallbacks, so it has to be stored separately.
struct StatusCase {
    int status;
    int kind;
    Outcome outcome;
    int id;
    std::string message;  // for Throws
};

// GoogleTest finds this by argument-dependent lookup and prints a failing row through it, so it
// must stay in the same namespace as StatusCase.
std::ostream& operator<<(std::ostream& out, const StatusCase& c)
{
    return out << "status " << c.status << " kind " << c.kind;
}

// Expected texts for statuses without an entry. The first three depend on the kind; notGpu is for
// a kind outside 0 to 2, whatever the status.
const std::string notCuda = "Not Cuda Error.\n";
const std::string notCublas = "Not Cublas Error.\n";
const std::string notCufft = "Not cufft Error.\n";
const std::string notGpu = "Not GPU Error.\n";

// Row for a status that its library's table does not know. The original number is lost:
// fallback(15, 1) expects id 999 and the Cublas text, not id 15.
StatusCase fallback(int status, int kind)
{
    // A kind other than 0 or 1 ends up with the cufft text, so pass 0 to 2 here. Rows for unknown
    // kinds are written out as StatusCase with notGpu.
    const std::string& message = kind == 0 ? notCuda : kind == 1 ? notCublas : notCufft;
    return {status, kind, Throws, 999, message};
}

// The kind is fixed at 0 because the runtime's error strings cover Cuda statuses alone. Here the
// id stays the status, unlike in fallback, and the empty message is not read.
StatusCase runtimeText(int status)
{
    return {status, 0, ThrowsRuntimeText, status, ""};
}

// The expected id is the status itself, and the message must match in full, prefix and final
// newline included.
StatusCase listed(int status, int kind, const std::string& message)
{
    return {status, kind, Throws, status, message};
}

class StatusCheck : public ::testing::TestWithParam<StatusCase> {
};

TEST_P(StatusCheck, ReturnsOrThrowsTheTableEntry)
{
    const StatusCase& c = GetParam();
    // Success rows leave here, since the code below treats a normal return as a failure.
    if (c.outcome == Returns) {
        EXPECT_EQ(checkGpuStatus(c.status, c.kind), 0);
        return;
    }
    try {
        checkGpuStatus(c.status, c.kind);
        // FAIL records the failure and returns from the test body, so a call that does not throw
        // cannot pass unnoticed.
        FAIL() << "no GpuError";
    } catch (const GpuError& e) {
        EXPECT_EQ(e.getId(), c.id);
        if (c.outcome == ThrowsRuntimeText) {
            // Asking the runtime keeps its wording out of the table, so these rows check the
            // prefix, the newline and the id around whatever text it gives.
            const std::string text = cudaGetErrorString(static_cast<cudaError_t>(c.status));
            // With an empty text the comparison below could pass on the bare prefix and newline.
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(std::string(e.what()), "Cuda error : " + text + "\n");
        } else {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Number 2 shows why the kind matters: kind 0 and kind 2 give different allocation messages, and
// kind 1 has no entry and falls back. Status 999 with kind 0 is a listed entry that shares its id
// with the fallback, so the message alone tells them apart. The smallest int is written as
// -2147483647 - 1 because 2147483648 does not fit an int before the minus is applied.
INSTANTIATE_TEST_SUITE_P(EdgeCases, StatusCheck,
                         ::testing::Values(StatusCase{0, 0, Returns, 0, ""}, StatusCase{0, 1, Returns, 0, ""},
                                           StatusCase{0, 2, Returns, 0, ""},
                                           // an unknown kind wins over everything, status 0 included
                                           StatusCase{0, 3, Throws, 999, notGpu}, StatusCase{1, 5, Throws, 999, notGpu},
                                           StatusCase{2, -1, Throws, 999, notGpu},
                                           // one number, three libraries
                                           listed(2, 0,
                                                  "Cuda error : The API call failed because it was unable to allocate "
                                                  "enough memory to perform the requested operation.\n"),
                                           listed(2, 2, "Cufft error : CUFFT failed to allocate GPU memory.\n"),
                                           fallback(2, 1), runtimeText(11), fallback(50, 0), fallback(-1, 0),
                                           fallback(-1, 1), fallback(-1, 2), fallback(-2147483647 - 1, 0),
                                           runtimeText(10000),
                                           listed(999, 0, "Cuda error : unknown internal error has occurred.\n"),
                                           // no blank after the colon
                                           listed(3, 1, "Cublas error :resource allocation failed.\n"),
                                           fallback(15, 1), fallback(10, 2), fallback(999, 1), fallback(999, 2)));

// Bounds of the runtime-only statuses that go through cudaGetErrorString.
INSTANTIATE_TEST_SUITE_P(RuntimeRange, StatusCheck,
                         ::testing::Values(listed(4, 0, "Cuda error : CUDA driver is in the process of shutting down.\n"),
                                           runtimeText(5), runtimeText(30), runtimeText(49), fallback(50, 0),
                                           fallback(126, 0), runtimeText(127), fallback(128, 0), fallback(9999, 0),
                                           runtimeText(10000), fallback(10001, 0)));

// Driver statuses the table leaves out.
INSTANTIATE_TEST_SUITE_P(UnlistedDriverStatuses, StatusCheck,
                         ::testing::Values(fallback(203, 0), fallback(204, 0), fallback(215, 0), fallback(302, 0),
                                           fallback(700, 0), fallback(704, 0), fallback(718, 0), fallback(720, 0)));

// Full Cuda texts, one row per status. Statuses 2, 4 and 999 also appear in suites above; that is
// allowed because each instantiation has its own prefix, which must stay unique for StatusCheck.
INSTANTIATE_TEST_SUITE_P(
    CudaTable, StatusCheck,
    ::testing::Values(
        listed(1, 0,
               "Cuda error : One or more of the parameters passed to the API call is not within an acceptable range "
               "of values.\n"),
        listed(2, 0,
               "Cuda error : The API call failed because it was unable to allocate enough memory to perform the "
               "requested operation.\n"),
        listed(3, 0, "Cuda error : CUDA driver has not been initialized with cuInit() or that initialization has failed.\n"),
        listed(4, 0, "Cuda error : CUDA driver is in the process of shutting down.\n"),
        listed(100, 0, "Cuda error : no CUDA-capable devices were detected by the installed CUDA driver.\n"),
        listed(101, 0, "Cuda error : the device ordinal supplied by the user does not correspond to a valid CUDA device.\n"),
        listed(200, 0, "Cuda error : the device kernel image is invalid. This can also indicate an invalid CUDA module.\n"),
        listed(201, 0, "Cuda error : there is no context bound to the current thread.\n"),
        listed(202, 0, "Cuda error : the context being supplied as a parameter to the API call was already the active context.\n"),
        listed(205, 0, "Cuda error : map or register operation has failed.\n"),
        listed(206, 0, "Cuda error : unmap or unregister operation has failed.\n"),
        listed(207, 0, "Cuda error : specified array is currently mapped and thus cannot be destroyed.\n"),
        listed(208, 0, "Cuda error : resource is already mapped.\n"),
        listed(209, 0, "Cuda error : there is no kernel image available that is suitable for the device.\n"),
        listed(210, 0, "Cuda error : resource has already been acquired.\n"),
        listed(211, 0, "Cuda error : resource is not mapped.\n"),
        listed(212, 0, "Cuda error : mapped resource is not available for access as an array.\n"),
        listed(213, 0, "Cuda error : mapped resource is not available for access as a pointer.\n"),
        listed(214, 0, "Cuda error : uncorrectable ECC error was detected during execution.\n"),
        listed(300, 0, "Cuda error : the device kernel source is invalid.\n"),
        listed(301, 0, "Cuda error : the file specified was not found.\n"),
        listed(303, 0, "Cuda error : initialization of a shared object failed.\n"),
        listed(304, 0, "Cuda error : OS call failed.\n"),
        listed(400, 0,
               "Cuda error : resource handle passed to the API call was not valid. Resource handles are opaque types "
               "like ::CUstream and ::CUevent.\n"),
        listed(500, 0,
               "Cuda error : named symbol was not found. Examples of symbols are global/constant variable names, "
               "texture names, and surface names.\n"),
        listed(600, 0, "Cuda error : asynchronous operations issued previously have not completed yet.\n"),
        listed(701, 0, "Cuda error : launch did not occur because it did not have appropriate resources.\n"),
        listed(702, 0, "Cuda error : the device kernel took too long to execute.\n"),
        listed(703, 0, "Cuda error : kernel launch that uses an incompatible texturing mode.\n"),
        listed(719, 0, "Cuda error : An exception occurred on the device while executing a kernel.\n"),
        listed(999, 0, "Cuda error : unknown internal error has occurred.\n")));

// The numbering is separate from the Cuda one: status 11 has its own text here but goes through
// the runtime's error string with kind 0. Gaps such as 2 and 15 are covered by fallback rows in
// EdgeCases.
INSTANTIATE_TEST_SUITE_P(
    CublasTable, StatusCheck,
    ::testing::Values(
        listed(1, 1, "Cublas error : CUBLAS library not initialized.\n"),
        listed(3, 1, "Cublas error :resource allocation failed.\n"),
        listed(7, 1, "Cublas error : unsupported numerical value was passed to function.\n"),
        listed(8, 1, "Cublas error : function requires an architectural feature absent from the architecture of the device.\n"),
        listed(11, 1, "Cublas error : access to GPU memory space failed.\n"),
        listed(13, 1, "Cublas error : GPU program failed to execute.\n"),
        listed(14, 1, "Cublas error : an internal CUBLAS operation failed.\n")));

// Statuses 1 to 9 are listed without a gap. EdgeCases covers both sides of the range: 0 returns,
// while -1 and 10 fall back.
INSTANTIATE_TEST_SUITE_P(
    CufftTable, StatusCheck,
    ::testing::Values(listed(1, 2, "Cufft error : CUFFT is passed an invalid plan handle.\n"),
                      listed(2, 2, "Cufft error : CUFFT failed to allocate GPU memory.\n"),
                      listed(3, 2, "Cufft error : The user requests an unsupported type.\n"),
                      listed(4, 2, "Cufft error : The user specifies a bad memory pointer.\n"),
                      listed(5, 2, "Cufft error : Used for all internal driver errors.\n"),
                      listed(6, 2, "Cufft error : CUFFT failed to execute an FFT on the GPU.\n"),
                      listed(7, 2, "Cufft error : The CUFFT library failed to initialize.\n"),
                      listed(8, 2, "Cufft error : The user specifies an unsupported FFT size.\n"),
                      listed(9, 2, "Cufft error : Input or output does not satisfy texture alignment requirements.\n")));

// A GpuError must own its text. If a copy kept a pointer into the source's buffer, what() would
// read freed memory after the reset.
TEST(GpuErrorValue, CopiesOutliveTheirSource)
{
    auto source = std::make_unique<GpuError>("Cuda error : resource is not mapped.\n", 211);
    const GpuError copy(*source);
    // Starts with another text and id, so the assignment has to replace both for the checks below
    // to hold.
    GpuError assigned("other\n", 1);
    assigned = *source;
    // Destroys the source before the copies are read; doing it later would leave the ownership of
    // the text untested.
    source.reset();
    EXPECT_STREQ(copy.what(), "Cuda error : resource is not mapped.\n");
    EXPECT_EQ(copy.getId(), 211);
    EXPECT_STREQ(assigned.what(), "Cuda error : resource is not mapped.\n");
    EXPECT_EQ(assigned.getId(), 211);
}

// The handler matches only if GpuError derives publicly from std::exception, and the text arrives
// only if what() is overridden, since the call goes through the base reference.
TEST(GpuErrorValue, CaughtAsStandardException)
{
    try {
        checkGpuStatus(301, 0);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Cuda error : the file specified was not found.\n");
    }
}

}  // namespace
