/*
 * Finds out within a time limit whether the server the CUPS client library would use responds at
 * all, and loads that library on demand. askPrintServer reads the server's name through cupsCall,
 * resolves a host name when there is one, connects without blocking, sends one small request and
 * waits for the socket to become readable. Its waits for the lookup, the connection and the answer
 * go through serveTimersUntil, which keeps dispatching timer messages. One deadline, fixed at the
 * start, covers all these steps.
 */
#include "print_server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

#include "gui/gui_internal.h"
#include "host/log.h"
#include "win/user.h"

namespace platform::detail {

namespace {

// How often a wait looks at the name lookup, which has no descriptor.
constexpr std::chrono::milliseconds LOOK_AGAIN{10};

// Until `ready` holds or the deadline passes: the program's timers (the
// link's steps) and the paints they cause are served meanwhile; input waits
// in the queue, so no second printout begins inside this one.
bool serveTimersUntil(const std::function<bool()>& ready, Clock::time_point deadline) {
    for (;;) {
        // Tested before the deadline, so a condition that already holds succeeds even when no time
        // is left.
        if (ready()) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        MSG msg;
        // Each wait ends after 10 ms at the latest, or at the deadline if that is nearer: with 3
        // ms left it waits 3 ms.
        if (waitMessage(&msg, 0, WM_TIMER, WM_TIMER, std::min(deadline, now + LOOK_AGAIN),
                        &ready)) {
            DispatchMessage(&msg);
            while (PeekMessage(&msg, 0, WM_PAINT, WM_PAINT, PM_REMOVE)) {
                DispatchMessage(&msg);
            }
        }
    }
}

bool pollsReady(int fd, short events) {
    pollfd p{fd, events, 0};
    // A timeout of 0 only looks and never blocks. poll also reports errors and hang-ups that were
    // not asked for, so a failed connection counts as ready too.
    return ::poll(&p, 1, 0) > 0;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// A lookup still running at its deadline is cancelled; one that cannot be
// keeps its request, which the library writes into when it ends.
struct NameLookup {
    // The request points at these hints and into both strings, so they must stay unchanged and in
    // place while a lookup runs.
    addrinfo hints{};
    std::string host;
    std::string port;
    gaicb request{};
    ~NameLookup() {
        if (request.ar_result != nullptr) {
            ::freeaddrinfo(request.ar_result);
        }
    }
};

// The addresses of HOST:PORT, or the reason there are none.
addrinfo* lookUp(std::unique_ptr<NameLookup>& lookup, Clock::time_point deadline,
                 std::string& why) {
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->port.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[] = {&lookup->request};
    sigevent none{};
    none.sigev_notify = SIGEV_NONE;
    if (const int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, &none); rc != 0) {
        why = std::string("its name cannot be looked up: ") + ::gai_strerror(rc);
        return nullptr;
    }
    gaicb* request = &lookup->request;
    if (!serveTimersUntil([request] { return ::gai_error(request) != EAI_INPROGRESS; }, deadline)) {
        if (::gai_cancel(request) != EAI_CANCELED) {
            // Gives up ownership without destroying, so the memory the library may still use stays
            // valid; the caller's pointer is null afterwards.
            static_cast<void>(lookup.release());
        }
        why = "its name was not found in time";
        return nullptr;
    }
    if (const int rc = ::gai_error(request); rc != 0) {
        why = std::string("its name cannot be looked up: ") + ::gai_strerror(rc);
        return nullptr;
    }
    // Still owned by the lookup, whose destructor frees the list; the caller must keep it alive
    // while reading the addresses.
    return request->ar_result;
}

// Connected to one of the addresses by the deadline; -1 with the reason.
int connectTo(const sockaddr* address, socklen_t length, int family, Clock::time_point deadline,
              std::string& why) {
    Descriptor s;
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can happen in
    // serveTimersUntil.
    s.fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (::connect(s.fd, address, length) != 0) {
        if (errno != EINPROGRESS) {
            why = std::strerror(errno);
            return -1;
        }
        const int fd = s.fd;
        if (!serveTimersUntil([fd] { return pollsReady(fd, POLLOUT); }, deadline)) {
            why = "no connection in time";
            return -1;
        }
        int error = 0;
        socklen_t size = sizeof error;
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            why = std::strerror(error != 0 ? error : errno);
            return -1;
        }
    }
    // Leaves -1 behind, so the destructor does not close the descriptor handed to the caller.
    return std::exchange(s.fd, -1);
}

// The server the client library would use: a socket's path, or a host name
// and its port; empty when the library cannot be used.
struct ServerName {
    std::string name;
    int port = 0;
    bool known = false;
    // A leading slash marks a socket's path, which is spelled without a port; the name "printhost"
    // with port 631 is spelled "printhost:631".
    bool socket() const { return name.starts_with("/"); }
    // As cupsSetServer takes it.
    std::string spelled() const { return socket() ? name : name + ":" + std::to_string(port); }
};

ServerName serverName() {
    ServerName server;
    auto* name = cupsCall<const char*()>("cupsServer");
    auto* port = cupsCall<int()>("ippPort");
    if (name != nullptr && port != nullptr) {
        server.name = name() != nullptr ? name() : "";
        server.port = port();
        server.known = true;
    }
    return server;
}

} // namespace

