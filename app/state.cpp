/*
 * Defines the one shared state object and resets it by assignment.
 */
#include "app/state.h"

namespace vx::app {

AppVariables App;

void reset() {
    App = AppVariables{};
}

} // namespace vx::app
