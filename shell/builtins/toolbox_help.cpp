#include "builtins/toolbox_help.hxx"

namespace zelvan {

const std::vector<std::pair<const char*, const char*>>& toolboxHelp() {
    static const std::vector<std::pair<const char*, const char*>> table = {
        {"gpuInit", "gpuInit([device [, platform]]): opens the GPU state on a device"},
        {"gpuExit", "gpuExit(): clears GPU variables and closes the GPU state"},
        {"gpuDoubleCapability", "gpuDoubleCapability(): 1 when the device in use computes in double precision, else 0"},
        {"gpuDeviceInfo", "gpuDeviceInfo(): report of the devices"},
        {"gpuDeviceMemInfo", "gpuDeviceMemInfo(): free memory of the device in use, in bytes"},
        {"gpuPtrInfo", "gpuPtrInfo(a): the back end of a GPU matrix (\"Cuda Pointer\")"},
        {"isGpuPointer", "isGpuPointer(a): true for a GPU matrix"},
        {"gpuUsed", "[d, p, name] = gpuUsed(): the device and platform in use"},
        {"gpuUseCuda", "gpuUseCuda([flag]): selects the CUDA back end"},
        {"gpuAlloc", "gpuAlloc(m, n): uninitialised GPU matrix"},
        {"gpuOnes", "gpuOnes(d1, d2, ...) or gpuOnes(a): GPU matrix of ones"},
        {"gpuClone", "gpuClone(a): copy of a GPU matrix"},
        {"gpuMatrix", "gpuMatrix(a, m, n) or gpuMatrix(a, [m, n]): reshaped copy (-1 for the size that fits)"},
        {"gpuSize", "gpuSize(a): dimensions of a GPU matrix"},
        {"gpuGetData", "gpuGetData(a): host copy of a GPU matrix"},
        {"gpuSetData", "gpuSetData(x): GPU copy of a host matrix"},
        {"gpuComplex", "gpuComplex(re, im): complex GPU matrix"},
        {"gpuBuild", "gpuBuild(file [, options]): compiles a user CUDA source"},
        {"gpuLoadFunction", "gpuLoadFunction(module, name): loads a user kernel"},
        {"gpuMult", "gpuMult(a, b): matrix product"},
        {"gpuDotMult", "gpuDotMult(a, b): element-wise product"},
        {"gpuKronecker", "gpuKronecker(a, b): Kronecker product"},
        {"gpuAdd", "gpuAdd(a, b): sum"},
        {"gpuSum", "gpuSum(a): sum of the elements"},
        {"gpuSubtract", "gpuSubtract(a, b): difference"},
        {"gpuFFT", "gpuFFT(a [, sign [, dims]]): Fourier transform in 1 to 3 dimensions"},
        {"gpuInterp", "[yp, yp1, yp2, yp3] = gpuInterp(xp, x, y, d [, mode]): cubic Hermite interpolation with derivatives"},
        {"gpuInterp2d", "[zp, dzdx, dzdy, ...] = gpuInterp2d(xp, yp, x, y, c [, mode]): bicubic interpolation, gradient, Hessian"},
        {"gpuSplin2d", "gpuSplin2d(x, y, z [, type]): bicubic spline coefficients"},
        {"gpuMin", "gpuMin(a) or gpuMin(a, b): smallest element, or element-wise minimum"},
        {"gpuMax", "gpuMax(a) or gpuMax(a, b): largest element, or element-wise maximum"},
        {"gpuNorm", "gpuNorm(a): Euclidean norm"},
        {"gpuTranspose", "gpuTranspose(a): transpose"},
        {"gpuWithCuda", "gpuWithCuda(): true when the CUDA back end is built in"},
        {"gpuWithOpenCL", "gpuWithOpenCL(): true when the OpenCL back end is built in"},
    };
    return table;
}

}  // namespace zelvan
