// Device objects of the runtime, templates on the back-end tag: the device
// records, the process-wide context and its command queue.
#ifndef ZELVAN_GPU_DEVICE_HXX
#define ZELVAN_GPU_DEVICE_HXX

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_api.h"

// Back-end tag: 0 is CUDA, the only mode this build instantiates.
template <int M>
struct ModeDefinition {
};

template <class Mode>
class Device;
template <class Mode>
class Context;
template <class Mode>
struct Queue;
template <class Mode>
class Module;
template <class Mode, class T>
class Matrix;

// One CUDA device as the driver describes it.
template <>
class Device<ModeDefinition<0>> {
public:
    CUdevice handle = 0;
    int computeMajor = 0;
    int computeMinor = 0;
    std::uint64_t totalMemory = 0;
    bool canMapHostMemory = false;
    bool gpuOverlap = false;
    std::string deviceName;
};

// The command queue of the CUDA back end: the context and its device. All work
// goes to the default stream of the current context, so nothing reads it.
template <>
struct Queue<ModeDefinition<0>> {
    CUcontext cuContext = nullptr;
    CUdevice device = 0;
};

// The GPU state of the process: every device, the loaded modules and the
// CUDA context created on the chosen device.
template <>
class Context<ModeDefinition<0>> {
public:
    using DeviceType = Device<ModeDefinition<0>>;
    using ModuleType = Module<ModeDefinition<0>>;
    using QueueType = Queue<ModeDefinition<0>>;
    using MatrixType = Matrix<ModeDefinition<0>, double>;

    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    // Frees the module records release() would (the process may end with the
    // GPU still open); the device side is left to the driver.
    ~Context();

    // Driver initialisation and device enumeration; throws GpuError.
    void initDevices(int platform);
    // Creates the CUDA context on one device of deviceList (current on the
    // calling thread afterwards); throws GpuError.
    void createContext(DeviceType& device);
    QueueType getQueue() const;
    // A device buffer of count doubles in the current CUDA context, filled from
    // hostData unless it is null; throws GpuError.
    std::shared_ptr<MatrixType> createMatrix(QueueType queue, int count, const double* hostData);
    // Drops the device records and module records and destroys the CUDA
    // context; throws GpuError when the driver refuses to destroy it.
    void release();

    DeviceType* currentDevice = nullptr;
    std::vector<std::unique_ptr<DeviceType>> deviceList;
    std::map<std::string, ModuleType*> moduleMap;
    int currentDeviceIndex = 0;
    int platformId = 0;
    CUcontext cuContext = nullptr;
};

#endif
