// The gateways of module libzelvan and its entry.
#ifndef ZELVAN_GATEWAY_GATEWAYS_HXX
#define ZELVAN_GATEWAY_GATEWAYS_HXX

#include "function.hxx"

// Registers the gateway whose interpreter name is name; always returns 1.
extern "C" __attribute__((visibility("default"))) int libzelvan(const wchar_t* name);

// GPU state
types::Function::ReturnValue orvane_gpuInit(types::typed_list& in, int nOut, types::typed_list& out);
// The gateways share this signature because libzelvan's table stores them as GW_FUNC: in holds the
// arguments, nOut the number of outputs asked for, and results are appended to out. A new gateway
// needs a row in that table too, or its name registers nothing.
types::Function::ReturnValue orvane_gpuExit(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuUsed(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuUseCuda(types::typed_list& in, int nOut, types::typed_list& out);

// Device reports
types::Function::ReturnValue orvane_gpuDoubleCapability(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuDeviceInfo(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuDeviceMemInfo(types::typed_list& in, int nOut, types::typed_list& out);

// GPU matrices as values
types::Function::ReturnValue orvane_gpuPtrInfo(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_isGpuPointer(types::typed_list& in, int nOut, types::typed_list& out);
// Both extents must be one-element host doubles with integral values in the int range; a size such
// as 2.5 is reported as an error and not rounded.
types::Function::ReturnValue orvane_gpuAlloc(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuOnes(types::typed_list& in, int nOut, types::typed_list& out);
// Accepts only a GPU matrix: unlike gpuAdd, it refuses a host matrix instead of copying it to the
// device.
types::Function::ReturnValue orvane_gpuClone(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuMatrix(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuSize(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuGetData(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuSetData(types::typed_list& in, int nOut, types::typed_list& out);
// Both parts must be real. A one-element part with a 3 x 4 part gives 3 x 4, whereas 2 x 3 with 3
// x 2 is refused although both hold six elements. A part without elements is refused as well.
types::Function::ReturnValue orvane_gpuComplex(types::typed_list& in, int nOut, types::typed_list& out);

// User kernels
types::Function::ReturnValue orvane_gpuBuild(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuLoadFunction(types::typed_list& in, int nOut, types::typed_list& out);

// Arithmetic and reductions
types::Function::ReturnValue orvane_gpuMult(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuDotMult(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuKronecker(types::typed_list& in, int nOut, types::typed_list& out);
// Either operand may be a host matrix, which lives on the device as a temporary until the gateway
// returns. Sizes are tested before the addition: 2 x 3 with 1 x 1 passes, 2 x 3 with 3 x 2 does
// not.
types::Function::ReturnValue orvane_gpuAdd(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuSum(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuSubtract(types::typed_list& in, int nOut, types::typed_list& out);
// Shares extremumGateway with gpuMax. Two operands must have equal sizes, so a one-element operand
// is not spread as it is in gpuAdd.
types::Function::ReturnValue orvane_gpuMin(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuMax(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuNorm(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuTranspose(types::typed_list& in, int nOut, types::typed_list& out);

// FFT
types::Function::ReturnValue orvane_gpuFFT(types::typed_list& in, int nOut, types::typed_list& out);

// Interpolation and splines
types::Function::ReturnValue orvane_gpuInterp(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuInterp2d(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuSplin2d(types::typed_list& in, int nOut, types::typed_list& out);

#endif
