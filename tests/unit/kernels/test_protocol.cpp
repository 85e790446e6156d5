// The call protocol shared by every function: empty launches, failing steps,
// temporaries released, errors left pending by earlier calls.
#include "kernel_fixture.h"

#include <functional>
#include <string>

namespace {

using ProtocolTest = KernelTest;

// Pairs a call with the name shown by SCOPED_TRACE. The lambdas stored in run capture the test's
// locals by reference, so a Call must not outlive the test body that built it.
struct Call {
    const char* name;
    std::function<cudaError_t()> run;
};

TEST_F(ProtocolTest, ZeroElementsIsAnInvalidConfiguration)
{
    DeviceArray<double> r(4, 1.0), s(4, 1.0), t(4, 0.0);
    DeviceArray<double2> z(4, cx(1, 1)), w(4, cx(1, 1)), v(4, cx(0, 0));
    double host[4] = {0, 0, 0, 0};
    double2 zhost = cx(0, 0);
    int error = 0;
    // The empty sizes come in different forms: a zero count, zero rows, zero columns, or both
    // zero. The element count is zero in each, and the expected answer is the same code whether or
    // not the function needs temporaries of its own.
    const Call calls[] = {
        {"initCudaMatrix", [&] { return initCudaMatrix(1, 0, t.get()); }},
        {"createcucomplex", [&] { return createcucomplex(r.get(), s.get(), 0, 4, v.get()); }},
        {"rewritecucomplex", [&] { return rewritecucomplex(r.get(), 4, 0, v.get()); }},
        {"writecucomplex", [&] { return writecucomplex(host, host, 0, 0, v.get()); }},
        {"readcucomplex", [&] { return readcucomplex(host, host, 0, 3, z.get()); }},
        {"cudaDotMult", [&] { return cudaDotMult(0, r.get(), s.get(), t.get()); }},
        {"cudaZDotMult", [&] { return cudaZDotMult(0, z.get(), w.get(), v.get()); }},
        {"cudaZDDotMult", [&] { return cudaZDDotMult(0, z.get(), r.get(), v.get()); }},
        {"cudaMaxElementwise", [&] { return cudaMaxElementwise(r.get(), s.get(), t.get(), 0, 4); }},
        {"cudaZMinElementwise", [&] { return cudaZMinElementwise(z.get(), w.get(), v.get(), 4, 0); }},
        {"cudaZDMaxElementwise", [&] { return cudaZDMaxElementwise(z.get(), r.get(), v.get(), 0, 0); }},
        {"cudaTranspose", [&] { return cudaTranspose(r.get(), t.get(), 0, 4); }},
        {"cudaZTranspose", [&] { return cudaZTranspose(z.get(), v.get(), 4, 0); }},
        {"cudaKronecker", [&] { return cudaKronecker(r.get(), 0, 2, false, s.get(), 2, 2, false, t.get()); }},
        {"cudaDsum", [&] { return cudaDsum(0, r.get(), host); }},
        {"cudaZsum", [&] { return cudaZsum(0, z.get(), &zhost); }},
        {"cudaIdmax", [&] { return cudaIdmax(0, r.get(), host); }},
        {"cudaIdmin", [&] { return cudaIdmin(0, r.get(), host); }},
        {"cudaExtract", [&] { return cudaExtract(r.get(), 4, t.get(), s.get(), 0, &error); }},
        {"cudaZExtract", [&] { return cudaZExtract(z.get(), 4, v.get(), s.get(), 0, &error); }},
        {"cudaZInsert", [&] { return cudaZInsert(v.get(), 4, z.get(), s.get(), 0, 1, &error); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.run(), cudaErrorInvalidConfiguration);
        // The six are r, s, t, z, w and v above. A seventh would be a temporary that a refused
        // call did not release.
        EXPECT_EQ(liveCount(), 6u);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // a code, not a pending error, is what is handed back
    }
    // Several of the calls share t, host and zhost as outputs, so checking them once after the
    // loop covers those calls together.
    EXPECT_EQ(t.read(), std::vector<double>(4, 0.0));
    EXPECT_EQ(host[0], 0.0);
    EXPECT_EQ(zhost, cx(0, 0));
}

// One fault to inject: the nth call, counted from 1, of an API function or of a kernel by its
// name, and the code that it returns. The status is a plain int and is cast to cudaError_t where
// it is compared.
struct FaultCase {
    const char* entryPoint;
    int nthCall;
    int status;
};

// Runs call with one injected fault; the code comes back, the call's
// temporaries are gone and the caller's input is as it was.
template <class Check>
void expectFailures(const char* name, const FaultCase* begin, const FaultCase* end,
                    const std::function<cudaError_t()>& call, Check checkUntouched)
{
    for (const FaultCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(testing::Message() << name << ": " << c->entryPoint << " #" << c->nthCall);
        // Taken before the call so that the arrays held by the test itself do not count as leaks.
        const std::size_t before = simdevice::test::liveAllocations().size();
        simdevice::test::injectFault(c->entryPoint, c->nthCall, c->status);
        // This also proves that the faulty call was reached: if the function made fewer than
        // nthCall such calls, it would run through and return cudaSuccess.
        EXPECT_EQ(call(), static_cast<cudaError_t>(c->status));
        // Faults are cleared before checkUntouched runs, because that callback may read device
        // memory back and should not meet a fault that is still armed.
        simdevice::test::clearFaults();
        cudaGetLastError();  // a failed synchronisation stays pending; the next case starts clean
        EXPECT_EQ(simdevice::test::liveAllocations().size(), before);
        checkUntouched();
    }
}

TEST_F(ProtocolTest, ReductionFailuresInEveryPass)
{
    const int n = 5000;  // two passes: 5 blocks, then 1
    std::vector<double> values(n);
    for (int i = 0; i < n; ++i)
        values[i] = i % 17;
    DeviceArray<double> d(values);
    // The inputs lie between 0 and 16, so neither their maximum nor their sum can be -1.
    double result = -1;
    // Rows follow the steps of a reduction: first pass, second pass, then the copy of the result
    // to the host. The sum below picks rows 4 and 5 (second allocation, second launch) by index,
    // so a row inserted above them would change what it tests.
    const FaultCase faults[] = {
        {"cudaGetDeviceProperties", 1, cudaErrorInvalidDevice},
        {"cudaMalloc", 1, cudaErrorMemoryAllocation},
        {"cudaLaunch", 1, cudaErrorLaunchFailure},
        {"cudaThreadSynchronize", 1, cudaErrorLaunchFailure},
        {"cudaMalloc", 2, cudaErrorMemoryAllocation},
        {"cudaLaunch", 2, cudaErrorLaunchOutOfResources},
        {"idmax_kernel", 2, cudaErrorLaunchFailure},
        {"cudaThreadSynchronize", 2, cudaErrorLaunchTimeout},
        {"cudaMemcpy", 1, cudaErrorInvalidValue},
    };
    // The result may be written only once the last step has succeeded; even a failed final copy
    // must leave the -1 in place.
    const auto untouched = [&] {
        EXPECT_EQ(d.read(), values);
        EXPECT_EQ(result, -1);
    };
    expectFailures("cudaIdmax", std::begin(faults), std::end(faults),
                   [&] { return cudaIdmax(n, d.get(), &result); }, untouched);
    // The same fault in the second pass of the sum.
    expectFailures("cudaDsum", faults + 4, faults + 6, [&] { return cudaDsum(n, d.get(), &result); }, untouched);
    // A run without faults after all the failures shows that nothing lingers from them. The
    // maximum of i % 17 is 16.
    ASSERT_EQ(cudaIdmax(n, d.get(), &result), cudaSuccess);
    EXPECT_EQ(result, 16);
}

TEST_F(ProtocolTest, PackingFailuresReleaseTheTemporaries)
{
    const std::vector<double> re{1, 2, 3, 4}, im{5, 6, 7, 8};
    // (9, 9) matches no pair that re and im can form, so a single written element would show.
    DeviceArray<double2> out(4, cx(9, 9));
    // The synchronisation row has to stay last: the two calls below split the table at its end,
    // since only that fault is allowed to leave the output written.
    const FaultCase writeFaults[] = {
        {"cudaMalloc", 1, cudaErrorMemoryAllocation}, {"cudaMalloc", 2, cudaErrorMemoryAllocation},
        {"cudaMemcpy", 1, cudaErrorInvalidValue},     {"cudaMemcpy", 2, cudaErrorInvalidValue},
        {"cudaLaunch", 1, cudaErrorLaunchFailure},    {"cudaThreadSynchronize", 1, cudaErrorLaunchFailure},
    };
    const auto write = [&] { return writecucomplex(re.data(), im.data(), 2, 2, out.get()); };
    // Before the launch the output is untouched; a failed synchronisation may
    // leave it written.
    expectFailures("writecucomplex", std::begin(writeFaults), std::end(writeFaults) - 1, write,
                   [&] { EXPECT_EQ(out.read(), std::vector<double2>(4, cx(9, 9))); });
    expectFailures("writecucomplex", std::end(writeFaults) - 1, std::end(writeFaults), write, [] {});

    // Only hostIm is checked afterwards. When the second copy fails, the first may already have
    // filled hostRe.
    std::vector<double> hostRe(4, 0), hostIm(4, 0);
    const FaultCase readFaults[] = {
        {"cudaMalloc", 2, cudaErrorMemoryAllocation},
        {"cudaLaunch", 1, cudaErrorLaunchFailure},
        {"cudaMemcpy", 2, cudaErrorInvalidValue},
    };
    expectFailures("readcucomplex", std::begin(readFaults), std::end(readFaults),
                   [&] { return readcucomplex(hostRe.data(), hostIm.data(), 2, 2, out.get()); },
                   [&] { EXPECT_EQ(hostIm, std::vector<double>(4, 0)); });
}

TEST_F(ProtocolTest, IncreasingTestFailuresLeaveTheResultAlone)
{
    DeviceArray<double> d(std::vector<double>{1, 2, 3});
    // 7 is neither of the two answers, 0 and 1, so any write to the result is visible.
    int result = 7;
    // Two copies are made in a successful run, and a failure of either must be returned. The
    // second comes late, after the kernel has run, and must still leave the caller's result alone.
    const FaultCase faults[] = {
        {"cudaMalloc", 1, cudaErrorMemoryAllocation},
        {"cudaMemcpy", 1, cudaErrorInvalidValue},
        {"cudaLaunch", 1, cudaErrorLaunchFailure},
        {"cudaThreadSynchronize", 1, cudaErrorLaunchFailure},
        {"cudaMemcpy", 2, cudaErrorInvalidValue},
    };
    expectFailures("cudaStrictIncreasing", std::begin(faults), std::end(faults),
                   [&] { return cudaStrictIncreasing(d.get(), 3, &result); }, [&] { EXPECT_EQ(result, 7); });
}

TEST_F(ProtocolTest, FlagFailuresLeaveTheErrorOutputCleared)
{
    DeviceArray<double> input(std::vector<double>{10, 20, 30}), output(2, 0.0);
    // There are only three input elements, so position 4 is out of range.
    DeviceArray<double> positions(std::vector<double>{1, 4});  // would set the flag
    // Starts nonzero so that the 0 expected after a failure shows that cudaExtract itself cleared
    // it.
    int error = 5;
    const FaultCase faults[] = {
        {"initErrExtract", 1, cudaErrorLaunchFailure},
        {"extract_kernel", 1, cudaErrorLaunchFailure},
        {"cudaMemcpyFromSymbol", 1, cudaErrorInvalidSymbol},
        {"cudaThreadSynchronize", 1, cudaErrorLaunchFailure},
    };
    expectFailures("cudaExtract", std::begin(faults), std::end(faults),
                   [&] { return cudaExtract(input.get(), 3, output.get(), positions.get(), 2, &error); },
                   [&] {
                       EXPECT_EQ(error, 0);
                       // Back to 5 for the next fault; otherwise the 0 left by this case would
                       // satisfy the next check without any clearing.
                       error = 5;
                   });
}

TEST_F(ProtocolTest, LaunchAndSynchronisationFailuresAreReturned)
{
    DeviceArray<double> a(4, 2.0), b(4, 3.0), out(4, 0.0);
    const FaultCase faults[] = {
        {"cudaConfigureCall", 1, cudaErrorInvalidConfiguration},
        {"cudaSetupArgument", 3, cudaErrorInvalidValue},
        {"cudaLaunch", 1, cudaErrorLaunchFailure},
        {"cudaThreadSynchronize", 1, cudaErrorLaunchTimeout},
    };
    // The check is empty because a failed synchronisation may leave the product in the output.
    expectFailures("cudaDotMult", std::begin(faults), std::end(faults),
                   [&] { return cudaDotMult(4, a.get(), b.get(), out.get()); }, [] {});
    // The count runs over all four cases. The configuration and argument faults stop before the
    // launch; the launch fault itself counts as one call and the synchronisation fault follows a
    // second one.
    EXPECT_EQ(simdevice::test::callCount("cudaLaunch"), 2);  // a failed configuration or push launches nothing
}

// Leaves an error pending in the runtime, as a failed unrelated call would.
cudaError_t leaveStaleError()
{
    double host = 0;
    // Address 16 is no device allocation, so the copy fails and the runtime keeps the error until
    // something fetches it.
    const cudaError_t code =
        cudaMemcpy(&host, reinterpret_cast<const void*>(16), sizeof(double), cudaMemcpyDeviceToHost);
    // EXPECT rather than ASSERT, since a fatal assertion returns void and cannot stand in a
    // function that returns a value.
    EXPECT_NE(code, cudaSuccess);
    return code;
}

TEST_F(ProtocolTest, StaleErrorIsClearedExceptByTheIncreasingTest)
{
    DeviceArray<double> a(std::vector<double>{1, 2, 3}), out(3, 0.0);
    double sum = 0;
    const Call calls[] = {
        {"cudaDotMult", [&] { return cudaDotMult(3, a.get(), a.get(), out.get()); }},
        {"cudaDsum", [&] { return cudaDsum(3, a.get(), &sum); }},
        {"initCudaMatrix", [&] { return initCudaMatrix(1, 3, out.get()); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        // Renewed before each call, because the call under test uses up the pending error.
        leaveStaleError();
        EXPECT_EQ(call.run(), cudaSuccess);
    }
    EXPECT_EQ(sum, 6);

    const cudaError_t stale = leaveStaleError();
    int result = 7;
    // This function hands back the stale code as if it were its own and does not touch the result.
    // The error is consumed by that, so the same call succeeds when repeated below.
    EXPECT_EQ(cudaStrictIncreasing(a.get(), 3, &result), stale);
    EXPECT_EQ(result, 7);
    // Only a and out remain, so the early return has released the temporaries as well.
    EXPECT_EQ(liveCount(), 2u);
    EXPECT_EQ(cudaStrictIncreasing(a.get(), 3, &result), cudaSuccess);
    EXPECT_EQ(result, 1);
}

}  // namespace
