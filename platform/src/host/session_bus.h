// Whether the desktop's message bus can be reached at all.
#pragma once

namespace platform::host {

// Where no session bus can be reached (no address given, no bus socket in the
// runtime folder, no launcher that could start one), says so in the
// environment before the window system starts. Otherwise the bus library
// forks the process at the first window to run a launcher that is not there:
// some 5 ms of every such start, for a bus that cannot come. Anything that
// could give a bus is left as it is. Returns whether it said so.
bool markUnreachableSessionBus();

} // namespace platform::host
