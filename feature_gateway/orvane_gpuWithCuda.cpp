// b = gpuWithCuda(): true when this build contains the CUDA back end.
#include "feature_gateways.hxx"
#include "feature_result.hxx"
#include "gpu_backend.h"

int orvane_gpuWithCuda(char*, void* pvApiCtx)
{
    return returnFeature(pvApiCtx, with_cuda);
}
