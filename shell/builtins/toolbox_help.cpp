#include "builtins/toolbox_help.hxx"

namespace zelvan {

// Every function of the two toolbox modules: its calling forms, then what it
// does, on one line.
const std::vector<std::pair<const char*, const char*>>& toolboxHelp() {
    static const std::vector<std::pair<const char*, const char*>> table = {
        {"gpuInit", "gpuInit(), d = gpuInit(device), [d, p] = gpuInit(device, platform): opens the GPU state on a device (0 by default)"},
        {"gpuExit", "gpuExit(): clears the GPU variables and closes the GPU state"},
        {"gpuUsed", "d = gpuUsed(), [d, p] = gpuUsed(), [d, p, name] = gpuUsed(): the device, platform and device name in use"},
        {"gpuUseCuda", "b = gpuUseCuda(), b = gpuUseCuda(flag): selects the CUDA back end (the only one built)"},
        {"gpuDeviceInfo", "gpuDeviceInfo(): prints the report of the devices"},
        {"gpuDeviceMemInfo", "m = gpuDeviceMemInfo(): free memory of the device in use, in bytes"},
        {"gpuDoubleCapability", "c = gpuDoubleCapability(): 1 when the device in use computes in double precision, else 0"},
        {"gpuSetData", "g = gpuSetData(a): GPU copy of a host matrix"},
        {"gpuGetData", "a = gpuGetData(g): host copy of a GPU matrix"},
        {"gpuAlloc", "g = gpuAlloc(rows, cols): real GPU matrix, contents undefined"},
        {"gpuOnes", "g = gpuOnes(a), g = gpuOnes(d1, d2, ...): real GPU matrix of ones, of a's size or of these dimensions"},
        {"gpuClone", "c = gpuClone(g): copy of a GPU matrix"},
        {"gpuMatrix", "c = gpuMatrix(a, [rows, cols]), c = gpuMatrix(a, rows, cols): reshaped copy (-1 for the extent that fits)"},
        {"gpuSize", "s = gpuSize(g), [r, c, ...] = gpuSize(g): dimensions of a GPU matrix"},
        {"gpuPtrInfo", "s = gpuPtrInfo(g): the back end of a GPU matrix (\"Cuda Pointer\")"},
        {"isGpuPointer", "b = isGpuPointer(x): true for a GPU matrix"},
        {"gpuComplex", "c = gpuComplex(re, im): complex GPU matrix re + i*im"},
        {"gpuAdd", "c = gpuAdd(a, b): sum a + b"},
        {"gpuSubtract", "c = gpuSubtract(a, b): difference a - b"},
        {"gpuMult", "c = gpuMult(a, b): matrix product a * b"},
        {"gpuDotMult", "c = gpuDotMult(a, b): element-wise product a .* b"},
        {"gpuKronecker", "c = gpuKronecker(a, b): Kronecker product"},
        {"gpuTranspose", "c = gpuTranspose(a): conjugate transpose a' (the transpose of a real a)"},
        {"gpuSum", "s = gpuSum(a): sum of all elements, on the host"},
        {"gpuMin", "m = gpuMin(a), c = gpuMin(a, b): smallest element (complex: by |re| + |im|), or GPU matrix of element-wise minima of a and b (same size)"},
        {"gpuMax", "m = gpuMax(a), c = gpuMax(a, b): largest element (complex: by |re| + |im|), or GPU matrix of element-wise maxima of a and b (same size)"},
        {"gpuNorm", "n = gpuNorm(a): Euclidean norm of all elements"},
        {"gpuFFT", "y = gpuFFT(a [, direction [, extents]]): Fourier transform over the dimensions of a (1 to 3), or over the sizes in extents (up to 3, laid over a's elements in column order); direction -1 forward (default), 1 inverse (normalised)"},
        {"gpuInterp", "[yp, yp1, yp2, yp3] = gpuInterp(xp, x, y, d [, mode]): cubic interpolation at xp from knots x, values y and slopes d, with the first three derivatives; mode outside the knots \"C0\" (default), \"by_zero\", \"natural\", \"periodic\", \"by_nan\" or \"linear\""},
        {"gpuInterp2d", "[zp, dzdx, dzdy, d2zdx2, d2zdxy, d2zdy2] = gpuInterp2d(xp, yp, x, y, c [, mode]): bicubic interpolation from gpuSplin2d coefficients, with derivatives; mode outside the grid \"C0\" (default), \"by_zero\", \"natural\", \"periodic\" or \"by_nan\""},
        {"gpuSplin2d", "c = gpuSplin2d(x, y, z [, type]): bicubic spline coefficients of the grid z(i, j) at (x(i), y(j)); type \"not_a_knot\" (default), \"natural\", \"periodic\", \"monotone\", \"fast\" or \"fast_periodic\""},
        {"gpuBuild", "m = gpuBuild(file [, options]), [m, log] = gpuBuild(...): compiles a user CUDA source into a module [module file; \"Cuda\"]; log is the compiler's output (\"\" when the module was reused)"},
        {"gpuLoadFunction", "k = gpuLoadFunction(m, name, blockY, blockX, gridY, gridX): loads a kernel of a module; call it as k(args..., gridX = n, blockX = n)"},
        {"gpuWithCuda", "b = gpuWithCuda(): true when the CUDA back end is built in"},
        {"gpuWithOpenCL", "b = gpuWithOpenCL(): true when the OpenCL back end is built in"},
    };
    return table;
}

}  // namespace zelvan
