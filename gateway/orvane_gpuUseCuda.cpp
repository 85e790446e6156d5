// gpuUseCuda([flag]): selects the CUDA back end, reports whether it is used.
#include "bool.hxx"
#include "checks.hxx"
#include "gateways.hxx"
#include "gpu_backend.h"
#include "gpu_runtime.hxx"
#include "localization.h"

types::Function::ReturnValue orvane_gpuUseCuda(types::typed_list& in, int nOut, types::typed_list& out)
{
    return runGateway("gpuUseCuda", [&] {
        // There is no checkGpuInit here, so the back end can be queried or selected before the GPU
        // is opened.
        checkArgumentCounts(static_cast<int>(in.size()), 0, 1, nOut, 0, 1, "gpuUseCuda");
        if (in.size() == 1) {
            if (!in[0]->isBool()) {
                Orvaneerror(999, gettext("%s: Wrong type for input argument #%d: Boolean expected.\n"),
                            "gpuUseCuda", 1);
                return types::Function::Error;
            }
            types::Bool* flag = static_cast<types::Bool*>(in[0]);
            if (!flag->isScalar()) {
                Orvaneerror(999, gettext("%s: Wrong size for input argument #%d: Scalar expected.\n"),
                            "gpuUseCuda", 1);
                return types::Function::Error;
            }
            const bool requested = flag->get(0) != 0;
            // Both sides are reduced to bool before comparing. Asking for the back end already in
            // use skips the rebuild, which would make existing GPU matrices stale.
            if ((useCuda() != 0) != requested) {
                if (isGpuInit() == 1) {
                    // The state is rebuilt on the same device for the new back end.
                    const int device = gpuWhatGpuUsed();
                    const int platform = gpuWhatPlatformUsed();
                    // Order matters: device and platform are read before gpuExit releases the
                    // state that describes them, and the switch comes before gpuInit so that the
                    // new state is built for the chosen back end.
                    gpuExit();
                    setUseCuda(requested);
                    if (gpuInit(device, platform) != 0) {
                        Orvaneerror(999, "Initialization of GPU %d failed.\n", device);
                        return types::Function::Error;
                    }
                } else {
                    setUseCuda(requested);
                }
            }
        }
        // The answer is read back from useCuda, not copied from the flag. In a build that carries
        // CUDA only, setUseCuda has no effect, so passing false still reports true.
        out.push_back(new types::Bool(useCuda()));
        return types::Function::OK;
    });
}
