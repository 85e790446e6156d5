// The device set: the built-in default and the text form read from
// ZELVAN_SIM_DEVICES (format in platform/simdevice/README.md).
#ifndef ZELVAN_SIMDEVICE_DEVICE_SET_H
#define ZELVAN_SIMDEVICE_DEVICE_SET_H

#include <string>

#include "simdevice/test_api.h"

namespace simdevice {

// One simulated device with the limits of a capability 2.0 GPU.
test::DeviceSpec builtinDevice();
test::DeviceSet builtinDeviceSet();

// Parses a description. A malformed text leaves *set alone, names the bad
// item in *error and returns false. An empty text gives the built-in set.
bool parseDeviceSet(const std::string& text, test::DeviceSet* set, std::string* error);

}  // namespace simdevice

#endif
