// User kernels: the loaded module and kernel records kept in the context, the
// kernel value GpuKernel / KernelCuda that the interpreter calls, and the
// exports gpuBuild and gpuLoadFunction.
//
// A kernel value returned by gpuLoadFunction belongs to the caller (the
// interpreter deletes it through the virtual destructor). Failures leave
// gpuLoadFunction as GpuError or as a message exception (a thrown
// std::string); invoke turns every failure into ast::InternalError.
#ifndef ZELVAN_GPU_KERNEL_HXX
#define ZELVAN_GPU_KERNEL_HXX

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "GpuPointer.hxx"
#include "gpu_device.hxx"
#include "user.hxx"

template <class Mode>
class Kernel;

// One kernel function of a loaded module and its argument marshalling. The
// record lives in its module's functionMap until the context goes; several
// kernel values may point to it.
template <>
class Kernel<ModeDefinition<0>> {
public:
    // Byte offset of the next argument in the parameter buffer; 0 when no
    // argument is pending.
    int argOffset = 0;
    CUfunction function = nullptr;

    // Each appends one argument at its aligned offset; throw GpuError.
    void pushPointer(void* address);
    void pushDouble(double value);
    void pushInt(int value);
    // Sets the parameter size and the block shape and starts the grid; the
    // argument offset is 0 afterwards. Does not wait for the kernel.
    void launch(int blockX, int blockY, int gridX, int gridY);
    void clear() { argOffset = 0; }
};

// One module file loaded into the context.
template <>
class Module<ModeDefinition<0>> {
public:
    using KernelType = Kernel<ModeDefinition<0>>;

    CUmodule cuModule = nullptr;
    bool loaded = false;
    std::string fileName;
    std::map<std::string, KernelType> functionMap;

    // The record of a kernel of this module, looked up once; throws GpuError
    // (nothing is recorded) when the module has no such kernel.
    KernelType* getFunction(const std::string& name);
};

// The module of a file name (compared byte for byte) in the context, loaded
// on first use; throws GpuError when the load fails (nothing is kept).
Module<ModeDefinition<0>>* loadModule(Context<ModeDefinition<0>>& context, const std::string& fileName);
// Frees the module records of a context that is going away.
void releaseModules(std::map<std::string, Module<ModeDefinition<0>>*>& moduleMap);

// The kernel value, abstract over the back end.
class GpuKernel : public types::UserType {
public:
    ~GpuKernel() override;
    GpuKernel* clone() override;  // null
    std::wstring getTypeStr() override;  // "DeviceKernel"
    std::wstring getShortTypeStr() override;  // "dk"
    virtual GpuPointer::GpuType getGpuType() = 0;

    int getBlockX() const { return blockX; }
    int getBlockY() const { return blockY; }
    int getGridX() const { return gridX; }
    int getGridY() const { return gridY; }
    const char* getName() const { return name.get(); }

protected:
    GpuKernel();
    GpuKernel(const GpuKernel& other);
    GpuKernel& operator=(const GpuKernel& other);
    void setName(const char* text);

    int blockX = 0;
    int blockY = 0;
    int gridX = 0;
    int gridY = 0;
    std::unique_ptr<char[]> name;
};

class KernelCuda : public GpuKernel {
public:
    using KernelType = Kernel<ModeDefinition<0>>;

    // geometry: blockY, blockX, gridY, gridX.
    KernelCuda(KernelType* kernel, const int* geometry, const char* name);
    KernelCuda(KernelType* kernel, int blockX, int blockY, int gridX, int gridY, const char* name);
    // A copy shares the kernel record and has no temporaries.
    KernelCuda(const KernelCuda& other);
    KernelCuda& operator=(const KernelCuda& other);
    ~KernelCuda() override;

    bool hasToString() override;  // true
    // "Cuda Kernel : name", the global and the local work size.
    bool toString(std::wostringstream& ostr) override;
    GpuKernel* clone() override;
    // Marshals the arguments, applies the named options and starts the
    // kernel; returns true and appends nothing. Failures: ast::InternalError.
    bool invoke(types::typed_list& in, types::optional_list& opt, int retCount, types::typed_list& out) override;
    bool hasInvokeOption() override;  // true
    GpuPointer::GpuType getGpuType() override;  // Cuda

    KernelType* getKernel() const { return kernel; }
    // Device copies of the host matrices of the last call.
    std::size_t temporaryCount() const { return temporaries.size(); }

private:
    void marshal(types::typed_list& in);
    void applyOptions(types::optional_list& opt);

    KernelType* kernel;
    std::vector<std::unique_ptr<GpuPointer>> temporaries;
    unsigned generation;  // GPU context the record belongs to
};

// The runtime builds nothing: always null (the gateway hands the request to
// the interpreter).
char* gpuBuild(char* fileName, const char* options);
// A new kernel value for kernel name of module pair[0] (pair[1] must be
// "Cuda"); geometry is blockY, blockX, gridY, gridX. Null when CUDA is not
// the selected back end.
GpuKernel* gpuLoadFunction(char** pair, int* geometry, char* name);

#endif
