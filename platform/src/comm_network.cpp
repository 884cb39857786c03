// Ports reached over the network.
#include "comm_backend.h"

namespace platform::comm {

Opened openNetwork(const std::string& /*url*/) {
    Opened opened;
    opened.error = IE_HARDWARE;
    return opened;
}

} // namespace platform::comm
