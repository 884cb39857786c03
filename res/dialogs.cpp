// The dialog templates, in dialog units.
#include <array>

#include "res/ids.h"
#include "res/resources.h"

namespace vx::res {

// A const at namespace scope is private to its file by default; this declaration gives the
// definition at the end external linkage.
extern const std::span<const DialogResource> dialogTable;

namespace {

constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;

// The link's status line, shown while the port is open.
constexpr std::array happenControls{
    DialogControlResource{ControlKind::Static, IDC_STATUS_TEXT, "", CHILD | SS_LEFT, 6, 9, 151, 12},
    // Under the command's text while a job crosses the line; empty otherwise.
    DialogControlResource{ControlKind::Static, IDC_STATUS_BYTES, "", CHILD | SS_LEFT, 6, 22, 151,
                          10},
};

// Offered while the printout goes to the spooler.
constexpr std::array abortControls{
    DialogControlResource{ControlKind::Button, IDCANCEL, "Cancel",
                          CHILD | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 29, 44, 32, 14},
    DialogControlResource{ControlKind::Static, -1, "Sending", CHILD | SS_CENTER, 0, 8, 90, 8},
    DialogControlResource{ControlKind::Static, IDC_PRINT_FOLDER, "text", CHILD | SS_CENTER, 0, 18,
                          90, 8},
    DialogControlResource{ControlKind::Static, -1, "to print spooler.", CHILD | SS_CENTER, 0, 28,
                          90, 8},
};

// The four numbers are x, y, width and height: the button starts at 59 and is 14 high, so it ends
// at 73 of the dialog's 76. The icon control carries a resource name where the others carry their
// text. The id -1 is shared by several controls, so it cannot single one out.
constexpr std::array aboutControls{
    DialogControlResource{ControlKind::Static, -1, "Vessaro Systems", CHILD | SS_CENTER, 15, 5, 120,
                          8},
    DialogControlResource{ControlKind::Icon, -1, R_ICON, CHILD | SS_ICON, 9, 23, 16, 17},
    DialogControlResource{ControlKind::Static, -1, "Vessaro Application", CHILD | SS_CENTER, 25, 14,
                          105, 8},
    DialogControlResource{ControlKind::Static, -1, "     v3.51", CHILD | SS_CENTER, 43, 34, 70, 8},
    DialogControlResource{ControlKind::Static, -1, "For serial plotters", CHILD | SS_CENTER, 39, 47,
                          85, 9},
    DialogControlResource{ControlKind::Button, IDOK, "&Ok", CHILD | BS_DEFPUSHBUTTON | WS_TABSTOP,
                          61, 59, 32, 14},
};

// Sizes here must hold the controls above: the status dialog is 36 high and its second line ends
// at 22 + 10 = 32. The about box has a plain frame without a caption, so its title is empty.
constexpr std::array dialogs{
    DialogResource{R_HAPPEN, WS_POPUP | WS_VISIBLE | WS_CAPTION, 134, 140, 163, 36,
                   "Vessaro Status", happenControls},
    DialogResource{R_ABORTDLG, WS_POPUP | WS_VISIBLE | WS_CAPTION, 22, 20, 90, 64, "Vessaro",
                   abortControls},
    DialogResource{R_ABOUTBOX, WS_POPUP | WS_VISIBLE | WS_DLGFRAME, 20, 17, 155, 76, "",
                   aboutControls},
};

} // namespace

// Only a view: the array has static storage and outlives its users, and the count follows when a
// template is added.
const std::span<const DialogResource> dialogTable{dialogs};

} // namespace vx::res
