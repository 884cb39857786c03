// The rows of a network port: the name looked up, the connection made, and
// for RFC 2217 the option agreed and the round trip of one question.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "comm/network.h"
#include "comm/rfc2217_session.h"
#include "commands.h"

namespace vxsetup {

namespace {

using Clock = platform::comm::NetClock;

constexpr unsigned char IAC = 255, WILL = 251, DO = 253, DONT = 254, SB = 250, SE = 240;
constexpr unsigned char COM_PORT = 44, SET_BAUDRATE = 1, ANSWER = 100;

int msLeft(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string addressText(const sockaddr* a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    } else if (a->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text,
                    sizeof text);
    }
    return text;
}

// -1 with errno when no connection is made within the limit.
int connectWithin(const addrinfo* a, Clock::time_point until) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&p, 1, msLeft(until)) <= 0) {
        error = ETIMEDOUT;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

constexpr int CLOSED = -2;

// Reads until the bytes hold one of the patterns or the time is up: the
// index of the pattern, -1 for none, CLOSED when the server closed the
// connection first.
int awaitFirst(int fd, const std::vector<std::vector<unsigned char>>& patterns,
               Clock::time_point until, std::vector<unsigned char>& got) {
    for (;;) {
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            if (std::search(got.begin(), got.end(), patterns[i].begin(), patterns[i].end()) !=
                got.end()) {
                return static_cast<int>(i);
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, msLeft(until)) <= 0) {
            return -1;
        }
        unsigned char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return n == 0 || errno == ECONNRESET ? CLOSED : -1;
        }
        got.insert(got.end(), buffer, buffer + n);
    }
}

// The row of a server that closed the connection where an answer was awaited,
// with what it said, read as the program reads it.
void closedRow(Rows& rows, const char* row, const std::vector<unsigned char>& got) {
    platform::comm::Rfc2217Session session(Clock::now());
    session.fromServer(got, Clock::now());
    const std::string said = session.parting();
    rows.fail(row, said.empty() ? "the server closed the connection" : said,
              "its words say why; the usual: another client holds its port (another PC, a "
              "terminal, the session of a PC that lost power), or its own device is missing");
}

// "3 s", "8.8 s": what the opening is given, as a user reads it.
std::string secondsText(Clock::duration d) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
    return std::to_string(tenths / 10) +
           (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

void send(int fd, const std::vector<unsigned char>& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

} // namespace

bool checkNetwork(const std::string& url, const std::string& settings, Rows& rows) {
    const auto address = platform::comm::parseNetworkAddress(url);
    if (!address) {
        rows.fail("address", "cannot read \"" + url + "\"",
                  "write rfc2217://HOST:PORT or tcp://HOST:PORT on the entry's first line");
        return false;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int looked = ::getaddrinfo(address->host.c_str(), address->port.c_str(), &hints, &found);
    if (looked != 0 || found == nullptr) {
        rows.fail("name lookup", address->host + ": " + ::gai_strerror(looked),
                  "check the server's name (or write its address) and this machine's DNS");
        return false;
    }
    rows.ok("name lookup", address->host + " is " + addressText(found->ai_addr));
    const auto start = Clock::now();
    const Clock::time_point limit = start + platform::comm::NETWORK_OPEN_LIMIT;
    const int fd = connectWithin(found, limit);
    const int error = errno;
    const std::string where = addressText(found->ai_addr) + " port " + address->port;
    ::freeaddrinfo(found);
    if (fd < 0) {
        rows.fail("connection", where + ": " + std::strerror(error),
                  "is the device server on and listening on port " + address->port +
                      "? a firewall between?");
        return false;
    }
    const auto connected = Clock::now();
    rows.ok(
        "connection",
        where + " in " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(connected - start).count()) +
            " ms");
    if (!address->rfc2217) {
        ::close(fd);
        return true;
    }
    // The server must take the option, then answer a question about the line,
    // in the time the program gives it on this path.
    const Clock::time_point until =
        platform::comm::agreementDeadline(limit, connected, platform::comm::kernelPathTimes(fd));
    const std::string within = " within " + secondsText(until - start);
    send(fd, {IAC, WILL, COM_PORT});
    std::vector<unsigned char> got;
    const int agreed = awaitFirst(fd, {{IAC, DO, COM_PORT}, {IAC, DONT, COM_PORT}}, until, got);
    if (agreed == CLOSED) {
        closedRow(rows, "options", got);
        ::close(fd);
        return false;
    }
    if (agreed == 1) {
        // A Telnet server whose port is set up on its side: it serves, as
        // long as that port runs as the plotter does.
        rows.warn("options",
                  "the server refuses COM-PORT-OPTION: its port runs as it is set there, and "
                  "must run at " +
                      settings,
                  "set the server's port to " + settings +
                      " (or let it take the settings: ser2net's accepter telnet(rfc2217)); "
                      "vxsetup listen then shows whether the plotter's bytes arrive whole");
        ::close(fd);
        return true;
    }
    if (agreed != 0) {
        rows.fail("options", "no agreement to COM-PORT-OPTION" + within,
                  "is it an RFC 2217 server? (ser2net: accepter telnet(rfc2217)); a raw "
                  "port takes tcp://");
        ::close(fd);
        return false;
    }
    rows.ok("options", "COM-PORT-OPTION agreed");
    const auto asked = Clock::now();
    send(fd, {IAC, SB, COM_PORT, SET_BAUDRATE, 0, 0, 0, 0, IAC, SE});
    // What came before stays: a server that closes now said why then.
    const int answered = awaitFirst(fd, {{IAC, SB, COM_PORT, SET_BAUDRATE + ANSWER}}, until, got);
    if (answered == CLOSED) {
        closedRow(rows, "round trip", got);
        ::close(fd);
        return false;
    }
    if (answered != 0) {
        rows.fail("round trip", "no answer to a question of the line's speed" + within,
                  "the server agrees to the option but does not answer it: update or mend it");
        ::close(fd);
        return false;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count();
    rows.ok("round trip", std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) +
                              " ms for a question of the line's speed");
    ::close(fd);
    return true;
}

} // namespace vxsetup
