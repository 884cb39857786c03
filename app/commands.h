// Menus and commands: the Devices popup, the folder commands, the About box.
#pragma once

#include "win/types.h"

namespace vx::app {

struct DeviceEntry;
// The Devices item text "key,port,number" in an 80-byte buffer; a text that
// would pass 79 characters is made to fit by cutting the key name.
void formatDeviceItem(const char* key, const DeviceEntry& device, char* text);

void buildDevicesMenu(HWND hwnd);
LRESULT handleCommand(HWND hwnd, UINT id);
void selectDevice(UINT id);
BOOL VX_ABOX(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace vx::app
