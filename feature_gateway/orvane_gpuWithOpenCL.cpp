// b = gpuWithOpenCL(): true when this build contains the OpenCL back end.
#include "feature_gateways.hxx"
#include "feature_result.hxx"
#include "gpu_backend.h"

int orvane_gpuWithOpenCL(char*, void* pvApiCtx)
{
    return returnFeature(pvApiCtx, with_opencl);
}
