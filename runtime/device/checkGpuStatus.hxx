// Status check of the runtime: turns a nonzero CUDA, cuBLAS or cuFFT status
// into a thrown GpuError with the library's message.
#ifndef ZELVAN_RUNTIME_CHECK_GPU_STATUS_HXX
#define ZELVAN_RUNTIME_CHECK_GPU_STATUS_HXX

// Kinds of status.
enum GpuStatusKind { GPU_STATUS_CUDA = 0, GPU_STATUS_CUBLAS = 1, GPU_STATUS_CUFFT = 2 };

// Throws the GpuError of a nonzero status, or of an unknown kind.
[[noreturn]] void failGpuStatus(int status, int kind);

// Returns 0 for status 0 of a known kind; throws GpuError otherwise. Inline:
// an operation checks several statuses, nearly always 0.
inline int checkGpuStatus(int status, int kind)
{
    if (status == 0 && kind >= GPU_STATUS_CUDA && kind <= GPU_STATUS_CUFFT) {
        return 0;
    }
    failGpuStatus(status, kind);
}

#endif
