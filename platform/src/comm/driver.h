// The driver's port table as the rest of the platform reaches it.
#pragma once

namespace platform::comm {

// Closes every open port at once, as the end of a process would.
void closeAllPorts();

} // namespace platform::comm
