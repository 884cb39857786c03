// The end of the session: SIGTERM, SIGHUP, SIGINT and the desktop's log-out
// ask every top-level window WM_QUERYENDSESSION, tell them WM_ENDSESSION,
// and end the message loop with exit code 0. Signals reach the loop through
// the pipe of host/session_signals.h.
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include "gui_internal.h"
#include "host/session_signals.h"

namespace platform::detail {

namespace {
bool endRequested = false;
} // namespace

void installSessionEnd() {
    static bool installed = false;
    host::catchSessionSignals();
    if (installed || host::sessionSignalFd() < 0) {
        return;
    }
    installed = true;
    // A signal caught before this point is still in the pipe and read at once.
    auto* notifier = new QSocketNotifier(host::sessionSignalFd(), QSocketNotifier::Read,
                                         QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        host::drainSessionSignals();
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
    host::drainSessionSignals();
    endRequested = false;
}

} // namespace platform::detail
