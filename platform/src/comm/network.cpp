// The connection to a port on the network, and the raw byte stream of a
// tcp:// port, which has no modem lines, as a pseudo-terminal has none. Its
// output is paced to the line behind it all the same.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/log.h"
#include "line_pacer.h"
#include "network.h"

namespace platform::comm {
namespace {

class TcpBackend final : public Backend {
  public:
    TcpBackend(int fd, NetClock::duration connectTime) : fd_(fd) {
        pacer_.setRoundTrip(connectTime);
    }
    ~TcpBackend() override { ::close(fd_); }

    IoResult receive(std::span<BYTE> into) override { return readAvailable(fd_, into); }
    IoResult send(std::span<const BYTE> bytes) override {
        const IoResult sent = sendAvailable(fd_, bytes);
        pacer_.sent(sent.count, NetClock::now());
        return sent;
    }
    std::size_t sendBudget(const DCB&) override {
        const NetClock::time_point now = NetClock::now();
        if (const auto measured = roundTrip_.due(fd_, now)) {
            pacer_.setRoundTrip(*measured);
        }
        return pacer_.budget(now);
    }
    std::size_t pendingOutput() override { return pacer_.ahead(NetClock::now()); }
    bool apply(const DCB& dcb) override {
        pacer_.setLine(dcb);
        return true;
    }
    void setRts(bool) override {}
    void setDtr(bool) override {}
    ModemInputs modemInputs() override { return {}; }

  private:
    int fd_;
    LinePacer pacer_;
    RoundTripWatch roundTrip_;
};

struct Connection {
    int fd = -1;
    NetClock::duration took{}; // one round trip of the handshake
};

// Rounds down to whole milliseconds and stops at 0, because poll takes a negative timeout as a
// wait without end.
int msLeft(NetClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - NetClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A server that vanishes without closing (its power cut) is noticed by the
// kernel within SILENT_SERVER_LIMIT, idle or not; the socket then fails
// with ETIMEDOUT, as a lost device does.
void watchForSilence(int fd) {
    const int on = 1;
    const int idle = static_cast<int>(KEEPALIVE_IDLE.count());
    const int interval = static_cast<int>(KEEPALIVE_INTERVAL.count());
    // With a user timeout the kernel ends a connection whose probes went
    // unanswered that long; the count of probes then plays no part.
    const int probes = static_cast<int>(SILENT_SERVER_LIMIT / KEEPALIVE_INTERVAL);
    const auto limit = static_cast<unsigned>(SILENT_SERVER_LIMIT.count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
}

// One address tried without blocking past the deadline; no socket (-1)
// with the reason when it fails.
Connection connectTo(const Endpoint& e, NetClock::time_point deadline, std::string* reason) {
    const NetClock::time_point start = NetClock::now();
    const int fd = ::socket(e.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *reason = log::errorText(errno);
        return {};
    }
    watchForSilence(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&e.address), e.length) != 0) {
        if (errno != EINPROGRESS) {
            *reason = log::errorText(errno);
            ::close(fd);
            return {};
        }
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, msLeft(deadline));
        } while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t length = sizeof error;
        if (ready <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
            error != 0) {
            *reason = ready <= 0 ? "no answer in time" : log::errorText(error);
            ::close(fd);
            return {};
        }
    }
    // Packets are small and each waits for an answer.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {fd, NetClock::now() - start};
}

Connection connectWithin(const NetworkAddress& address, const NameLookup& lookup,
                         NetClock::time_point deadline, std::string* reason) {
    const NameAnswer answer = lookup(address.host, address.port);
    if (answer.endpoints.empty()) {
        *reason = "name lookup: " + (answer.error.empty() ? "no address" : answer.error);
        return {};
    }
    if (msLeft(deadline) == 0) {
        *reason = "no answer to the name lookup in time";
        return {};
    }
    Connection connection;
    *reason = "no answer in time";
    for (std::size_t i = 0;
         i < answer.endpoints.size() && connection.fd < 0 && msLeft(deadline) > 0; ++i) {
        connection = connectTo(answer.endpoints[i], deadline, reason);
    }
    return connection;
}

} // namespace

