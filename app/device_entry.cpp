#include "app/device_entry.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "win/kernel.h"

namespace vx::app {

namespace {

constexpr int PROFILE_VALUE_SIZE = 80;

} // namespace

bool parseDeviceEntry(const char* value, DeviceEntry* entry) {
    entry->port[0] = '\0';
    int number = 0;
    double unused2 = 0, unused3 = 0, unused4 = 0;
    int unused5 = 0;
    int offered = 0;
    char port[PROFILE_VALUE_SIZE] = {};
    const int fields = std::sscanf(value, "%d,%lf,%lf,%lf,%d,%d,%79s", &number, &unused2, &unused3,
                                   &unused4, &unused5, &offered, port);
    if (fields < 6) {
        return false;
    }
    // The device number is a 16-bit value: a larger one wraps as it is read,
    // so that the menu text, the 9999 rule and the link all see one number.
    entry->number = static_cast<std::int16_t>(number);
    entry->offered = offered;
    // A port text that does not fit portName is not cut: a shortened name
    // could open another port. A comma or no port at all would not survive
    // the Devices item text that the choice is parsed back from.
    const std::size_t length = std::strlen(port);
    if (fields < 7 || length == 0 || length >= sizeof entry->port ||
        std::strchr(port, ',') != nullptr) {
        return false;
    }
    std::memcpy(entry->port, port, length + 1);
    return true;
}

std::vector<std::string> plotterNames(int size) {
    std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
    GetPrivateProfileString(PLOTTERS_SECTION, nullptr, "", buffer.data(), size, PROFILE_FILE);
    std::vector<std::string> names;
    for (const char* name = buffer.data(); *name != '\0'; name += std::strlen(name) + 1) {
        names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> allPlotterNames() {
    // Room for far more names than a shop has plotters.
    return plotterNames(1 << 16);
}

} // namespace vx::app
