// Printing the job list on the default printer, with a modeless Cancel
// dialog while the printer driver takes the pages.
#include "app/print.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/state.h"
#include "host/host.h"
#include "host/log.h"
#include "jobstore/joblist.h"
#include "res/ids.h"
#include "win/gdi.h"
#include "win/kernel.h"
#include "win/user.h"

namespace vx::app {

namespace {

constexpr int PROFILE_BUFFER_SIZE = 80;
constexpr int MESSAGE_BUFFER_SIZE = 80;
constexpr int CANCEL_BUTTON = 2;
constexpr int RIGHT_MARGIN_CHARS = 8;
constexpr int INDENT = 4;
constexpr int BREAK_SEARCH = 7; // characters looked at before the limit
// The header and its blank line take two lines of every page; below 11
// characters a continuation line is no shorter than the line it continues.
constexpr int MIN_LINES_PER_PAGE = 3;
constexpr int MIN_CHARS_PER_LINE = 11;
constexpr int WORKING_LINE_SIZE = 256; // an entry's text of up to 255 characters and a zero

const char BLANK_LINE[] = " ";

struct ListedLine {
    BYTE number;
    std::string text;
};

// The pump of the abort procedure can rebuild the list or replace an entry,
// freeing the blocks being walked, so the printout works from a copy taken
// before anything is printed.
std::vector<ListedLine> copyJobList() {
    std::vector<ListedLine> lines;
    HGLOBAL handle = jobstore::JobList.head;
    while (handle != 0) {
        const auto* entry = static_cast<const jobstore::JobEntry*>(GlobalLock(handle));
        if (entry == nullptr) {
            break;
        }
        lines.push_back({entry->number, std::string(entry->text, entry->length)});
        const HGLOBAL next = entry->next;
        GlobalUnlock(handle);
        handle = next;
    }
    return lines;
}

void showFailure() {
    char text[MESSAGE_BUFFER_SIZE];
    LoadString(App.appInstance, res::IDS_CANNOT_PRINT, text, MESSAGE_BUFFER_SIZE);
    MessageBox(App.mainWindow, text, App.appTitle, MB_OK | MB_ICONQUESTION);
}

// The next line of the page, at its position.
int printNext(HDC hdc, const char* text, int count) {
    return PrintLine(hdc, 0, App.print.lineStep * App.print.lineOnPage, text, count);
}

// The line is longer than charsPerLine: end it after the last space or comma
// among the seven characters before the limit, else cut it at the limit.
int breakLength(const char* line, int charsPerLine) {
    for (int pos = charsPerLine - 1; pos >= charsPerLine - BREAK_SEARCH; --pos) {
        if (line[pos] == ' ' || line[pos] == ',') {
            return pos + 1;
        }
    }
    return charsPerLine;
}

// Gives 1 when printing has to stop.
int printEntry(HDC hdc, const ListedLine& entry) {
    char line[WORKING_LINE_SIZE];
    int length = static_cast<int>(entry.text.size());
    std::memcpy(line, entry.text.data(), entry.text.size());
    line[length] = '\0';
    while (length > App.print.charsPerLine) {
        const int breakAt = breakLength(line, App.print.charsPerLine);
        if (printNext(hdc, line, breakAt) != 0) {
            return 1;
        }
        std::memmove(line + INDENT, line + breakAt, static_cast<std::size_t>(length - breakAt));
        std::memset(line, ' ', INDENT);
        length = length - breakAt + INDENT;
        line[length] = '\0';
    }
    return printNext(hdc, line, length);
}

// Reads the printer's font and page into PrintState; false when the layout
// cannot be made on them.
bool measurePage(HDC hdc) {
    TEXTMETRIC tm{};
    GetTextMetrics(hdc, &tm);
    const int lineStep = tm.tmHeight + tm.tmExternalLeading;
    App.print.lineStep = static_cast<std::int16_t>(lineStep);

    POINT page{}; // stays empty when the driver does not know its page
    Escape(hdc, GETPHYSPAGESIZE, 0, nullptr, &page);
    App.print.lineOnPage = 1;
    if (lineStep <= 0 || lineStep > std::numeric_limits<std::int16_t>::max() ||
        tm.tmAveCharWidth <= 0) {
        App.print.linesPerPage = 0;
        App.print.charsPerLine = 0;
        return false;
    }
    constexpr int limit = std::numeric_limits<std::int16_t>::max();
    const int linesPerPage = std::min(page.y / lineStep, limit);
    const int charsPerLine = std::min(page.x / tm.tmAveCharWidth - RIGHT_MARGIN_CHARS, limit);
    App.print.linesPerPage = static_cast<std::int16_t>(linesPerPage);
    App.print.charsPerLine = static_cast<std::int16_t>(charsPerLine);
    return linesPerPage >= MIN_LINES_PER_PAGE && charsPerLine >= MIN_CHARS_PER_LINE;
}

} // namespace

HDC OpenDefaultPrinter() {
    char value[PROFILE_BUFFER_SIZE];
    if (GetProfileString("windows", "Device", "", value, PROFILE_BUFFER_SIZE) == 0) {
        platform::log::write(platform::log::Level::Warn,
                             "cannot print: no Device line in section [windows] of %s",
                             platform::profileSource("win.ini", nullptr, nullptr).path.c_str());
        return 0;
    }
    char* device = value;
    char* driver = nullptr;
    char* port = nullptr;
    char* p = value;
    while (*p != '\0') {
        if (*p == ',') {
            *p++ = '\0';
            while (*p == ' ') {
                ++p;
            }
            if (driver == nullptr) {
                driver = p;
                continue; // the scan goes on from the driver's first character
            }
            port = p;
            break;
        }
        p = AnsiNext(p);
    }
    return CreateDC(driver, device, port, nullptr);
}

int PrintLine(HDC hdc, int x, int y, const char* text, int count) {
    TextOut(hdc, x, y, text, count);
    ++App.print.lineOnPage;
    if (App.print.lineOnPage <= App.print.linesPerPage) {
        return 0;
    }
    App.print.lineOnPage = 1;
    if (Escape(hdc, NEWFRAME, 0, nullptr, nullptr) < 0 || App.print.cancelled != 0) {
        App.print.cancelled = 1;
        return 1;
    }
    printNext(hdc, App.print.pageHeader.c_str(), static_cast<int>(App.print.pageHeader.size()));
    if (App.print.cancelled != 0) {
        return 1;
    }
    printNext(hdc, BLANK_LINE, 1);
    if (App.print.cancelled != 0) {
        return 1;
    }
    return 0;
}

BOOL PRTABORTPROC(HDC, int) {
    MSG msg;
    while (App.print.cancelled == 0 && PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The application is ending: keep the quit for the main loop
            // and give up the printout.
            PostQuitMessage(static_cast<int>(msg.wParam));
            App.print.cancelled = 1;
            break;
        }
        if (IsDialogMessage(App.print.cancelDialog, &msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return App.print.cancelled == 0 ? TRUE : FALSE;
}

BOOL PRTABORTDLG(HWND dialog, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        SetFocus(GetDlgItem(dialog, CANCEL_BUTTON));
        SetDlgItemText(dialog, res::IDC_PRINT_FOLDER, App.folderLabel);
        return TRUE;
    case WM_COMMAND:
        // Whatever the control: the dialog stays until printing ends.
        App.print.cancelled = 1;
        return TRUE;
    default:
        return FALSE;
    }
}

namespace {

// What a printout takes at its start, given back at its end, however it ended.
void releasePrinting(DLGPROC dialogProc, ABORTPROC abortProc, HDC hdc) {
    FreeProcInstance(dialogProc);
    FreeProcInstance(abortProc);
    DeleteDC(hdc);
}

} // namespace

void PrintDirectory() {
    bool firstFolder = true;
    const std::vector<ListedLine> lines = copyJobList();

    const HDC hdc = OpenDefaultPrinter();
    if (hdc == 0) {
        showFailure();
        return;
    }
    const DLGPROC dialogProc = MakeProcInstance(&PRTABORTDLG, App.appInstance);
    const ABORTPROC abortProc = MakeProcInstance(&PRTABORTPROC, App.appInstance);
    Escape(hdc, SETABORTPROC, 0, reinterpret_cast<const void*>(abortProc), nullptr);

    if (Escape(hdc, STARTDOC, static_cast<int>(std::strlen(App.appTitle)), App.appTitle, nullptr) <
        0) {
        showFailure();
        releasePrinting(dialogProc, abortProc, hdc);
        return;
    }

    App.print.cancelled = 0;
    App.print.cancelDialog =
        CreateDialog(App.appInstance, res::R_ABORTDLG, App.mainWindow, dialogProc);
    EnableWindow(App.mainWindow, FALSE);

    const bool usable = measurePage(hdc);
    bool delivered = true;
    if (!usable) {
        // Nothing has been drawn yet: give the document up as a printer
        // that cannot print.
        Escape(hdc, ABORTDOC, 0, nullptr, nullptr);
    } else {
        App.print.pageHeader = std::string(App.appTitle) + ": " + App.currentPath.data();
        bool stopped = printNext(hdc, App.print.pageHeader.c_str(),
                                 static_cast<int>(App.print.pageHeader.size())) != 0 ||
                       printNext(hdc, BLANK_LINE, 1) != 0;
        for (const ListedLine& entry : lines) {
            if (stopped) {
                break;
            }
            if (entry.number == jobstore::FOLDER_NUMBER && firstFolder) {
                firstFolder = false;
                if (printNext(hdc, BLANK_LINE, 1) != 0) {
                    stopped = true;
                    break;
                }
            }
            stopped = printEntry(hdc, entry) != 0;
        }
        if (!stopped && App.print.cancelled == 0) {
            Escape(hdc, NEWFRAME, 0, nullptr, nullptr);
            // A document the printer did not take (the queue refusing jobs,
            // its server gone) is told as one refused at the start; a Cancel
            // pressed at the very end is not.
            delivered = Escape(hdc, ENDDOC, 0, nullptr, nullptr) >= 0 || App.print.cancelled != 0;
        }
    }

    EnableWindow(App.mainWindow, TRUE);
    DestroyWindow(App.print.cancelDialog);
    App.print.cancelDialog = 0;
    releasePrinting(dialogProc, abortProc, hdc);
    if (!usable || !delivered) {
        showFailure();
    }
}

} // namespace vx::app
