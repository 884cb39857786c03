// Process start: the Qt application object that the window services live on.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QThread>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "device_contexts.h"
#include "gui_internal.h"
#include "host/host.h"
#include "host/log.h"
#include "host/scheduling.h"
#include "host/session_bus.h"
#include "host/session_signals.h"

namespace {
int savedArgc = 0;
std::vector<char*> savedArgv;
// Not destroyed at exit: a Qt application torn down among the static
// destructors crashes; shutdown() ends it while Qt is still whole.
QApplication* qtApp = nullptr;
// While the application object is made: a fatal remark of Qt's then means
// the window system could not start, which is said as such.
bool starting = false;
// Qt's last remark while starting: why the window system did not come up.
std::string startRemark;

const char* displayName() {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return nullptr;
}
QString desktopEntry;
} // namespace

void platform::setDesktopEntry(const char* name) {
    desktopEntry = QString::fromUtf8(name);
}

void platform::startup(int argc, char** argv) {
    savedArgv.assign(argv, argv + argc);
    savedArgv.push_back(nullptr);
    savedArgc = argc;
    if (qtApp) {
        return;
    }
    // A session that ends while the window system starts still ends cleanly.
    host::catchSessionSignals();
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread starts: the comm writers inherit it.
    host::askForShortSlices();
    host::askForPreciseWakeUps();
    // Before any thread starts, as it sets the environment.
    host::markUnreachableSessionBus();
    // Qt's own remarks (no XDG_RUNTIME_DIR under systemd, and the like) go
    // through the diagnostic channel: one format, and only when asked for.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtFatalMsg && starting) {
            namespace lg = platform::log;
            if (const char* name = displayName()) {
                lg::write(
                    lg::Level::Error,
                    "no display: %s cannot be reached (set DISPLAY, or run with --service)%s%s",
                    name, startRemark.empty() ? "" : ": Qt: ", startRemark.c_str());
            } else {
                lg::write(lg::Level::Error, "no display: set DISPLAY, or run with --service");
            }
            std::_Exit(EXIT_UNAVAILABLE);
        }
        if (starting && type != QtDebugMsg && type != QtInfoMsg) {
            startRemark = text.toStdString();
        }
        // Only on the program's thread: the window procedures run there.
        if (!starting && type == QtWarningMsg && QThread::currentThread() == qApp->thread() &&
            platform::detail::displayConnectionBroken()) {
            platform::detail::endForLostDisplay(text.toLocal8Bit().constData());
        }
        // Qt ends the process after a fatal remark.
        const platform::log::Level level = type == QtFatalMsg      ? platform::log::Level::Error
                                           : type == QtCriticalMsg ? platform::log::Level::Warn
                                                                   : platform::log::Level::Debug;
        platform::log::write(level, "Qt: %s", text.toLocal8Bit().constData());
    });
    // The menu bar stays in the window, as every menu bar here is made:
    // a bar that asked first would ask the desktop's bus for a global menu.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    starting = true;
    qtApp = new QApplication(savedArgc, savedArgv.data());
    starting = false;
    // Qt gives the C library the user's locale; numbers in the profiles are
    // written with a point in every language ("3,1.5,2.0,..."), as the tools,
    // which keep the C locale, read them.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setQuitOnLastWindowClosed(false);
    detail::installMenuBarStyle();
    if (!desktopEntry.isEmpty()) {
        QGuiApplication::setDesktopFileName(desktopEntry);
    }
    QObject::connect(qtApp, &QGuiApplication::applicationStateChanged, qtApp,
                     [](Qt::ApplicationState state) {
                         detail::noteApplicationActive(state == Qt::ApplicationActive);
                     });
    QObject::connect(qtApp, &QApplication::focusChanged, qtApp, [](QWidget*, QWidget* now) {
        if (now != nullptr) {
            detail::noteFocusWidget(now);
        }
    });
    detail::installSessionEnd();
    // Each time the loop has nothing left to do: beside busy programs, the
    // link's next step would otherwise now and then wait a whole tick.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     qtApp, [] { host::giveWayBeforeSleeping(); });
}

void platform::shutdown() {
    detail::destroyAllWindowsSilently();
    detail::removeWindowDeviceContexts();
    delete qtApp;
    qtApp = nullptr;
}

std::span<char* const> platform::arguments() {
    return {savedArgv.data(), static_cast<std::size_t>(savedArgc)};
}
