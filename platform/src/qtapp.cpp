// Process start: the Qt application object that the window services live on.
#include <QApplication>
#include <memory>
#include <vector>

#include "dc.h"
#include "gui_internal.h"
#include "win/host.h"

namespace {
// QApplication keeps a reference to the count and the pointer to the arguments, so both must
// outlive it.
int savedArgc = 0;
std::vector<char*> savedArgv;
std::unique_ptr<QApplication> qtApp;
} // namespace

void platform::startup(int argc, char** argv) {
    savedArgv.assign(argv, argv + argc);
    // The closing null that argv has by convention; savedArgc does not count it.
    savedArgv.push_back(nullptr);
    savedArgc = argc;
    if (qtApp) {
        return;
    }
    qtApp = std::make_unique<QApplication>(savedArgc, savedArgv.data());
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(qtApp.get(), &QGuiApplication::applicationStateChanged, qtApp.get(),
                     [](Qt::ApplicationState state) {
                         detail::noteApplicationActive(state == Qt::ApplicationActive);
                     });
    QObject::connect(qtApp.get(), &QApplication::focusChanged, qtApp.get(),
                     [](QWidget*, QWidget* now) {
                         // Qt reports null when the focus leaves the application; the widget noted
                         // last then stays noted.
                         if (now != nullptr) {
                             detail::noteFocusWidget(now);
                         }
                     });
    // Needs the application object, which owns the signal notifier and reports the desktop's
    // log-out.
    detail::installSessionEnd();
}

void platform::shutdown() {
    detail::destroyAllWindowsSilently();
    detail::removeWindowDeviceContexts();
    // Goes last, because widgets must not outlive the application object.
    qtApp.reset();
}

std::span<char* const> platform::arguments() {
    // Qt takes the options it knows out of the list and lowers the count, so those are missing
    // here.
    return {savedArgv.data(), static_cast<std::size_t>(savedArgc)};
}
