// The program's own state: written by start-up (and the Devices choice), read
// by the main window, the commands and the printing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/device_entry.h"
#include "win/types.h"

namespace vx::app {

struct ViewState {
    std::int16_t lineHeight = 0;
    std::int16_t charWidth = 0;
    std::int16_t clientWidth = 0;
    std::int16_t clientHeight = 0;
    std::int16_t vScrollPos = 0;
    std::int16_t vScrollMax = 0;
    std::int16_t hScrollPos = 0;
    std::int16_t hScrollMax = 0;
};

// Shared by the printing procedures; set afresh by every printing.
struct PrintVariables {
    std::int16_t lineOnPage = 0;   // line of the next output on the page, from 1
    std::int16_t linesPerPage = 0; // page height / lineStep
    std::int16_t charsPerLine = 0; // wrap width: page width / average character width - 8
    HWND cancelDialog = 0;         // the cancel dialog while it exists
    std::int16_t lineStep = 0;     // tmHeight + tmExternalLeading, device units
    std::int16_t cancelled = 0;    // 1 once Cancel was pressed or a page was refused
    // Held whole: the title, ": " and a path of up to 127 characters.
    std::string pageHeader;
};

struct AppVariables {
    HINSTANCE appInstance = 0;
    HWND mainWindow = 0; // 0 until created
    HACCEL accelTable = 0;
    // Kept copies of strings 801 and 813, in fixed local memory for the whole run.
    char* appTitle = nullptr;
    char* folderLabel = nullptr;
    HLOCAL titleMemory = 0;
    HLOCAL labelMemory = 0;
    // The class name must outlive RegisterClass; the kept title is not loaded yet.
    std::array<char, 80> className{};
    std::array<char, 128> currentPath{};
    // Key names of section "plotters", each ending in a zero, the list in an empty name.
    std::array<char, PLOTTER_KEYS_SIZE> plotterKeys{};
    // The plotter chosen last, handed to the link when it is opened.
    std::int16_t deviceNumber = -1; // -1 for none
    std::array<char, 16> portName{};
    std::array<char, 80> portSettings{};
    std::string plotterName; // the key of the default plotter, for the log
    WORD windowX = 0, windowY = 0, windowWidth = CW_USEDEFAULT, windowHeight = CW_USEDEFAULT;
    // Devices items made by buildDevicesMenu; the check-mark search covers
    // them all, also beyond the first 32.
    UINT deviceItems = 0;
    DLGPROC aboutProc = nullptr; // procedure instance of VX_ABOX
    bool released = false;       // shutDown has run
    int exitCode = 0;            // of a start that ends before the message loop
    ViewState view;
    PrintVariables print;
};
extern AppVariables App;

// Everything as at start. Frees nothing.
void reset();

} // namespace vx::app
