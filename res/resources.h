// The program's resources: string table, menu, accelerators, dialogs, icon.
#pragma once

#include "win/resources.h"

namespace vx::res {

const ResourceTable& programResources();

} // namespace vx::res
