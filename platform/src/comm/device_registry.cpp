/*
 * Keeps one process-wide table of device openers by port key, without a lock.
 */
#include "device_registry.h"

#include <map>
#include <utility>

namespace platform::comm {
namespace {

// Built at first use, so even static initialisers may register.
std::map<std::string, DeviceOpener>& registry() {
    static std::map<std::string, DeviceOpener> devices;
    return devices;
}

} // namespace

void registerDevice(const std::string& key, DeviceOpener opener) {
    registry()[key] = std::move(opener);
}

void unregisterDevice(const std::string& key) {
    registry().erase(key);
}

void unregisterAllDevices() {
    registry().clear();
}

// The pointer leads into the map and dangles once its key is unregistered.
const DeviceOpener* registeredDevice(const std::string& key) {
    const auto it = registry().find(key);
    return it == registry().end() ? nullptr : &it->second;
}

} // namespace platform::comm
