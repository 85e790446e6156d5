/* cuFFT interface of the simulated device: the subset the toolbox uses,
 * double-complex transforms of rank 1 to 3 computed by FFTW. Transforms are
 * unnormalised; CUFFT_FORWARD is -1 and CUFFT_INVERSE +1. */
#ifndef ZELVAN_SIMDEVICE_CUFFT_H
#define ZELVAN_SIMDEVICE_CUFFT_H

#include "simdevice/vector_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CUFFT_SUCCESS = 0,
    CUFFT_INVALID_PLAN = 1,
    CUFFT_ALLOC_FAILED = 2,
    CUFFT_INVALID_TYPE = 3,
    CUFFT_INVALID_VALUE = 4,
    CUFFT_INTERNAL_ERROR = 5,
    CUFFT_EXEC_FAILED = 6,
    CUFFT_SETUP_FAILED = 7,
    CUFFT_INVALID_SIZE = 8,
    CUFFT_UNALIGNED_DATA = 9
} cufftResult;

typedef enum {
    CUFFT_Z2Z = 0x69
} cufftType;

typedef int cufftHandle;
typedef cuDoubleComplex cufftDoubleComplex;

#define CUFFT_FORWARD (-1)
#define CUFFT_INVERSE 1

/* A plan of batch transforms of extents n[0] x ... x n[rank-1], the first
 * varying slowest. With inembed or onembed null both layouts are contiguous
 * and the strides and distances are ignored; otherwise element (x, y, z) of
 * transform b lies at b * dist + ((x * embed[1] + y) * embed[2] + z) * stride.
 * Statuses: INVALID_SIZE for a rank outside 1..3, an extent or batch below 1
 * or a layout too large to address; INVALID_VALUE for a null plan or extent
 * pointer or a stride, distance or embedding below what a layout needs;
 * INVALID_TYPE for any type but CUFFT_Z2Z. */
cufftResult cufftPlanMany(cufftHandle* plan, int rank, int* n, int* inembed, int istride, int idist, int* onembed,
                          int ostride, int odist, cufftType type, int batch);
/* In place when idata == odata. INVALID_PLAN for an unknown plan,
 * INVALID_VALUE for a direction other than -1 or +1 or a range of either
 * array that does not lie inside one live allocation (nothing is read). */
cufftResult cufftExecZ2Z(cufftHandle plan, cufftDoubleComplex* idata, cufftDoubleComplex* odata, int direction);
/* INVALID_PLAN for an unknown plan. */
cufftResult cufftDestroy(cufftHandle plan);

#ifdef __cplusplus
}
#endif

#endif
