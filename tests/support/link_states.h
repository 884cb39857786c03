// Link states in test messages by name and number.
#pragma once

#include <ostream>

#include "link/states.h"

namespace vx::link {

std::ostream& operator<<(std::ostream& out, LinkState state);

} // namespace vx::link
