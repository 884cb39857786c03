// Start-up, configuration, the message loop and shut-down.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/device_entry.h"
#include "link/link.h"
#include "win/types.h"

namespace vx::app {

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
