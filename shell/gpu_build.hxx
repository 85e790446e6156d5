// %_gpuBuild: compiles a user's CUDA source into a module file that
// gpuLoadFunction loads.
//
// Simulated device: the host C++ compiler builds a shared object from the
// source, the device's kernel header and a table of every extern "C"
// __global__ function of the source. Kernels with __syncthreads() are first
// rewritten block-structured where their shape allows (kernel_split/), so
// that their threads run as loops instead of on fibers; when the rewritten
// unit does not compile, the source is built as it is, so the compiler's
// messages are always about the user's own code. CUDA build: nvcc writes PTX.
//
// Modules go to a per-user cache directory ($XDG_CACHE_HOME/zelvan/kernels,
// else ~/.cache/zelvan/kernels), made 0700; the file name holds a hash of the
// source text, the options and the compiler, so an unchanged source is not
// built again. The compiler is started with an argument vector, never
// through a shell.
#ifndef ZELVAN_SHELL_GPU_BUILD_HXX
#define ZELVAN_SHELL_GPU_BUILD_HXX

#include <string>
#include <vector>

namespace zelvan {

class Interpreter;

struct BuildSettings {
    bool cuda = false;          // nvcc to PTX instead of the simulated device's module
    std::string compiler;       // the host C++ compiler, or nvcc
    std::string kernelInclude;  // directory holding simdevice/device_kernel.h
    std::string libraryDir;     // directory of libzelvan_simdevice.so
    std::string architecture;   // CUDA: e.g. "75"
    std::string cacheDir;       // empty: the per-user default
    bool splitBarriers = true;  // simulated device: kernels with barriers made block-structured
};

// The settings this shell was configured with.
BuildSettings defaultBuildSettings();

struct BuildResult {
    std::string moduleFile;
    bool rebuilt = false;
    std::string log;  // the compiler's output
    std::vector<std::string> blockKernels;  // when rebuilt: the kernels made block-structured
};

// Thrown when the source cannot be read, has no kernel, or does not compile
// (what() then holds the compiler's messages).
struct BuildError {
    std::string message;
};

// Names of the extern "C" __global__ functions of a source, in order.
std::vector<std::string> kernelNames(const std::string& source);

// Splits an option string at blanks; quotes mean nothing (each piece is one
// argument of the compiler).
std::vector<std::string> splitOptions(const std::string& options);

BuildResult buildModule(const std::string& sourceFile, const std::string& options, const BuildSettings& settings);

// Registers %_gpuBuild(source [, options]) -> [module file; "Cuda"] (and the
// compiler's output as a second result).
void registerGpuBuild(Interpreter& interp);

}  // namespace zelvan

#endif
