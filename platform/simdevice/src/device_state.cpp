// Device set in force, driver initialisation and the pending runtime error.
#include "device_state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device_set.h"
#include "driver_state.h"

namespace simdevice {
namespace {

// The mutex guards the plain fields, but once settled is true set and properties are read without
// it, so neither may change before settled is cleared. Both are replaced together, so index i
// names the same device in each; until the first load properties is empty.
struct SetState {
    std::mutex mutex;
    bool fromEnvironment = true;  // no explicit configure: read ZELVAN_SIM_DEVICES
    // Also true after a refused text, so queries do not parse it again. initialiseDriver and
    // installEnvironmentDeviceSet clear it to force a new read.
    bool loaded = false;
    std::string error;            // why the environment's description was refused
    test::DeviceSet set = builtinDeviceSet();
    // What cudaGetDeviceProperties answers for each device of set, made
    // whenever set is replaced: the kernel library asks on every call.
    std::vector<cudaDeviceProp> properties;
    std::atomic<bool> initialised{false};
    // The set needs no more loading: readers may skip the mutex. Cleared
    // under the mutex before the set is replaced.
    std::atomic<bool> settled{false};
};

SetState& setState()
{
    // Never destroyed: worker threads may still ask while the process exits.
    static SetState* state = new SetState;
    return *state;
}

// Starts at 1 while a new PendingError holds 0, so a thread's first access finds its record stale
// and stamps it.
std::atomic<unsigned long> generation{1};

void fillProperties(cudaDeviceProp* p, const simdevice::test::DeviceSpec& d)
{
    std::memset(p, 0, sizeof *p);
    // Copies at most size - 1 characters. The last byte is still 0 from the memset, so a long name
    // is cut but stays terminated.
    std::strncpy(p->name, d.name.c_str(), sizeof p->name - 1);
    p->totalGlobalMem = d.totalMemory;
    p->sharedMemPerBlock = d.sharedMemPerBlock;
    p->regsPerBlock = d.regsPerBlock;
    p->warpSize = d.warpSize;
    p->memPitch = d.memPitch;
    p->maxThreadsPerBlock = d.maxThreadsPerBlock;
    for (int i = 0; i < 3; ++i) {
        p->maxThreadsDim[i] = d.maxThreadsDim[i];
        p->maxGridSize[i] = d.maxGridSize[i];
    }
    p->clockRate = d.clockRate;
    p->totalConstMem = d.totalConstMem;
    p->major = d.major;
    p->minor = d.minor;
    p->textureAlignment = d.textureAlignment;
    p->deviceOverlap = d.gpuOverlap ? 1 : 0;
    p->multiProcessorCount = d.multiProcessorCount;
    p->kernelExecTimeoutEnabled = d.kernelExecTimeout ? 1 : 0;
    p->integrated = d.integrated ? 1 : 0;
    p->canMapHostMemory = d.canMapHostMemory ? 1 : 0;
    p->computeMode = d.computeMode;
    p->concurrentKernels = d.concurrentKernels ? 1 : 0;
    p->ECCEnabled = d.eccEnabled ? 1 : 0;
}

void describeDevices(SetState& s)
{
    s.properties.assign(s.set.devices.size(), cudaDeviceProp{});
    for (std::size_t i = 0; i < s.set.devices.size(); ++i)
        fillProperties(&s.properties[i], s.set.devices[i]);
}

// The caller must hold the mutex.
void loadEnvironment(SetState& s)
{
    if (!s.fromEnvironment || s.loaded) {
        return;
    }
    s.loaded = true;
    s.error.clear();
    // The default goes in first, so an unset or refused variable leaves the built-in set in force.
    // A refusal also leaves its reason in s.error for initialiseDriver to report.
    s.set = builtinDeviceSet();
    const char* text = std::getenv("ZELVAN_SIM_DEVICES");
    if (text != nullptr) {
        test::DeviceSet parsed;
        if (parseDeviceSet(text, &parsed, &s.error)) {
            s.set = parsed;
        }
    }
    describeDevices(s);
}

struct PendingError {
    unsigned long generation = 0;
    cudaError_t error = cudaSuccess;
};

// A record from an older generation is dropped here, on the thread's next access, so a
// reconfiguration need not reach into other threads.
PendingError& pendingError()
{
    // Sixteen bytes of initial-exec TLS: read without a call on every entry.
    __attribute__((tls_model("initial-exec"))) thread_local PendingError pending;
    if (pending.generation != stateGeneration()) {
        pending = PendingError{stateGeneration(), cudaSuccess};
    }
    return pending;
}

}  // namespace

const test::DeviceSet& deviceSet()
{
    SetState& s = setState();
    if (s.settled.load(std::memory_order_acquire))
        return s.set;
    std::lock_guard<std::mutex> lock(s.mutex);
    loadEnvironment(s);
    // Stored after the load, with release order: a reader whose acquire load sees true also sees
    // the finished set and properties.
    s.settled.store(true, std::memory_order_release);
    return s.set;
}

bool driverInitialised()
{
    return setState().initialised.load();
}

CUresult initialiseDriver()
{
    SetState& s = setState();
    if (s.initialised.load(std::memory_order_acquire)) {
        return CUDA_SUCCESS;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    // Another thread may have completed the start while this one waited for the mutex.
    if (s.initialised.load()) {
        return CUDA_SUCCESS;
    }
    // A failed start reads the environment again next time.
    s.settled.store(false);
    // Matters only for the environment's set: with a configured one, loadEnvironment returns at
    // once and the set survives.
    s.loaded = false;
    loadEnvironment(s);
    if (!s.error.empty()) {
        std::fprintf(stderr, "ZELVAN_SIM_DEVICES: %s\n", s.error.c_str());
        return CUDA_ERROR_INVALID_VALUE;
    }
    s.settled.store(true);
    // initialised stays false here too, so a later call tries the whole start again.
    if (!s.set.driverPresent) {
        return CUDA_ERROR_NO_DEVICE;
    }
    s.initialised.store(true);
    return CUDA_SUCCESS;
}

// The pointer leads into the properties vector and is good only until the set is replaced.
const cudaDeviceProp* deviceProperties(int device)
{
    SetState& s = setState();
    deviceSet();  // loads the set and its description if need be
    if (device < 0 || static_cast<std::size_t>(device) >= s.properties.size()) {
        return nullptr;
    }
    return &s.properties[static_cast<std::size_t>(device)];
}

int deviceCount()
{
    return static_cast<int>(deviceSet().devices.size());
}

CUresult checkDevice(CUdevice device)
{
    if (!driverInitialised()) {
        return CUDA_ERROR_NOT_INITIALIZED;
    }
    if (device < 0 || device >= deviceCount()) {
        return CUDA_ERROR_INVALID_DEVICE;
    }
    return CUDA_SUCCESS;
}

void installDeviceSet(const test::DeviceSet& set)
{
    SetState& s = setState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settled.store(false);
    s.fromEnvironment = false;
    s.loaded = true;
    s.error.clear();
    s.set = set;
    describeDevices(s);
    s.initialised.store(false);
}

// The old set stays in place until the next query or start loads the new one.
void installEnvironmentDeviceSet()
{
    SetState& s = setState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settled.store(false);
    s.fromEnvironment = true;
    s.loaded = false;
    s.initialised.store(false);
}

unsigned long stateGeneration()
{
    return generation.load();
}

void advanceGeneration()
{
    generation.fetch_add(1);
}

void setPendingError(cudaError_t error)
{
    // Success is ignored, so a later successful call does not wipe out an earlier failure; a newer
    // failure replaces it.
    if (error != cudaSuccess) {
        pendingError().error = error;
    }
}

cudaError_t takePendingError()
{
    PendingError& pending = pendingError();
    cudaError_t error = pending.error;
    pending.error = cudaSuccess;
    return error;
}

}  // namespace simdevice
