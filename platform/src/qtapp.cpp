// Process start: the Qt application object that the window services live on.
#include <QApplication>
#include <memory>
#include <vector>

#include "win/host.h"

namespace {
int savedArgc = 0;
std::vector<char*> savedArgv;
std::unique_ptr<QApplication> qtApp;
} // namespace

void platform::startup(int argc, char** argv) {
    savedArgv.assign(argv, argv + argc);
    savedArgv.push_back(nullptr);
    savedArgc = argc;
    if (!qtApp) {
        qtApp = std::make_unique<QApplication>(savedArgc, savedArgv.data());
        QApplication::setQuitOnLastWindowClosed(false);
    }
}

void platform::shutdown() {
    qtApp.reset();
}

std::span<char* const> platform::arguments() {
    return {savedArgv.data(), static_cast<std::size_t>(savedArgc)};
}
