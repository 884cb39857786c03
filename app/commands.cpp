#include "app/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/print.h"
#include "app/startup.h"
#include "app/state.h"
#include "jobstore/jobfile.h"
#include "jobstore/joblist.h"
#include "link/link.h"
#include "res/ids.h"
#include "win/varedaro.h"
#include "win/windows.h"

namespace vx::app {

namespace {

constexpr int ITEM_TEXT_SIZE = 80;
// Option word of the folder chooser: its own prompt, drives and folders.
constexpr WORD CHOOSER_OPTIONS = 0xC010;

void refreshList(HWND hwnd) {
    jobstore::rebuild();
    InvalidateRect(hwnd, nullptr, TRUE);
}

// A folder that has just become the job folder may hold what a killed save
// left there.
void enteredJobFolder(HWND hwnd) {
    jobstore::removeLeftovers();
    refreshList(hwnd);
}

void changeDirectory(HWND hwnd) {
    auto choose =
        reinterpret_cast<VaredaroChooseFolder>(VaredaroProcAddress(VAREDARO_CHOOSE_FOLDER));
    char name[16] = {};
    char path[128] = {};
    if (choose == nullptr || choose(hwnd, CHOOSER_OPTIONS, name, path) == 0) {
        return;
    }
    path[sizeof path - 1] = '\0';
    std::snprintf(App.currentPath.data(), App.currentPath.size(), "%s", path);
    setCaption(hwnd);
    enteredJobFolder(hwnd);
}

void createDirectory(HWND hwnd) {
    auto create =
        reinterpret_cast<VaredaroCreateFolder>(VaredaroProcAddress(VAREDARO_CREATE_FOLDER));
    char name[16] = {};
    char path[128] = {};
    if (create == nullptr || create(hwnd, name, path) == 0) {
        return;
    }
    enteredJobFolder(hwnd);
}

// Takes the check mark off the first marked Devices item.
void removeDeviceMark(HMENU menu) {
    const UINT last =
        std::max(res::IDM_DEVICE_MARK_LAST, res::IDM_DEVICE_FIRST + App.deviceItems - 1);
    for (UINT id = res::IDM_DEVICE_FIRST; id <= last; ++id) {
        const UINT state = GetMenuState(menu, id, MF_BYCOMMAND);
        if (state == static_cast<UINT>(-1)) {
            continue;
        }
        if ((state & MF_CHECKED) != 0) {
            CheckMenuItem(menu, id, MF_BYCOMMAND | MF_UNCHECKED);
            return;
        }
    }
}

} // namespace

void formatDeviceItem(const char* key, const DeviceEntry& device, char* text) {
    // Only the port and the number are read back from the text, so an item
    // that would pass 79 characters gives up the end of the key name.
    char tail[ITEM_TEXT_SIZE] = {};
    const int tailLength = std::snprintf(tail, sizeof tail, ",%s,%d", device.port, device.number);
    const int keyRoom = std::max(0, ITEM_TEXT_SIZE - 1 - tailLength);
    std::snprintf(text, ITEM_TEXT_SIZE, "%.*s%s", keyRoom, key, tail);
}

void buildDevicesMenu(HWND hwnd) {
    App.deviceItems = 0;
    const HMENU popup = CreateMenu();
    if (popup == 0) {
        return;
    }
    UINT count = 0;
    for (const char* key : plotterKeyList()) {
        DeviceEntry device;
        if (!readOfferedDevice(key, &device)) {
            continue;
        }
        char text[ITEM_TEXT_SIZE] = {};
        formatDeviceItem(key, device, text);
        if (!AppendMenu(popup, MF_STRING | MF_ENABLED, res::IDM_DEVICE_FIRST + count, text)) {
            DestroyMenu(popup);
            return;
        }
        ++count;
    }
    char title[ITEM_TEXT_SIZE] = {};
    LoadString(App.appInstance, res::IDS_DEVICES_MENU, title, sizeof title);
    const HMENU bar = GetMenu(hwnd);
    if (!InsertMenu(bar, 1, MF_BYPOSITION | MF_POPUP, static_cast<UINT>(popup), title)) {
        DestroyMenu(popup);
        return;
    }
    App.deviceItems = count;
    if (count == 1) {
        CheckMenuItem(bar, res::IDM_DEVICE_FIRST, MF_BYCOMMAND | MF_CHECKED);
    }
}

void selectDevice(UINT id) {
    const HMENU menu = GetMenu(App.mainWindow);
    char text[ITEM_TEXT_SIZE] = {};
    if (GetMenuString(menu, id, text, sizeof text, MF_BYCOMMAND) <= 0) {
        return; // not a Devices item
    }
    char name[ITEM_TEXT_SIZE] = {};
    char port[16] = {};
    int number = 0;
    // Widths bound every field to its buffer; an item that does not give all
    // three fields (a port text cut at 15 characters) is no usable device.
    if (std::sscanf(text, "%79[^,],%15[^,],%d", name, port, &number) != 3) {
        return;
    }

    const link::DeviceChoice choice = link::deviceChoice(link::theLink.state);
    if (choice == link::DeviceChoice::Ignore) {
        return;
    }
    if (choice == link::DeviceChoice::CloseThenOpen) {
        link::requestClose();
        removeDeviceMark(menu);
    }

    std::memcpy(App.portName.data(), port, sizeof port);
    App.deviceNumber = static_cast<std::int16_t>(number == DEVICE_NONE ? -1 : number);
    makePortSettings();
    CheckMenuItem(menu, id, MF_BYCOMMAND | MF_CHECKED);
    link::statusPlotter(name);
    link::requestOpen(chosenPort());
}

LRESULT handleCommand(HWND hwnd, UINT id) {
    // Once the session has been let go, the kept strings and the list are
    // gone and the link is closed: no command may use or restart them.
    if (shutDownDone()) {
        return 0;
    }
    switch (id) {
    case res::IDM_CHANGE_DIR:
        changeDirectory(hwnd);
        break;
    case res::IDM_CREATE_DIR:
        createDirectory(hwnd);
        break;
    case res::IDM_ABOUT:
        DialogBox(App.appInstance, res::R_ABOUTBOX, hwnd, App.aboutProc);
        break;
    case res::IDM_PRINT_DIR:
        PrintDirectory();
        break;
    default:
        selectDevice(id);
        break;
    }
    return 0;
}

BOOL VX_ABOX(HWND dialog, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    switch (message) {
    case WM_INITDIALOG:
        // It has no caption, but the desktop names its windows (task bar,
        // window list): by the program's title.
        SetWindowText(dialog, App.appTitle);
        return TRUE;
    case WM_COMMAND: // "&Ok", Enter and Escape alike
        EndDialog(dialog, 1);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace vx::app
