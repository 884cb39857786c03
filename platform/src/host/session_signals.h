// SIGTERM, SIGHUP and SIGINT, caught from the first moment of the process
// on, before the window system is up. The handler only writes a byte to a
// pipe, which is all it may safely do; the window system listens on the
// pipe's read end once it runs.
#pragma once

namespace platform::host {

// Installs the handler once; later calls do nothing.
void catchSessionSignals();
// The read end of the pipe; -1 when the pipe could not be made.
int sessionSignalFd();
// Reads what the handler wrote and clears its mark, so that the next signal
// is again taken as a request rather than as a sign of a hung loop.
void drainSessionSignals();

} // namespace platform::host
