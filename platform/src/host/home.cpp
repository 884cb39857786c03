// The Vessaro home: where the drives, the profiles and the port map live.
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "host/host.h"

namespace {

std::string userHome() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/tmp";
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

std::string platform::homeDir() {
    // An empty value would make every path relative to the process's folder.
    if (const char* home = std::getenv("VESSARO_HOME"); home != nullptr && *home != '\0') {
        return withoutTrailingSlashes(home);
    }
    return withoutTrailingSlashes(userHome()) + "/.vessaro";
}
