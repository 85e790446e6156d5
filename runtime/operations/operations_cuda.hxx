// CUDA implementations of the arithmetic and reduction operations, internal
// to the runtime (the indexing code calls some of them directly). Same
// contracts as the exported operations in gpu_runtime.hxx.
#ifndef ZELVAN_RUNTIME_OPERATIONS_CUDA_HXX
#define ZELVAN_RUNTIME_OPERATIONS_CUDA_HXX

#include <complex>
#include <vector>

class GpuPointer;

GpuPointer* gpuAddCuda(GpuPointer* a, GpuPointer* b);
GpuPointer* gpuSubtractCuda(GpuPointer* a, GpuPointer* b);
GpuPointer* gpuMultCuda(GpuPointer* a, GpuPointer* b);
GpuPointer* gpuDotMultCuda(GpuPointer* a, GpuPointer* b);
GpuPointer* gpuKroneckerCuda(GpuPointer* a, GpuPointer* b);
GpuPointer* gpuTransposeCuda(GpuPointer* a);

double gpuSumCuda(GpuPointer* a);
double gpuMaxCuda(GpuPointer* a);
double gpuMinCuda(GpuPointer* a);
double gpuNormCuda(GpuPointer* a);
std::complex<double> gpuComplexSumCuda(GpuPointer* a);
std::complex<double> gpuComplexMaxCuda(GpuPointer* a);
std::complex<double> gpuComplexMinCuda(GpuPointer* a);
void gpuElemMaxCuda(GpuPointer* a, GpuPointer* b, GpuPointer* c);
void gpuElemMinCuda(GpuPointer* a, GpuPointer* b, GpuPointer* c);
GpuPointer* gpuSplin2dCuda(GpuPointer* x, GpuPointer* y, GpuPointer* z, int type);

void gpuInterpCuda(std::vector<GpuPointer*> in, int nx, std::vector<GpuPointer*> out, int np, int mode);
void gpuInterp2dCuda(std::vector<GpuPointer*> in, int nx, int ny, std::vector<GpuPointer*> out, int np, int mode);

GpuPointer* gpuFFTCuda(GpuPointer* a, int direction, int* extents, int count, int* embed);

#endif
