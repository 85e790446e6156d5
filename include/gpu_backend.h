/* Backend switch: which GPU back ends this build carries and which one is
 * selected. This build carries CUDA only, so the answers are constant. */
#ifndef ZELVAN_GPU_BACKEND_H
#define ZELVAN_GPU_BACKEND_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1: CUDA is the selected back end. */
int useCuda(void);
/* Selects CUDA (nonzero) or the other back end (0); has no effect here. */
int setUseCuda(int flag);
/* 1: CUDA support is compiled in. */
int with_cuda(void);
/* 0: OpenCL support is not compiled in. */
int with_opencl(void);

#ifdef __cplusplus
}
#endif

#endif
