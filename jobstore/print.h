// Printing the job list on the default printer.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace vx::jobstore {

// Shared by the printing procedures; set afresh by every printing.
struct PrintVariables {
    std::int16_t lineOnPage = 0;   // line of the next output on the page, from 1
    std::int16_t linesPerPage = 0; // page height / lineStep
    std::int16_t charsPerLine = 0; // wrap width: page width / average character width - 8
    HWND cancelDialog = 0;         // the cancel dialog while it exists
    std::int16_t lineStep = 0;     // tmHeight + tmExternalLeading, device units
    std::int16_t cancelled = 0;    // 1 once Cancel was pressed or a page was refused
};
extern PrintVariables PrintState;

void PrintDirectory();
HDC OpenDefaultPrinter();
int PrintLine(HDC hdc, int x, int y, const char* text, int count);
BOOL PRTABORTPROC(HDC hdc, int code);
BOOL PRTABORTDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace vx::jobstore
