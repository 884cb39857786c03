// The network ports' name lookup made plain: getaddrinfo on the calling thread.
#include <string>

#include "comm/network.h"
#include "testing/core.h"

namespace platform::test {
namespace {

addrinfo* lookUpHere(const comm::NetworkAddress& address, comm::NetClock::time_point,
                     std::string* reason) {
    const addrinfo hints = comm::lookupHints();
    addrinfo* found = nullptr;
    const int looked = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
    if (looked != 0) {
        *reason = std::string("name lookup: ") + ::gai_strerror(looked);
        return nullptr;
    }
    return found;
}

} // namespace

void lookUpNamesOnTheOpeningThread() {
    comm::lookUpAddress = lookUpHere;
}

} // namespace platform::test
