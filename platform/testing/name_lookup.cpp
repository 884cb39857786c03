// The name lookup of network ports answered by the test: each host name
// stands for one numeric address, or for none.
#include <netdb.h>

#include "comm/network.h"
#include "testing/core.h"

namespace platform::test {

void replaceNameLookup(NameAnswerer answer) {
    comm::NetworkState& state = comm::networkState();
    if (!answer) {
        state.reset();
        return;
    }
    state.lookup = [answer = std::move(answer)](const std::string& host, const std::string& port) {
        comm::NameAnswer reply;
        const std::optional<std::string> numeric = answer(host);
        if (!numeric) {
            reply.error = "Name or service not known";
            return reply;
        }
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (::getaddrinfo(numeric->c_str(), port.c_str(), &hints, &found) != 0) {
            reply.error = "not a numeric address: " + *numeric;
            return reply;
        }
        reply.endpoints.push_back(comm::endpointOf(*found));
        ::freeaddrinfo(found);
        return reply;
    };
}

} // namespace platform::test
