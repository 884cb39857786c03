// The Vessaro home, the one instance per home, and DOS paths on the host.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dospath.h"
#include "win/host.h"

namespace {

constexpr const char* LOCK_FILE = "instance.lock";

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

bool platform::claimInstance() {
    // Locks stay held (their descriptors open) until the process ends.
    static std::map<std::string, int> held;
    const std::string home = homeDir();
    if (held.contains(home)) {
        return true;
    }
    ::mkdir(home.c_str(), 0755);
    const std::string lockPath = home + "/" + LOCK_FILE;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Without a lock file nothing tells of another instance: run.
        return true;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return !busy;
    }
    held.emplace(home, fd);
    return true;
}

std::optional<std::string> platform::hostPath(std::string_view dosPath) {
    const std::optional<dospath::Resolved> resolved = dospath::resolve(dosPath);
    if (!resolved) {
        return std::nullopt;
    }
    return resolved->host;
}
