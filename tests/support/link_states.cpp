/*
 * Prints a link state as its name, then its number in parentheses.
 */
#include "support/link_states.h"

namespace vx::link {

std::ostream& operator<<(std::ostream& out, LinkState state) {
    return out << name(state) << " (" << number(state) << ")";
}

} // namespace vx::link
