// Printer device contexts and printer escapes. TextOut and GetTextMetrics of
// user.h work on printer device contexts as well.
#pragma once

#include "win/types.h"

// Drivers as the Vessaro home knows them: "CUPS" (device = queue name) and
// "PDF" (port = DOS path of the file). 0 for any other driver.
HDC CreateDC(const char* driver, const char* device, const char* port, const void* initData);
BOOL DeleteDC(HDC hdc);

constexpr int NEWFRAME = 1;
constexpr int ABORTDOC = 2;
constexpr int SETABORTPROC = 9;
constexpr int STARTDOC = 10;
constexpr int ENDDOC = 11;
constexpr int GETPHYSPAGESIZE = 12;
constexpr int SP_ERROR = -1;
constexpr int SP_APPABORT = -2;
constexpr int SP_USERABORT = -3;

// SETABORTPROC: in = the ABORTPROC (cast to const void*).
// STARTDOC: count = length of the document name in `in`; negative when the
// queue does not exist or the file cannot be written.
// GETPHYSPAGESIZE: out = POINT (x page width, y page height, device units).
// NEWFRAME: negative when the page was refused or the job aborted.
int Escape(HDC hdc, int escape, int count, const void* in, void* out);
