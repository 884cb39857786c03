// Status records on the host: written whole by rename, never flushed.
#include "host/records.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor_io.h"

const std::string& platform::hostName() {
    static const std::string name = [] {
        char raw[256] = {};
        if (::gethostname(raw, sizeof raw - 1) != 0 || raw[0] == '\0') {
            return std::string("localhost");
        }
        return std::string(raw);
    }();
    return name;
}

long platform::processId() {
    return static_cast<long>(::getpid());
}

bool platform::processRuns(long pid) {
    if (pid <= 0 || pid > INT_MAX) {
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool platform::replaceRecord(const std::string& path, std::string_view bytes) {
    // One temporary name per process: this process writes one record at a
    // time, and a leftover of a killed one is replaced by its next record.
    const std::string temporary = path + "." + std::to_string(processId()) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const auto run = host::transferAll(bytes.size(), [&](std::size_t offset, std::size_t count) {
        return ::write(fd, bytes.data() + offset, count);
    });
    const bool written = run.end == host::IoEnd::Complete;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool platform::recordFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void platform::removeRecord(const std::string& path) {
    ::unlink(path.c_str());
}

std::string platform::resolvedPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}
