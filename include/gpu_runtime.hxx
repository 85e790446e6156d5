// Exported functions of gpu_runtime.
//
// Failures leave as GpuError (GpuError.hxx) or, for the device report, as a
// message exception: a thrown std::string holding the complete text.
#ifndef ZELVAN_GPU_RUNTIME_HXX
#define ZELVAN_GPU_RUNTIME_HXX

#include <complex>
#include <string>
#include <vector>

#include "GpuError.hxx"
#include "gpu_device.hxx"

// Device and context: the one GPU state of the process.
extern "C" {
// 0 on success, 1 for an ordinal that names no device; throws GpuError.
int gpuInit(int device, int platform);
// Releases the GPU state; always 0, throws GpuError if the driver refuses.
int gpuExit(void);
// 1 when initialised (and makes the context current on this thread), else 0.
int isGpuInit(void);
}

int setGpuContext(int device, int platform);
int deleteGpuContext();
// Null when there is no context.
Context<ModeDefinition<0>>* getCudaContext();
// Copy of the queue stored at the last gpuInit; zero before the first one.
Queue<ModeDefinition<0>> getCudaQueue();
// These three require a current context.
std::string gpuWhatGpuName();
int gpuWhatGpuUsed();
int gpuWhatPlatformUsed();
// -1 not initialised, 1 double precision supported, 0 not.
int gpuDoubleCapability();

// Device reports.
// Prints a description of every CUDA device to the console; throws the
// message exception (std::string) when the device count cannot be read.
void gpuDeviceInfo();
// Free memory of the current device, in bytes.
double gpuDeviceMemInfo();

// GPU matrices (GpuPointer.hxx).
class GpuPointer;
// Number of the current GPU context, 0 when there is none: every context
// made by setGpuContext gets a new number. A GPU matrix allocated under
// another number lost its device memory with that context.
unsigned gpuContextGeneration();
// New complex matrix re + i*im, shaped like re; re and im are real and of the
// same shape. Null when CUDA is not the selected back end; throws GpuError.
GpuPointer* gpuRealImgToComplex(GpuPointer* re, GpuPointer* im);

// Arithmetic and reductions on GPU matrices (GpuPointer.hxx). The operands
// are only read. Each result is a new GPU matrix owned by the caller; null
// when CUDA is not the selected back end. Shapes are the caller's to check;
// an operand without elements next to a non-empty one is refused. Failures
// leave as GpuError.
class GpuPointer;
// a + b and a - b; a one-element operand is broadcast over the other.
GpuPointer* gpuAdd(GpuPointer* a, GpuPointer* b);
GpuPointer* gpuSubtract(GpuPointer* a, GpuPointer* b);
// Matrix product; a one-element operand scales the other.
GpuPointer* gpuMult(GpuPointer* a, GpuPointer* b);
// Element-wise product of operands of equal size.
GpuPointer* gpuDotMult(GpuPointer* a, GpuPointer* b);
GpuPointer* gpuKronecker(GpuPointer* a, GpuPointer* b);
// Transpose, conjugated for a complex matrix.
GpuPointer* gpuTranspose(GpuPointer* a);
// Real reductions of a real matrix; 0.0 for a complex one. gpuNorm is the
// Euclidean norm of all elements of either kind.
double gpuSum(GpuPointer* a);
double gpuMax(GpuPointer* a);
double gpuMin(GpuPointer* a);
double gpuNorm(GpuPointer* a);
// Complex reductions; a real matrix gives (real reduction, 0). The extrema
// are the elements of largest and smallest |re| + |im| (the first on a tie);
// (0, 0) for a matrix without elements.
std::complex<double> gpuComplexSum(GpuPointer* a);
std::complex<double> gpuComplexMax(GpuPointer* a);
std::complex<double> gpuComplexMin(GpuPointer* a);
// c = element-wise maximum / minimum of a and b (equal shapes); c was made
// by the caller with a's shape, complex when a or b is.
void gpuElemMax(GpuPointer* a, GpuPointer* b, GpuPointer* c);
void gpuElemMin(GpuPointer* a, GpuPointer* b, GpuPointer* c);

// Fourier transform of a, real or complex, over up to three dimensions: a new
// complex GPU matrix of a's dimensions (null when CUDA is not the selected
// back end). direction -1 forward, 1 inverse (divided by the number of
// transformed elements). extents: count transformed extents, first dimension
// first, or null for a's own dimensions; a non-null array is taken over and
// freed with delete[], on every path. embed is handed to cuFFT as both
// embeddings (null for contiguous data). A product of extents beyond a's
// element count is refused before any device work; a smaller one transforms
// the leading elements and leaves the rest of the result zero. Failures leave
// as GpuError.
GpuPointer* gpuFFT(GpuPointer* a, int direction, int* extents, int count, int* embed);
// Interpolation (GpuPointer.hxx, codes in interp_codes.h). The matrices of
// the lists are real, only read (inputs) or written in place (outputs, made
// by the caller with np elements each); nothing is allocated. The knots must
// be strictly increasing, else GpuError with id 999; np = 0 is refused by the
// launch (GpuError with the invalid-configuration code).
// in = [xp, x, y, d], out = [yp, yp1, yp2, yp3]: the cubic Hermite
// interpolant of knots x (nx), values y and slopes d, with three derivatives.
void gpuInterp(std::vector<GpuPointer*> in, int nx, std::vector<GpuPointer*> out, int np, int mode);
// in = [xp, yp, x, y, c]: the bicubic interpolant of grid x (nx), y (ny) with
// coefficients c (16 per cell); out = [zp], [zp, dzdx, dzdy] or those and
// [d2zdx2, d2zdxy, d2zdy2]; other list lengths are refused (GpuError, 999).
void gpuInterp2d(std::vector<GpuPointer*> in, int nx, int ny, std::vector<GpuPointer*> out, int np, int mode);
// True when the elements of a real matrix are strictly increasing (a NaN
// compares as in order); throws GpuError when the test fails to run.
bool isStrictIncreasing(GpuPointer* knots);
// Bicubic spline of the grid values z (x elements by y elements) on the grid
// vectors x and y: a new real 16*(nx-1)*(ny-1) x 1 GPU matrix owned by the
// caller, 16 coefficients per grid cell. Null when x or y is not strictly
// increasing (nothing is allocated then) or CUDA is not the selected back
// end. type: 1 not_a_knot, 2 natural, 4 periodic, 5 monotone, 6 fast,
// 7 fast_periodic. Failures leave as GpuError.
GpuPointer* gpuSplin2d(GpuPointer* x, GpuPointer* y, GpuPointer* z, int type);

#endif
