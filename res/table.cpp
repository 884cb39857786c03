// All resources of the program, registered for its instance at start-up.
#include "res/resources.h"

namespace vx::res {

extern const std::span<const StringResource> stringTable;
extern const std::span<const MenuResource> menuTable;
extern const std::span<const AccelTableResource> accelTable;
extern const std::span<const DialogResource> dialogTable;
extern const std::span<const IconResource> iconTable;

const ResourceTable& programResources() {
    static const ResourceTable table{stringTable, menuTable, accelTable, dialogTable, iconTable};
    return table;
}

} // namespace vx::res
