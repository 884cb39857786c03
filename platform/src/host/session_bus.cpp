#include "session_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "host/log.h"

namespace platform::host {

namespace {

bool isSet(const char* value) {
    return value != nullptr && *value != '\0';
}

// The bus library's own place for a user's bus: a socket in the runtime folder.
bool runtimeBusExists() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!isSet(runtime)) {
        return false;
    }
    struct stat st {};
    const std::string bus = std::string(runtime) + "/bus";
    return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The launcher is looked for where the bus library was built to find it,
// then along the search path.
bool launcherExists() {
    if (::access("/usr/bin/dbus-launch", X_OK) == 0) {
        return true;
    }
    const char* path = std::getenv("PATH");
    if (!isSet(path)) {
        return false;
    }
    std::string_view rest(path);
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // An empty entry is the working folder.
        const std::string file =
            (dir.empty() ? std::string(".") : std::string(dir)) + "/dbus-launch";
        if (::access(file.c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(colon + 1);
    }
}

} // namespace

bool markUnreachableSessionBus() {
    if (isSet(std::getenv("DBUS_SESSION_BUS_ADDRESS")) || runtimeBusExists() || launcherExists()) {
        return false;
    }
    // A transport the bus library does not know: it gives up at once.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    log::write(log::Level::Debug, "no session bus: no address, no bus in the runtime folder and "
                                  "no dbus-launch to start one");
    return true;
}

} // namespace platform::host
