// Printing the job list on the default printer.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace vx::app {

void PrintDirectory();
HDC OpenDefaultPrinter();
int PrintLine(HDC hdc, int x, int y, const char* text, int count);
BOOL PRTABORTPROC(HDC hdc, int code);
BOOL PRTABORTDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace vx::app
