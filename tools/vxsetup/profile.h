// tov.ini of the home, read as the program reads it.
#pragma once

#include <optional>
#include <string>

#include "app/device_entry.h"
#include "rows.h"

namespace vxsetup {

inline constexpr int VALUE_SIZE = 80;

struct Plotter {
    std::string name;
    vx::app::DeviceEntry entry;
    std::string settings; // "COM1:9600,e,8,1", as the program builds them
    bool noDeviceNumber() const;
};

// A row for the file and for each plotter entry (those passed over, and
// why); the plotter the program would serve, the first one offered.
std::optional<Plotter> readProfile(Rows& rows);

} // namespace vxsetup
