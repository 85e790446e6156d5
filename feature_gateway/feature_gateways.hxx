// The gateways of module libgpu_c and its entry.
#ifndef ZELVAN_FEATURE_GATEWAY_FEATURE_GATEWAYS_HXX
#define ZELVAN_FEATURE_GATEWAY_FEATURE_GATEWAYS_HXX

// Registers gpuWithCuda or gpuWithOpenCL by name; always returns 1.
extern "C" __attribute__((visibility("default"))) int libgpu_c(const wchar_t* name);

int orvane_gpuWithCuda(char* fname, void* pvApiCtx);
int orvane_gpuWithOpenCL(char* fname, void* pvApiCtx);

#endif
