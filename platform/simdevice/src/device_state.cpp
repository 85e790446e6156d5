// Device set in force, driver initialisation and the pending runtime error.
#include "device_state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "device_set.h"
#include "driver_state.h"

namespace simdevice {
namespace {

struct SetState {
    std::mutex mutex;
    bool fromEnvironment = true;  // no explicit configure: read ZELVAN_SIM_DEVICES
    bool loaded = false;
    std::string error;            // why the environment's description was refused
    test::DeviceSet set = builtinDeviceSet();
    std::atomic<bool> initialised{false};
};

SetState& setState()
{
    // Never destroyed: worker threads may still ask while the process exits.
    static SetState* state = new SetState;
    return *state;
}

std::atomic<unsigned long> generation{1};

void loadEnvironment(SetState& s)
{
    if (!s.fromEnvironment || s.loaded) {
        return;
    }
    s.loaded = true;
    s.error.clear();
    s.set = builtinDeviceSet();
    const char* text = std::getenv("ZELVAN_SIM_DEVICES");
    if (text != nullptr) {
        test::DeviceSet parsed;
        if (parseDeviceSet(text, &parsed, &s.error)) {
            s.set = parsed;
        }
    }
}

struct PendingError {
    unsigned long generation = 0;
    cudaError_t error = cudaSuccess;
};

PendingError& pendingError()
{
    thread_local PendingError pending;
    if (pending.generation != stateGeneration()) {
        pending = PendingError{stateGeneration(), cudaSuccess};
    }
    return pending;
}

}  // namespace

const test::DeviceSet& deviceSet()
{
    SetState& s = setState();
    std::lock_guard<std::mutex> lock(s.mutex);
    loadEnvironment(s);
    return s.set;
}

bool driverInitialised()
{
    return setState().initialised.load();
}

CUresult initialiseDriver()
{
    SetState& s = setState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.initialised.load()) {
        return CUDA_SUCCESS;
    }
    // A failed start reads the environment again next time.
    s.loaded = false;
    loadEnvironment(s);
    if (!s.error.empty()) {
        std::fprintf(stderr, "ZELVAN_SIM_DEVICES: %s\n", s.error.c_str());
        return CUDA_ERROR_INVALID_VALUE;
    }
    if (!s.set.driverPresent) {
        return CUDA_ERROR_NO_DEVICE;
    }
    s.initialised.store(true);
    return CUDA_SUCCESS;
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
    s.fromEnvironment = false;
    s.loaded = true;
    s.error.clear();
    s.set = set;
    s.initialised.store(false);
}

void installEnvironmentDeviceSet()
{
    SetState& s = setState();
    std::lock_guard<std::mutex> lock(s.mutex);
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
