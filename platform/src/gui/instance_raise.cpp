// A later start on the same home raises the running window: the instance
// that holds the home's lock listens on a local socket in the home, and a
// start that finds the lock taken connects to it and asks.
#include <QGuiApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#ifdef VX_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "gui_internal.h"
#include "host/host.h"

namespace {

constexpr const char* SOCKET_FILE = "instance.sock";
constexpr char REQUEST[] = "raise\n";

// Empty when the home's path is too long for a socket address.
bool socketAddress(sockaddr_un* address) {
    const std::string path = platform::homeDir() + "/" + SOCKET_FILE;
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) {
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int listener = -1;
QSocketNotifier* notifier = nullptr;
HWND raised = 0;

void raiseWindow() {
    platform::detail::Window* w = platform::detail::findWindow(raised);
    if (w == nullptr || w->widget == nullptr) {
        return;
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
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* connection = x11->connection();
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT,
                            static_cast<xcb_window_t>(widget->winId()), XCB_CURRENT_TIME);
        xcb_flush(connection);
    }
#endif
}

void takeRequest() {
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
        return;
    }
    char text[sizeof REQUEST] = {};
    // The asker writes its few bytes right after connecting; one that says
    // nothing is not waited for long.
    pollfd p{peer, POLLIN, 0};
    ssize_t n = 0;
    if (::poll(&p, 1, 500) > 0) {
        n = ::recv(peer, text, sizeof text - 1, MSG_DONTWAIT);
    }
    ::close(peer);
    if (n > 0 && std::strcmp(text, REQUEST) == 0) {
        raiseWindow();
    }
}

} // namespace

bool platform::serveRaiseRequests(HWND window) {
    raised = window;
    if (listener >= 0) {
        return true;
    }
    sockaddr_un address;
    if (!socketAddress(&address)) {
        return false;
    }
    // The lock is ours: a socket file left by an instance that crashed is stale.
    ::unlink(address.sun_path);
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        listener = -1;
        return false;
    }
    notifier = new QSocketNotifier(listener, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { takeRequest(); });
    return true;
}

void platform::stopServingRaiseRequests() {
    if (listener < 0) {
        return;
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

bool platform::askRunningInstanceToRaise() {
    sockaddr_un address;
    if (!socketAddress(&address)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool sent =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, REQUEST, sizeof REQUEST - 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof REQUEST - 1);
    ::close(fd);
    return sent;
}
