// Process-wide application state: written by start-up (and the Devices
// choice), read by every subsystem.
#pragma once

#include <array>
#include <cstdint>

#include "win/types.h"

namespace vx::app {

extern HINSTANCE appInstance;
extern HWND mainWindow; // 0 until created
extern HACCEL accelTable;
extern HWND statusDialog; // -1 when there is none
// Kept copies of strings 801 and 813, in fixed local memory for the whole run.
extern char* appTitle;
extern char* folderLabel;
extern std::array<char, 128> currentPath;
// Key names of section "plotters", each ending in a zero, the list in an empty name.
extern std::array<char, 2048> plotterKeys;
extern std::int16_t deviceNumber; // -1 for none
extern std::array<char, 16> portName;
extern std::array<char, 80> portSettings;
extern WORD windowX, windowY, windowWidth, windowHeight;

} // namespace vx::app
