#include "gpu_backend.h"

// CUDA is the only back end compiled in: selection requests change nothing.

extern "C" int useCuda(void)
{
    return 1;
}

extern "C" int setUseCuda(int /*flag*/)
{
    return 1;
}

extern "C" int with_cuda(void)
{
    return 1;
}

extern "C" int with_opencl(void)
{
    return 0;
}
