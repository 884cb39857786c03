// Numbers shared by the resources and the program: strings, commands,
// controls.
#pragma once

namespace vx::res {

// String table.
inline constexpr unsigned IDS_TITLE = 801;           // "Vessaro"
inline constexpr unsigned IDS_NO_TIMERS = 804;       // "No System Timers available"
inline constexpr unsigned IDS_OPEN_ERROR = 807;      // "Error opening %s, Retry ? (check Trellan)"
inline constexpr unsigned IDS_COMM_ERROR = 808;      // " - Communicatons Error"
inline constexpr unsigned IDS_WAITING = 809;         // "Waiting for Command From Plotter"
inline constexpr unsigned IDS_SEARCH = 810;          // "Search Command From Plotter"
inline constexpr unsigned IDS_RECALL = 811;          // "Recall Command From Plotter"
inline constexpr unsigned IDS_SAVE = 812;            // "Save Command From Plotter"
inline constexpr unsigned IDS_FOLDER_LABEL = 813;    // "Directory"
inline constexpr unsigned IDS_CANNOT_PRINT = 814;    // "Cannot Print directory"
inline constexpr unsigned IDS_NO_DEVICES = 815;      // "No DZL Devices Installed, Use VIVOVARE"
inline constexpr unsigned IDS_DEVICES_MENU = 816;    // "De&vices"
inline constexpr unsigned IDS_PROGRESS = 817;        // "%s of %s bytes"
inline constexpr unsigned IDS_AWAITING_DEVICE = 818; // "Waiting for the Device to Come Back"
inline constexpr unsigned IDS_MULTIPLE_DEST = 9004;  // "Multiple destinations not allowed"
inline constexpr unsigned IDS_DIR_EXISTS = 9005;     // "Directory already exist"
inline constexpr unsigned IDS_CANNOT_CREATE = 9006;  // "Cannot create directory"

// Menu commands.
inline constexpr unsigned IDM_CHANGE_DIR = 100;
inline constexpr unsigned IDM_CREATE_DIR = 101;
inline constexpr unsigned IDM_ABOUT = 102;
inline constexpr unsigned IDM_PRINT_DIR = 103;
inline constexpr unsigned IDM_DEVICE_FIRST = 300;     // Devices items: 300, 301, ...
inline constexpr unsigned IDM_DEVICE_MARK_LAST = 331; // the check-mark search ends here

// Controls.
inline constexpr int IDC_STATUS_TEXT = 200;   // R_HAPPEN
inline constexpr int IDC_STATUS_BYTES = 201;  // R_HAPPEN: a job's bytes on the line so far
inline constexpr int IDC_PRINT_FOLDER = 9000; // R_ABORTDLG

// Resource names.
inline constexpr const char* R_MENU = "R_MENU";
inline constexpr const char* R_ACCEL = "R_ACCEL";
inline constexpr const char* R_ICON = "R_ICON";
inline constexpr const char* R_HAPPEN = "R_HAPPEN";
inline constexpr const char* R_ABORTDLG = "R_ABORTDLG";
inline constexpr const char* R_ABOUTBOX = "R_ABOUTBOX";

} // namespace vx::res
