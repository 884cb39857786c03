// The process entry: starts the platform and hands over to WinMain.
#include <optional>
#include <string>

#include "app/startup.h"
#include "host/host.h"

int main(int argc, char** argv) {
    platform::openStandardStreams();
    if (const std::optional<int> status = platform::readOptions(argc, argv, VESSARO_VERSION)) {
        return *status;
    }
    // doc/org.vessaro.Vessaro.desktop; its StartupWMClass is the windows'
    // class, the program's name.
    platform::setDesktopEntry("org.vessaro.Vessaro");
    platform::startup(argc, argv);
    // WinMain is handed the command line as one text, as it would be given
    // it; the window system has taken out the options that were its own.
    const auto args = platform::arguments();
    std::string commandLine;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i > 1) {
            commandLine += ' ';
        }
        commandLine += args[i];
    }
    // The job folder's first reading need not wait for its watch.
    platform::watchFoldersOnceIdle();
    const int rc = vx::app::WinMain(1, platform::claimInstance() ? 0 : 1, commandLine.c_str(), 1);
    platform::shutdown();
    return rc;
}
