// Ports reached over the network: the connection and the two kinds of
// stream that run over it.
#pragma once

#include <chrono>
#include <functional>
#include <netdb.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "backend.h"

namespace platform::comm {

using NetClock = std::chrono::steady_clock;

// The longest an opening may take: the name lookup, connecting and, for
// RFC 2217, agreeing on the option; then the opening fails as for a port
// that cannot be opened.
constexpr std::chrono::milliseconds NETWORK_OPEN_LIMIT{3000};

// A server that stops answering (its power gone, the network cut) is given
// up once nothing has come back from it for this long: keepalive probes ask
// it after KEEPALIVE_IDLE of silence and then every KEEPALIVE_INTERVAL, and
// data it has not acknowledged is given up after the same time. The probes
// are the kernel's own, empty segments: nothing reaches the line behind the
// server. A round trip of a second with a few percent of the packets lost
// never goes that long without an answer.
constexpr std::chrono::seconds KEEPALIVE_IDLE{3};
constexpr std::chrono::seconds KEEPALIVE_INTERVAL{1};
constexpr std::chrono::milliseconds SILENT_SERVER_LIMIT{12000};

struct NetworkAddress {
    bool rfc2217 = false;
    std::string host;
    std::string port;
};

// "tcp://HOST:PORT" or "rfc2217://HOST:PORT" (an IPv6 host in brackets).
std::optional<NetworkAddress> parseNetworkAddress(const std::string& url);

// One address a name stands for, ready for connect().
struct Endpoint {
    int family = AF_UNSPEC;
    sockaddr_storage address{};
    socklen_t length = 0;
};
// The endpoint of one answer of getaddrinfo.
Endpoint endpointOf(const addrinfo& a);
struct NameAnswer {
    std::vector<Endpoint> endpoints; // empty when the name does not resolve
    std::string error;               // then why, for the log
};
// Looks a host name up; may block. It runs on an opening's own thread, never
// on the program's.
using NameLookup = std::function<NameAnswer(const std::string& host, const std::string& port)>;
// The host's resolver (getaddrinfo).
NameAnswer systemLookup(const std::string& host, const std::string& port);

// What the network ports keep for the process. The lookup is replaceable:
// tests answer names themselves, and a build whose checker cannot follow the
// resolver's own helper threads leaves it out.
struct NetworkState {
    NameLookup lookup = systemLookup;
    void reset() { lookup = systemLookup; }
};
NetworkState& networkState();

// Opens a network port within the deadline, blocking: run beside the
// program, on an opening thread (opening.cpp). connected is called once the
// server has taken the connection; an RFC 2217 agreement may then run past
// the deadline (agreementDeadline).
Opened openNetwork(const NetworkAddress& address, const NameLookup& lookup,
                   NetClock::time_point deadline, const std::function<void()>& connected = {});

// The kernel's measures of a connection's path.
struct PathTimes {
    NetClock::duration roundTrip;  // smoothed
    NetClock::duration retransmit; // how long a lost segment waits to go again
};
std::optional<PathTimes> kernelPathTimes(int fd);

// Until when a server that has taken the connection may take to agree on
// the option: the opening's deadline, or on a slow path as long as an answer
// needs with its request lost twice on the way (or the request and the
// answer once each), so that a server that answers is not given up for the
// path's losses; never longer than a silent server is given once open.
NetClock::time_point agreementDeadline(NetClock::time_point deadline,
                                       NetClock::time_point connected,
                                       std::optional<PathTimes> path);

// Takes over the connected socket: a Telnet client with the Com Port Control
// option, agreed on before the deadline. connectTime is the first measure
// of the round trip.
Opened openRfc2217(int fd, NetClock::duration connectTime, NetClock::time_point deadline);

// The kernel's estimate of the connection's round trip (smoothed); nullopt
// when it has none. Its variation is left out: a server's delayed
// acknowledgements make it large on a local network, where the window must
// stay short.
std::optional<NetClock::duration> kernelRoundTrip(int fd);

// Keeps a pacer's round trip on the newest measure: the kernel's, read at
// most every REFRESH while the sender asks, or an answer of the server.
class RoundTripWatch {
  public:
    static constexpr std::chrono::milliseconds REFRESH{100};
    // The measure to take now, if one is due.
    std::optional<NetClock::duration> due(int fd, NetClock::time_point now) {
        if (now - lastRead_ < REFRESH) {
            return std::nullopt;
        }
        lastRead_ = now;
        return kernelRoundTrip(fd);
    }

  private:
    NetClock::time_point lastRead_{};
};

} // namespace platform::comm
