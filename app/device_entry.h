// One installed plotter as tov.ini names it, and how its value is read. Needs
// nothing else of the program, so that the set-up tool reads the entries
// exactly as the program does.
#pragma once

#include <string>
#include <vector>

namespace vx::app {

inline constexpr const char* PROFILE_FILE = "tov.ini";
inline constexpr const char* PLOTTERS_SECTION = "plotters";
inline constexpr const char* DEFAULT_JOB_FOLDER = "C:\\VESSAROS";
inline constexpr int DEVICE_NONE = 9999;
// Room for the names of section "plotters" as the program reads them at
// start: a name that does not fit whole is never offered.
inline constexpr int PLOTTER_KEYS_SIZE = 2048;

// One installed plotter: a value of section "plotters" of tov.ini,
// "%d,%lf,%lf,%lf,%d,%d,%s".
struct DeviceEntry {
    int number = 0;
    int offered = -1; // field 6: 0 for an offered device
    char port[16] = {};
};
// Whether the value is usable: it parses up to its seventh field, and the
// port text has 1 to 15 characters and no comma (it must survive the Devices
// item text). An unusable entry is passed over like one not offered.
bool parseDeviceEntry(const char* value, DeviceEntry* entry);

// The names of section "plotters" of tov.ini that a buffer of `size` bytes
// holds, in their order; PLOTTER_KEYS_SIZE for the ones the program reads.
std::vector<std::string> plotterNames(int size);
// Every name of the section, also those the program does not read.
std::vector<std::string> allPlotterNames();

} // namespace vx::app
