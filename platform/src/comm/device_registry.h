// Devices put behind a port text from inside the process rather than by the
// home's port map. OpenComm asks here first; the program registers none, so
// in it every port text goes to the port map.
#pragma once

#include <functional>
#include <string>

#include "backend.h"

namespace platform::comm {

// Opens the device once more; an Opened without a backend carries the IE_
// code that OpenComm gives.
using DeviceOpener = std::function<Opened()>;

// Under the port key (port_map.h's portKey); a second registration under
// the same key replaces the first.
void registerDevice(const std::string& key, DeviceOpener opener);
void unregisterDevice(const std::string& key);
void unregisterAllDevices();
// nullptr when nothing is registered under the key.
const DeviceOpener* registeredDevice(const std::string& key);

} // namespace platform::comm
