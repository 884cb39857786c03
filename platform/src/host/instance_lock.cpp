// The one instance per home: an flock on a file in the home.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"

namespace {
constexpr const char* LOCK_FILE = "instance.lock";
std::string& refusal() {
    static std::string why;
    return why;
}
} // namespace

const std::string& platform::instanceLockRefusal() {
    return refusal();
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
    refusal().clear();
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES) {
        // Another user's home (a service's): a lock is taken through a
        // descriptor for reading as well.
        fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) {
            // Its instance could be running: nothing here may tell.
            refusal() = lockPath + ": " + std::strerror(EACCES);
            return false;
        }
    }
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
