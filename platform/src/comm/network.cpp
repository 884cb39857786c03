// The connection to a port on the network, and the raw byte stream of a
// tcp:// port, which has no modem lines, as a pseudo-terminal has none. Its
// output is paced to the line behind it all the same.
#include <cerrno>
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
    std::size_t sendBudget(const DCB&) override { return pacer_.budget(NetClock::now()); }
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
};

struct Connection {
    int fd = -1;
    NetClock::duration took{}; // one round trip of the handshake
};

int msLeft(NetClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - NetClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One address tried without blocking past the deadline; no socket (-1)
// with the reason when it fails.
Connection connectTo(const addrinfo& a, NetClock::time_point deadline, std::string* reason) {
    const NetClock::time_point start = NetClock::now();
    const int fd =
        ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) {
        *reason = log::errorText(errno);
        return {};
    }
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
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

// A name is looked up within the same limit as the connection: a dead name
// server must not hold the opening longer than an unreachable port does.
addrinfo* lookUpWithin(const NetworkAddress& address, NetClock::time_point deadline,
                       std::string* reason) {
    const addrinfo hints = lookupHints();
    struct Lookup {
        std::string host, port;
        addrinfo hints{};
        gaicb request{};
    };
    auto* lookup = new Lookup{address.host, address.port, hints, {}};
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->port.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* requests[] = {&lookup->request};
    if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
        delete lookup;
        *reason = "the name lookup could not start";
        return nullptr;
    }
    while (::gai_error(&lookup->request) == EAI_INPROGRESS && msLeft(deadline) > 0) {
        const int left = msLeft(deadline);
        const timespec wait{left / 1000, (left % 1000) * 1'000'000L};
        ::gai_suspend(requests, 1, &wait);
    }
    if (::gai_error(&lookup->request) == EAI_INPROGRESS &&
        ::gai_cancel(&lookup->request) == EAI_NOTCANCELED) {
        // The lookup still runs and will write into its record: left to it.
        *reason = "no answer to the name lookup in time";
        return nullptr;
    }
    const int looked = ::gai_error(&lookup->request);
    addrinfo* found = looked == 0 ? lookup->request.ar_result : nullptr;
    delete lookup;
    if (found == nullptr) {
        *reason = std::string("name lookup: ") + ::gai_strerror(looked);
    }
    return found;
}

Connection connectWithin(const NetworkAddress& address, NetClock::time_point deadline,
                         std::string* reason) {
    addrinfo* found = lookUpAddress(address, deadline, reason);
    if (found == nullptr) {
        return {};
    }
    Connection connection;
    *reason = "no answer in time";
    for (const addrinfo* a = found; a != nullptr && connection.fd < 0 && msLeft(deadline) > 0;
         a = a->ai_next) {
        connection = connectTo(*a, deadline, reason);
    }
    ::freeaddrinfo(found);
    return connection;
}

} // namespace

addrinfo lookupHints() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    return hints;
}

AddressLookup lookUpAddress = lookUpWithin;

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

Opened openNetwork(const std::string& url) {
    Opened opened;
    const std::optional<NetworkAddress> address = parseNetworkAddress(url);
    if (!address) {
        opened.error = IE_BADID;
        opened.reason = "not an address of the form tcp://HOST:PORT or rfc2217://HOST:PORT";
        return opened;
    }
    const NetClock::time_point deadline = NetClock::now() + NETWORK_OPEN_LIMIT;
    const Connection connection = connectWithin(*address, deadline, &opened.reason);
    if (connection.fd < 0) {
        opened.error = IE_HARDWARE;
        return opened;
    }
    if (address->rfc2217) {
        Opened agreed = openRfc2217(connection.fd, connection.took, deadline);
        if (!agreed.backend && agreed.reason.empty()) {
            agreed.reason = "the server did not agree to Com Port Control in time";
        }
        return agreed;
    }
    opened.backend = std::make_unique<TcpBackend>(connection.fd, connection.took);
    return opened;
}

} // namespace platform::comm
