// A later start on the same home raises the running window: the instance
// that holds the home's lock listens on a local socket in the home, and a
// start that finds the lock taken connects to it and asks.
//
// The socket is served by the event loop and never waited on: whoever
// connects, says nothing, says too much or comes in numbers cannot hold the
// program's thread, which also runs the link.
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>
#ifdef VX_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "gui_internal.h"
#include "host/host.h"
#include "host/log.h"

namespace {

namespace lg = platform::log;

// In a folder of the home that only its owner may enter: whoever may
// connect may ask, and only the owner's own starts should.
constexpr const char* SOCKET_FOLDER = "run";
constexpr const char* SOCKET_FILE = "instance.sock";
constexpr char REQUEST[] = "raise\n";
// The answers: the window was raised; there is none to show, in service
// mode or not.
constexpr const char* RAISED = "raised\n";
constexpr const char* SERVICE = "service\n";
constexpr const char* WINDOWLESS = "windowless\n";
// An asker writes its few bytes right after connecting.
constexpr std::size_t REQUEST_LIMIT = 64;
constexpr int REQUEST_DEADLINE_MS = 1000;
constexpr std::size_t PEER_LIMIT = 8;
constexpr int ANSWER_WAIT_MS = 2000;

std::string socketFolder() {
    return platform::homeDir() + "/" + SOCKET_FOLDER;
}

// False when the home's path is too long for a socket address.
bool socketAddress(sockaddr_un* address) {
    const std::string path = socketFolder() + "/" + SOCKET_FILE;
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) {
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The socket's folder, made if need be, a folder (not a link) of this user
// with no access for anyone else, whatever the umask made of it.
bool ownerOnlyFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        lg::write(lg::Level::Warn, "instance socket: cannot make %s: %s", folder.c_str(),
                  std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        lg::write(lg::Level::Warn, "instance socket: %s is not a folder of this user",
                  folder.c_str());
        return false;
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        lg::write(lg::Level::Warn, "instance socket: cannot make %s the owner's only: %s",
                  folder.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

struct Peer {
    int fd = -1;
    std::string said;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QTimer> deadline;
};

int listener = -1;
QSocketNotifier* notifier = nullptr;
HWND raised = 0;
std::vector<std::unique_ptr<Peer>> peers;

void drop(Peer* peer) {
    for (auto at = peers.begin(); at != peers.end(); ++at) {
        if (at->get() == peer) {
            ::close(peer->fd);
            // The notifier or the timer that got here is still running:
            // deleted once it has returned.
            QSocketNotifier* readable = (*at)->readable.release();
            QTimer* deadline = (*at)->deadline.release();
            readable->setEnabled(false);
            deadline->stop();
            readable->deleteLater();
            deadline->deleteLater();
            peers.erase(at);
            return;
        }
    }
}

// Raises the window when there is one to be seen; the answer says which.
const char* raiseWindow() {
    const QString platformName = QGuiApplication::platformName();
    platform::detail::Window* w = platform::detail::findWindow(raised);
    if (platformName == "offscreen" || platformName == "minimal" || w == nullptr ||
        w->widget == nullptr) {
        const bool service = platform::serviceMode();
        lg::write(lg::Level::Info, "a later start on this home asked for the window: %s",
                  service ? "none is shown in service mode" : "none is shown");
        return service ? SERVICE : WINDOWLESS;
    }
    QWidget* widget = w->widget;
    if (widget->isMinimized()) {
        widget->showNormal();
    }
    widget->raise();
    widget->activateWindow();
#ifdef VX_HAVE_XCB
    // Qt stamps its request with the time of the last event it saw, which
    // is older than the focus change that took the focus away: on a display
    // without a window manager the server would ignore it.
    if (platformName == "xcb") {
        if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
            if (xcb_connection_t* connection = x11->connection()) {
                xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT,
                                    static_cast<xcb_window_t>(widget->winId()), XCB_CURRENT_TIME);
                xcb_flush(connection);
            }
        }
    }
#endif
    return RAISED;
}

void readFrom(Peer* peer) {
    char chunk[REQUEST_LIMIT + 1];
    ssize_t n;
    do {
        n = ::recv(peer->fd, chunk, sizeof chunk, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
    }
    if (n <= 0) {
        drop(peer); // gone before a whole request
        return;
    }
    peer->said.append(chunk, static_cast<std::size_t>(n));
    const std::size_t end = peer->said.find('\n');
    if (end == std::string::npos) {
        if (peer->said.size() > REQUEST_LIMIT) {
            lg::write(lg::Level::Warn, "instance socket: a request of over %zu bytes: not read",
                      REQUEST_LIMIT);
            drop(peer);
        }
        return;
    }
    if (peer->said.compare(0, end + 1, REQUEST) == 0) {
        const char* answer = raiseWindow();
        [[maybe_unused]] const ssize_t sent =
            ::send(peer->fd, answer, std::strlen(answer), MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
        lg::write(lg::Level::Warn, "instance socket: unknown request \"%s\"",
                  peer->said.substr(0, std::min(end, REQUEST_LIMIT)).c_str());
    }
    drop(peer);
}

void takeConnections() {
    // A few at a time: the rest at the loop's next turn, after the link's.
    for (std::size_t taken = 0; taken < PEER_LIMIT; ++taken) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return; // EAGAIN: all taken; any other error: tried again at the next
        }
        auto peer = std::make_unique<Peer>();
        Peer* p = peer.get();
        p->fd = fd;
        p->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        p->deadline = std::make_unique<QTimer>();
        if (peers.size() >= PEER_LIMIT) {
            // The oldest has had the longest to speak: a crowd that says
            // nothing keeps no newcomer out.
            lg::write(lg::Level::Debug,
                      "instance socket: %zu connections at once: the oldest closed", PEER_LIMIT);
            drop(peers.front().get());
        }
        peers.push_back(std::move(peer));
        QObject::connect(p->readable.get(), &QSocketNotifier::activated, p->readable.get(),
                         [p] { readFrom(p); });
        p->deadline->setSingleShot(true);
        QObject::connect(p->deadline.get(), &QTimer::timeout, p->deadline.get(), [p] {
            lg::write(lg::Level::Debug, "instance socket: no request within %d ms: closed",
                      REQUEST_DEADLINE_MS);
            drop(p);
        });
        p->deadline->start(REQUEST_DEADLINE_MS);
        // An asker's request is usually there already.
        readFrom(p);
    }
}

} // namespace

bool platform::serveRaiseRequests(HWND window) {
    raised = window;
    if (listener >= 0) {
        return true;
    }
    sockaddr_un address;
    if (!socketAddress(&address) || !ownerOnlyFolder(socketFolder())) {
        return false;
    }
    // The lock is ours: a socket file left by an instance that crashed is stale.
    ::unlink(address.sun_path);
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, 0600) != 0 || ::listen(listener, 16) != 0) {
        lg::write(lg::Level::Warn, "instance socket: cannot listen on %s: %s", address.sun_path,
                  std::strerror(errno));
        if (listener >= 0) {
            ::close(listener);
        }
        listener = -1;
        return false;
    }
    notifier = new QSocketNotifier(listener, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { takeConnections(); });
    return true;
}

