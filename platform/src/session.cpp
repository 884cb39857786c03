// The end of the session: SIGTERM, SIGHUP, SIGINT and the desktop's log-out
// ask every top-level window WM_QUERYENDSESSION, tell them WM_ENDSESSION,
// and end the message loop with exit code 0. Signals reach the loop through
// a pipe: the handler only writes one byte, which is all it may safely do.
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "gui_internal.h"

namespace platform::detail {

namespace {

int signalPipe[2] = {-1, -1};
bool endRequested = false;
// Set by a signal, cleared when the loop reads the pipe. A second signal
// while it is still set finds the loop stuck elsewhere and ends the process
// the default way, so a hung program can still be stopped.
volatile sig_atomic_t signalUnread = 0;

void onSignal(int sig) {
    if (signalUnread != 0) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    signalUnread = 1;
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
    errno = saved;
}

void drainPipe() {
    char bytes[64];
    signalUnread = 0;
    while (signalPipe[0] >= 0 && read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
}

} // namespace

void catchSessionSignals() {
    if (signalPipe[0] >= 0) {
        return;
    }
    if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        sigaction(sig, &action, nullptr);
    }
}

void installSessionEnd() {
    static bool installed = false;
    catchSessionSignals();
    if (installed || signalPipe[0] < 0) {
        return;
    }
    installed = true;
    // A signal caught before this point is still in the pipe and read at once.
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        drainPipe();
        requestSessionEnd();
    });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::commitDataRequest, app,
                         [](QSessionManager&) { requestSessionEnd(); });
    }
}

void requestSessionEnd() {
    endRequested = true;
    wakeQueue();
}

bool takeSessionEndRequest() {
    const bool requested = endRequested;
    endRequested = false;
    return requested;
}

void runSessionEnd() {
    std::vector<HWND> topLevels;
    for (HWND hwnd : allWindows()) {
        const Window* w = findWindow(hwnd);
        if (w != nullptr && isTopLevel(*w)) {
            topLevels.push_back(hwnd);
        }
    }
    bool allAgreed = true;
    for (HWND hwnd : topLevels) {
        if (IsWindow(hwnd) && SendMessage(hwnd, WM_QUERYENDSESSION, 0, 0) == 0) {
            allAgreed = false;
        }
    }
    for (HWND hwnd : topLevels) {
        if (IsWindow(hwnd)) {
            SendMessage(hwnd, WM_ENDSESSION, allAgreed ? TRUE : FALSE, 0);
        }
    }
    // The host ends the session whatever a window said.
    PostQuitMessage(0);
}

void resetSessionEnd() {
    drainPipe();
    endRequested = false;
}

} // namespace platform::detail