void* cupsFunction(const char* name) {
    // Runs once: a failure to open is remembered, so later calls return null without another
    // attempt or log line. A missing function, by contrast, is logged at each call.
    static void* const library = [] {
        void* opened = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
        if (opened == nullptr) {
            platform::log::write(platform::log::Level::Warn, "cannot print: %s", ::dlerror());
        }
        return opened;
    }();
    if (library == nullptr) {
        return nullptr;
    }
    void* function = ::dlsym(library, name);
    if (function == nullptr) {
        platform::log::write(platform::log::Level::Warn, "cannot print: %s", ::dlerror());
    }
    return function;
}

PrintServerSetAside::PrintServerSetAside(bool setAside) {
    // Without setAside the default ServerName has known false, so the constructor returns below
    // and the library keeps its server.
    const ServerName server = setAside ? serverName() : ServerName{};
    auto* setServer = cupsCall<void(const char*)>("cupsSetServer");
    if (!server.known || setServer == nullptr) {
        return;
    }
    saved_ = server.spelled();
    setServer("/nonexistent/vessaro/print-server-set-aside.sock");
    setAside_ = true;
}

PrintServerSetAside::~PrintServerSetAside() {
    if (setAside_) {
        // Needs no null test: setAside_ is set only after this same function was found.
        cupsCall<void(const char*)>("cupsSetServer")(saved_.c_str());
    }
}

PrintServerAnswer askPrintServer(std::chrono::milliseconds wait) {
    PrintServerAnswer answer;
    const ServerName server = serverName();
    if (!server.known) {
        answer.why = "the CUPS client library cannot be used";
        return answer;
    }
    // Shared by all steps: a lookup that takes 2 of 5 seconds leaves 3 for connecting and the
    // answer.
    const Clock::time_point deadline = Clock::now() + wait;
    const std::string& name = server.name;
    answer.server = server.spelled();
    Descriptor s;
    if (server.socket()) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must leave room for its terminator, which the zeroed address supplies.
        if (name.size() >= sizeof address.sun_path) {
            answer.why = "its socket's path is too long";
            return answer;
        }
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        s.fd = connectTo(reinterpret_cast<const sockaddr*>(&address), sizeof address, AF_UNIX,
                         deadline, answer.why);
    } else {
        auto lookup = std::make_unique<NameLookup>();
        // "[::1]" for an address of IPv6.
        lookup->host = name.size() > 2 && name.front() == '[' && name.back() == ']'
                           ? name.substr(1, name.size() - 2)
                           : name;
        lookup->port = std::to_string(server.port);
        const addrinfo* found = lookUp(lookup, deadline, answer.why);
        // Addresses are tried in the order given until one connects; each failure overwrites the
        // reason of the one before.
        for (const addrinfo* a = found; a != nullptr && s.fd < 0; a = a->ai_next) {
            s.fd = connectTo(a->ai_addr, a->ai_addrlen, a->ai_family, deadline, answer.why);
        }
    }
    if (s.fd < 0) {
        answer.why = "it cannot be reached: " + answer.why;
        return answer;
    }
    // Any answer will do, a refusal too: a server that says anything answers
    // the library's requests as quickly.
    const std::string request =
        "OPTIONS * HTTP/1.1\r\nHost: " + (server.socket() ? std::string("localhost") : name) +
        "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error here instead of a SIGPIPE
    // that could end the program. A partial send counts as a failure.
    if (::send(s.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        answer.why = std::string("it cannot be reached: ") + std::strerror(errno);
        return answer;
    }
    const int fd = s.fd;
    if (!serveTimersUntil([fd] { return pollsReady(fd, POLLIN); }, deadline)) {
        // Rounded up to whole seconds: 1500 ms is reported as 2 s.
        answer.why = "it does not answer (" +
                     std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) + " s)";
        return answer;
    }
    // The reply is not read; the descriptor closes on return.
    answer.answers = true;
    return answer;
}

} // namespace platform::detail
