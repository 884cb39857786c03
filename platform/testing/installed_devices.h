// What the devices of the tests share: each kind is installed under port
// texts and registered with the driver while installed, and hands over the
// bytes the test fed it as a host device hands over what has arrived.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "comm/backend.h"
#include "comm/device_registry.h"
#include "comm/port_map.h"

namespace platform::comm {

template <typename Device> class InstalledDevices {
  public:
    using Open = Opened (*)(const std::shared_ptr<Device>&);
    explicit InstalledDevices(Open open) : open_(open) {}

    std::shared_ptr<Device> install(std::string_view portText) {
        auto device = std::make_shared<Device>();
        const std::string key = portKey(portText);
        devices_[key] = device;
        registerDevice(key, [open = open_, device] { return open(device); });
        return device;
    }
    void remove(std::string_view portText) {
        const std::string key = portKey(portText);
        devices_.erase(key);
        unregisterDevice(key);
    }
    void forgetAll() {
        for (const auto& [key, device] : devices_) {
            unregisterDevice(key);
        }
        devices_.clear();
    }

  private:
    Open open_;
    std::map<std::string, std::shared_ptr<Device>> devices_;
};

// The IE_ code of a device that cannot be opened now, or 0.
inline int openRefusal(bool failed, bool open) {
    return failed ? IE_HARDWARE : open ? IE_OPEN : 0;
}

inline IoResult takeArriving(bool failed, std::deque<BYTE>& arriving, std::span<BYTE> into) {
    if (failed) {
        return {0, true};
    }
    std::size_t count = 0;
    while (count < into.size() && !arriving.empty()) {
        into[count++] = arriving.front();
        arriving.pop_front();
    }
    return {count, false};
}

} // namespace platform::comm