void platform::stopServingRaiseRequests() {
    if (listener < 0) {
        return;
    }
    while (!peers.empty()) {
        drop(peers.back().get());
    }
    delete notifier;
    notifier = nullptr;
    ::close(listener);
    listener = -1;
    raised = 0;
    sockaddr_un address;
    if (socketAddress(&address)) {
        ::unlink(address.sun_path);
    }
}

platform::RaiseAnswer platform::askRunningInstanceToRaise() {
    sockaddr_un address;
    if (!socketAddress(&address)) {
        return RaiseAnswer::None;
    }
    // Not blocking: an instance that is stuck, or whose queue is full, gets
    // no second chance to hold this start too.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return RaiseAnswer::None;
    }
    RaiseAnswer answer = RaiseAnswer::None;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, REQUEST, sizeof REQUEST - 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof REQUEST - 1)) {
        // This start has nothing else to do; the running one answers at once.
        char text[16] = {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ANSWER_WAIT_MS) > 0 && ::recv(fd, text, sizeof text - 1, 0) > 0) {
            answer = std::strcmp(text, RAISED) == 0       ? RaiseAnswer::Raised
                     : std::strcmp(text, SERVICE) == 0    ? RaiseAnswer::NoWindowService
                     : std::strcmp(text, WINDOWLESS) == 0 ? RaiseAnswer::NoWindow
                                                          : RaiseAnswer::None;
        }
    }
    ::close(fd);
    return answer;
}