// Gives the parts only when the whole text fits. The scheme is matched in lower case at the very
// start, and the port stays text for the lookup.
std::optional<NetworkAddress> parseNetworkAddress(const std::string& url) {
    NetworkAddress address;
    std::string rest;
    if (url.rfind("tcp://", 0) == 0) {
        rest = url.substr(6);
    } else if (url.rfind("rfc2217://", 0) == 0) {
        address.rfc2217 = true;
        rest = url.substr(10);
    } else {
        return std::nullopt;
    }
    std::size_t colon;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return std::nullopt;
        }
        // For "[::1]:4000" the bracket closes at index 4, so the host is "::1" and the colon is at
        // 5.
        address.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) {
            return std::nullopt;
        }
        address.host = rest.substr(0, colon);
    }
    address.port = rest.substr(colon + 1);
    if (!address.port.empty() && address.port.back() == '/') {
        address.port.pop_back();
    }
    // At most five characters, all digits, so stoi below cannot throw; "99999" passes here and
    // fails the range check.
    if (address.host.empty() || address.port.empty() || address.port.size() > 5 ||
        address.port.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int port = std::stoi(address.port);
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return address;
}

Endpoint endpointOf(const addrinfo& a) {
    Endpoint e;
    e.family = a.ai_family;
    e.length = std::min<socklen_t>(a.ai_addrlen, sizeof e.address);
    std::memcpy(&e.address, a.ai_addr, e.length);
    return e;
}

NameAnswer systemLookup(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    NameAnswer answer;
    const int looked = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (looked != 0) {
        answer.error = looked == EAI_SYSTEM ? log::errorText(errno) : ::gai_strerror(looked);
        return answer;
    }
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        answer.endpoints.push_back(endpointOf(*a));
    }
    ::freeaddrinfo(found);
    return answer;
}

NetworkState& networkState() {
    static NetworkState state;
    return state;
}

std::optional<PathTimes> kernelPathTimes(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_rtt == 0) {
        return std::nullopt;
    }
    return PathTimes{std::chrono::microseconds(info.tcpi_rtt),
                     std::chrono::microseconds(info.tcpi_rto)};
}

std::optional<NetClock::duration> kernelRoundTrip(int fd) {
    if (const std::optional<PathTimes> path = kernelPathTimes(fd)) {
        return path->roundTrip;
    }
    return std::nullopt;
}

NetClock::time_point agreementDeadline(NetClock::time_point deadline,
                                       NetClock::time_point connected,
                                       std::optional<PathTimes> path) {
    if (!path) {
        return deadline;
    }
    // A segment lost twice goes again after one timeout and after two more.
    const NetClock::time_point answered = connected + path->roundTrip + 3 * path->retransmit;
    return std::max(deadline, std::min(answered, connected + SILENT_SERVER_LIMIT));
}

Opened openNetwork(const NetworkAddress& address, const NameLookup& lookup,
                   NetClock::time_point deadline, const std::function<void()>& connected) {
    Opened opened;
    const Connection connection = connectWithin(address, lookup, deadline, &opened.reason);
    if (connection.fd < 0) {
        opened.error = IE_HARDWARE;
        return opened;
    }
    if (connected) {
        connected();
    }
    if (address.rfc2217) {
        const NetClock::time_point agreeBy =
            agreementDeadline(deadline, NetClock::now(), kernelPathTimes(connection.fd));
        Opened agreed = openRfc2217(connection.fd, connection.took, agreeBy);
        if (!agreed.backend && agreed.reason.empty()) {
            agreed.reason = "the server did not agree to Com Port Control in time";
        }
        return agreed;
    }
    opened.backend = std::make_unique<TcpBackend>(connection.fd, connection.took);
    return opened;
}

} // namespace platform::comm
