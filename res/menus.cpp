// The menu bar and the accelerators of the main window.
#include <array>

#include "res/ids.h"
#include "res/resources.h"

namespace vx::res {

// Builds the main window's menu bar and its accelerators as nested constant arrays, each level
// holding a span over the one below, and exports the two outermost spans for the resource table.
extern const std::span<const MenuResource> menuTable;
extern const std::span<const AccelTableResource> accelTable;

namespace {

constexpr std::array directoryItems{
    MenuItemResource{"&Change Directory...", IDM_CHANGE_DIR, MF_STRING, {}},
    MenuItemResource{"C&reate Directory...", IDM_CREATE_DIR, MF_STRING, {}},
    MenuItemResource{"", 0, MF_SEPARATOR, {}},
    MenuItemResource{"&Print Directory", IDM_PRINT_DIR, MF_STRING, {}},
    MenuItemResource{"", 0, MF_SEPARATOR, {}},
    MenuItemResource{"A&bout Vessaro...", IDM_ABOUT, MF_STRING, {}},
};

constexpr std::array menuBar{
    MenuItemResource{"&Directory", 0, MF_POPUP, directoryItems},
};

constexpr std::array menus{
    MenuResource{R_MENU, menuBar},
};

constexpr std::array accelerators{
    AccelResource{FVIRTKEY, VK_F2, IDM_CHANGE_DIR},
    AccelResource{FVIRTKEY, VK_F3, IDM_CREATE_DIR},
};

constexpr std::array accelTables{
    AccelTableResource{R_ACCEL, accelerators},
};

} // namespace

// The extern declarations above give these const spans external linkage; without them both would
// stay local to this file and the resource table could not link to them.
const std::span<const MenuResource> menuTable{menus};
const std::span<const AccelTableResource> accelTable{accelTables};

} // namespace vx::res
