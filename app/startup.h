// Start-up, configuration, the message loop and shut-down.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "link/link.h"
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
// Whether the value is usable: it parses up to its seventh field, and the
// port text has 1 to 15 characters and no comma (it must survive the Devices
// item text). An unusable entry is passed over like one not offered.
bool parseDeviceEntry(const char* value, DeviceEntry* entry);
// Reads the key's value from section "plotters"; whether it is a usable
// offered device. A key name with a comma is passed over.
bool readOfferedDevice(const char* key, DeviceEntry* entry);
// The names held in plotterKeys, in order.
std::vector<const char*> plotterKeyList();
// The arguments as the run-time library splits them at blanks, a program
// name first.
std::vector<std::string> splitCommandLine(const char* commandLine);

void parseCommandLine(std::span<char* const> args);
int WinMain(HINSTANCE instance, HINSTANCE previous, const char* commandLine, int cmdShow);
bool initApplication(HINSTANCE instance);
bool initInstance(HINSTANCE instance, int cmdShow);
// GetMessage until the quit message; gives its wParam.
int runMessageLoop();
void makePortSettings();
// The plotter chosen last, as the link opens it.
link::PortSelection chosenPort();
void setCaption(HWND hwnd);
LRESULT shutDown(HWND hwnd, bool destroy);
// Whether shutDown has run: the link is closed, the list cleared and the kept
// strings released.
bool shutDownDone();
// Whether a start that finds the home taken asks the running instance to
// raise its window (false in service mode).
bool secondStartRaises();

} // namespace vx::app
