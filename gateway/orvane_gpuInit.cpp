// gpuInit([device [, platform]]): opens the GPU state on a device.
#include <climits>

#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "localization.h"

namespace {

// Reads a scalar integral double argument; reports and returns false otherwise.
bool readInteger(types::InternalType* value, int position, int& result)
{
    // Each failed test reports its own error and returns false with result untouched, so the
    // caller has only to return Error.
    if (!value->isDouble()) {
        Orvaneerror(999, gettext("%s: Wrong type for input argument #%d: Scalar expected.\n"),
                    "gpuInit", position);
        return false;
    }
    types::Double* number = static_cast<types::Double*>(value);
    if (!number->isScalar()) {
        Orvaneerror(999, gettext("%s: Wrong size for input argument #%d: Scalar expected.\n"),
                    "gpuInit", position);
        return false;
    }
    // The range test comes first because converting an out-of-range double to int is undefined.
    // The round trip then refuses fractions: 2.5 becomes 2, which differs from 2.5, while 3.0
    // passes.
    const double x = number->get(0);
    // NaN fails the range test.
    if (!(x >= INT_MIN && x <= INT_MAX) || x != static_cast<double>(static_cast<int>(x))) {
        Orvaneerror(999,
                    gettext("%s: Wrong type for input argument #%d: An integer value expected.\n"),
                    "gpuInit", position);
        return false;
    }
    result = static_cast<int>(x);
    return true;
}

}  // namespace

// Reads the optional device and platform numbers, both 0 by default, and opens the GPU state
// unless that very pair is already open. A newly opened device must compute in double precision or
// it is closed again. The outputs are read back from the runtime rather than copied from the
// arguments.
types::Function::ReturnValue orvane_gpuInit(types::typed_list& in, int nOut, types::typed_list& out)
{
    return runGateway("gpuInit", [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 0, 2, nOut, 0, 2, "gpuInit");
        int device = 0;
        int platform = 0;
        // The platform is tested before the device.
        if (in.size() == 2 && !readInteger(in[1], 2, platform)) {
            return types::Function::Error;
        }
        if (!in.empty() && !readInteger(in[0], 1, device)) {
            return types::Function::Error;
        }

        // The device and platform in use are queried only when a state is open, thanks to the
        // short circuit. Asking again for the same pair keeps the current state.
        const bool same = isGpuInit() == 1 && gpuWhatGpuUsed() == device &&
                          gpuWhatPlatformUsed() == platform;
        if (!same) {
            // Another device or platform is in use: its state is closed before the new one is
            // opened, so a failure below does not bring the former device back.
            if (isGpuInit() == 1) {
                gpuExit();
            }
            if (gpuInit(device, platform) != 0) {
                Orvaneerror(999, "%s: Initialization of Device %d failed.\n", "gpuInit", device);
                return types::Function::Error;
            }
            if (gpuDoubleCapability() == 0) {
                // The state was opened successfully just above, so it has to be closed before
                // reporting the refusal.
                gpuExit();
                Orvaneerror(999, "%s: Device %d not support double precision.\n", "gpuInit",
                            device);
                return types::Function::Error;
            }
        }

        out.push_back(new types::Double(gpuWhatGpuUsed()));
        if (nOut == 2) {
            out.push_back(new types::Double(gpuWhatPlatformUsed()));
        }
        return types::Function::OK;
    });
}
