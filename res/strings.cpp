// The string table. Texts are the system's own and stand exactly as here.
#include <array>

#include "res/ids.h"
#include "res/resources.h"

namespace vx::res {

// Pairs each string id with its text in one constant array and exports the array as a span, which
// the resource table takes in.
extern const std::span<const StringResource> stringTable;

namespace {
// Two texts hold %s places to be filled before they are shown: IDS_OPEN_ERROR has one and
// IDS_PROGRESS two, so even the byte counts go in as text. The & in "De&vices" marks v as the
// menu's access key.
constexpr std::array strings{
    StringResource{IDS_TITLE, "Vessaro"},
    StringResource{IDS_NO_TIMERS, "No System Timers available"},
    StringResource{IDS_OPEN_ERROR, "Error opening %s, Retry ? (check Trellan)"},
    StringResource{IDS_COMM_ERROR, " - Communicatons Error"}, // spelled as the plotter docs show it
    StringResource{IDS_WAITING, "Waiting for Command From Plotter"},
    StringResource{IDS_SEARCH, "Search Command From Plotter"},
    StringResource{IDS_RECALL, "Recall Command From Plotter"},
    StringResource{IDS_SAVE, "Save Command From Plotter"},
    StringResource{IDS_FOLDER_LABEL, "Directory"},
    StringResource{IDS_CANNOT_PRINT, "Cannot Print directory"},
    StringResource{IDS_NO_DEVICES, "No DZL Devices Installed, Use VIVOVARE"},
    StringResource{IDS_DEVICES_MENU, "De&vices"},
    StringResource{IDS_PROGRESS, "%s of %s bytes"},
    StringResource{IDS_AWAITING_DEVICE, "Waiting for the Device to Come Back"},
    StringResource{IDS_MULTIPLE_DEST, "Multiple destinations not allowed"},
    StringResource{IDS_DIR_EXISTS, "Directory already exist"},
    StringResource{IDS_CANNOT_CREATE, "Cannot create directory"},
};
} // namespace

// The array has static storage, so the span over it stays valid for the whole run.
const std::span<const StringResource> stringTable{strings};

} // namespace vx::res
