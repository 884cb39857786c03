#include "host/host_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor_io.h"

namespace platform {

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a named pipe, not a regular file";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device, not a regular file";
    }
    if (S_ISSOCK(mode)) {
        return "a socket, not a regular file";
    }
    if (S_ISDIR(mode)) {
        return std::strerror(EISDIR);
    }
    if (S_ISLNK(mode)) {
        return "a symbolic link, not a regular file";
    }
    return "not a regular file";
}

} // namespace

bool readRegularFile(const std::string& path, bool followLink, std::size_t limit,
                     std::string& bytes, std::string& reason) {
    bytes.clear();
    // Looked at before it is opened: opening a device can act on it.
    struct stat before {};
    if ((followLink ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before)) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(before.st_mode)) {
        reason = kindOf(before.st_mode);
        return false;
    }
    // Never waits, and never reaches anything put in its place meanwhile.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        reason = errno == ELOOP ? kindOf(S_IFLNK) : std::strerror(errno);
        return false;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        reason = ::fstat(fd, &opened) != 0 ? std::strerror(errno) : kindOf(opened.st_mode);
        ::close(fd);
        return false;
    }
    // In pieces: the limit may be far above what the file holds.
    constexpr std::size_t PIECE = 64 * 1024;
    host::IoRun run;
    while (run.end == host::IoEnd::Complete && bytes.size() <= limit) {
        const std::size_t at = bytes.size();
        const std::size_t want = limit + 1 - at < PIECE ? limit + 1 - at : PIECE;
        bytes.resize(at + want);
        run = host::transferAll(want, [&](std::size_t done, std::size_t n) {
            return ::read(fd, bytes.data() + at + done, n);
        });
        bytes.resize(at + run.count);
    }
    const int error = errno;
    ::close(fd);
    if (run.end == host::IoEnd::Failed || run.end == host::IoEnd::WouldBlock) {
        reason = std::strerror(error);
        return false;
    }
    return true;
}

} // namespace platform
