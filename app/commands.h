// Menus and commands: the Devices popup, the folder commands, the About box.
#pragma once

#include "win/types.h"

namespace vx::app {

void buildDevicesMenu(HWND hwnd);
LRESULT handleCommand(HWND hwnd, UINT id);
void selectDevice(UINT id);
BOOL VX_ABOX(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
extern DLGPROC aboutProc; // procedure instance of VX_ABOX

} // namespace vx::app
