// The three standard descriptors, as every program of the project needs them
// at its start and its end.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host/host.h"

void platform::openStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // open gives the lowest free number: this one, the lower ones being open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

bool platform::standardOutputWritten(std::string& reason) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0) {
        return true;
    }
    reason = errno != 0 ? std::strerror(errno) : "a write failed";
    return false;
}

int platform::finishStandardOutput(const char* tool, int status, int failed) {
    std::string reason;
    if (standardOutputWritten(reason)) {
        return status;
    }
    std::fprintf(stderr, "%s: standard output: %s\n", tool, reason.c_str());
    return std::max(status, failed);
}
