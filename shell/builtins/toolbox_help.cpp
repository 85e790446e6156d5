#include "builtins/toolbox_help.hxx"

namespace zelvan {

const std::vector<std::pair<const char*, const char*>>& toolboxHelp() {
    static const std::vector<std::pair<const char*, const char*>> table = {
        {"gpuInit", "gpuInit([device [, platform]]): opens the GPU state on a device"},
        {"gpuExit", "gpuExit(): clears GPU variables and closes the GPU state"},
        {"gpuDoubleCapability", "gpuDoubleCapability(): true when the device computes in double precision"},
        {"gpuDeviceInfo", "gpuDeviceInfo(): report of the devices"},
        {"gpuDeviceMemInfo", "gpuDeviceMemInfo(): free and total device memory"},
        {"gpuPtrInfo", "gpuPtrInfo(a): report of a GPU matrix"},
        {"isGpuPointer", "isGpuPointer(a): true for a GPU matrix"},
        {"gpuUsed", "[d, p, name] = gpuUsed(): the device and platform in use"},
        {"gpuUseCuda", "gpuUseCuda([flag]): selects the CUDA back end"},
        {"gpuAlloc", "gpuAlloc(m, n): uninitialised GPU matrix"},
        {"gpuOnes", "gpuOnes(m, n): GPU matrix of ones"},
        {"gpuClone", "gpuClone(a): copy of a GPU matrix"},
        {"gpuMatrix", "gpuMatrix(a, m, n): GPU matrix reshaped"},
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
        {"gpuInterp", "gpuInterp(x, y, xp [, mode]): 1-D interpolation"},
        {"gpuInterp2d", "gpuInterp2d(xp, yp, x, y, c [, mode]): bicubic interpolation"},
        {"gpuSplin2d", "gpuSplin2d(x, y, z [, type]): bicubic spline coefficients"},
        {"gpuMin", "gpuMin(a): smallest element"},
        {"gpuMax", "gpuMax(a): largest element"},
        {"gpuNorm", "gpuNorm(a): Euclidean norm"},
        {"gpuTranspose", "gpuTranspose(a): transpose"},
        {"gpuWithCuda", "gpuWithCuda(): true when the CUDA back end is built in"},
        {"gpuWithOpenCL", "gpuWithOpenCL(): true when the OpenCL back end is built in"},
    };
    return table;
}

}  // namespace zelvan
