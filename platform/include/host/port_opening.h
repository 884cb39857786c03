// Opening a port without waiting for it. A port on the network is reached on
// a thread of its own (the name lookup, the connection, the option
// agreement), so that the program's thread keeps painting and answering
// signals however long a server or a name server keeps it waiting.
#pragma once

#include "win/types.h"

namespace platform {

// Why the port is opened.
enum class PortOpening {
    Chosen,    // the user's or the start's choice
    Reopening, // a device that was open and failed: awaited where it was
};

// What openCommNow gives while the opening goes on.
inline constexpr int OPEN_PENDING = -100;

// OpenComm without waiting: a port id, an IE_ code, or OPEN_PENDING; then
// it is called again with the same port text until it gives one of the
// others. A port whose dosdevices entry is missing is /dev/ttyS<N-1> only
// when it is chosen, or when that is where it was before a reopening.
int openCommNow(const char* portText, UINT inQueueSize, UINT outQueueSize, PortOpening why);
// Gives up an opening under way; a later call starts afresh.
void abandonOpening();

} // namespace platform
