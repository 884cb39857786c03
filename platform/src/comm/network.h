// Ports reached over the network: the connection and the two kinds of
// stream that run over it.
#pragma once

#include <chrono>
#include <netdb.h>
#include <optional>
#include <string>

#include "backend.h"

namespace platform::comm {

using NetClock = std::chrono::steady_clock;

// The longest an opening may take: connecting and, for RFC 2217, agreeing on
// the option; then OpenComm fails as for a port that cannot be opened.
constexpr std::chrono::milliseconds NETWORK_OPEN_LIMIT{3000};

struct NetworkAddress {
    bool rfc2217 = false;
    std::string host;
    std::string port;
};

// The addresses of a host and port, looked up before the deadline (freed
// with freeaddrinfo); nullptr and the reason when there are none. glibc's
// lookup that keeps to a deadline runs on a thread of its own, which a
// ThreadSanitizer build cannot follow: such a test puts a plain lookup here.
using AddressLookup = addrinfo* (*)(const NetworkAddress& address, NetClock::time_point deadline,
                                    std::string* reason);
extern AddressLookup lookUpAddress;
// What a lookup asks for: a stream socket, a numeric port.
addrinfo lookupHints();

// "tcp://HOST:PORT" or "rfc2217://HOST:PORT" (an IPv6 host in brackets).
std::optional<NetworkAddress> parseNetworkAddress(const std::string& url);

// Takes over the connected socket: a Telnet client with the Com Port Control
// option, agreed on before the deadline. connectTime is the first measure
// of the round trip.
Opened openRfc2217(int fd, NetClock::duration connectTime, NetClock::time_point deadline);

} // namespace platform::comm
