// Start-up, configuration, the message loop and shut-down.
#pragma once

#include <span>

#include "win/types.h"

namespace vx::app {

inline constexpr const char* PROFILE_FILE = "tov.ini";
inline constexpr const char* DEFAULT_JOB_FOLDER = "C:\\VESSAROS";
inline constexpr int DEVICE_NONE = 9999;

// One installed plotter: a value of section "plotters" of tov.ini,
// "%d,%lf,%lf,%lf,%d,%d,%s".
struct DeviceEntry {
    int number = 0;
    int offered = -1; // field 6: 0 for an offered device
    char port[16] = {};
};
// Whether the value parses up to its sixth field; a port text is taken up
// to 15 characters.
bool parseDeviceEntry(const char* value, DeviceEntry* entry);

void parseCommandLine(std::span<char* const> args);
int WinMain(HINSTANCE instance, HINSTANCE previous, const char* commandLine, int cmdShow);
bool initApplication(HINSTANCE instance);
bool initInstance(HINSTANCE instance, int cmdShow);
void makePortSettings();
void setCaption(HWND hwnd);
LRESULT shutDown(HWND hwnd, bool destroy);

} // namespace vx::app
