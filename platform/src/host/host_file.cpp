/*
 * Reads whole regular files up to a limit and appends to regular files, refusing pipes, devices,
 * sockets and folders with a reason in words. Both ways in check the type on a descriptor as well
 * as by name or instead of it, so a file swapped in between is still caught. For appending, the
 * descriptor from the open goes through the single-write append and then the close, which ignores
 * a negative one.
 */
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
    // The name may have come to mean something else since the first look, so the type is checked
    // again on what was really opened.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        reason = ::fstat(fd, &opened) != 0 ? std::strerror(errno) : kindOf(opened.st_mode);
        ::close(fd);
        return false;
    }
    // In pieces: the limit may be far above what the file holds.
    constexpr std::size_t PIECE = 64 * 1024;
    // Reads up to one byte past the limit, so a file that is too long still returns true and the
    // caller knows it by a size above the limit. With a limit of 100000, a longer file gives
    // pieces of 65536 and 34465 bytes, and the loop stops at 100001. A shorter file ends the run
    // as Closed, which counts as success.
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
    // Taken before the close, which may set errno itself.
    const int error = errno;
    ::close(fd);
    if (run.end == host::IoEnd::Failed || run.end == host::IoEnd::WouldBlock) {
        reason = std::strerror(error);
        return false;
    }
    return true;
}

// The name is looked up once, without opening what it names, and what was
// found is what gets opened.
int openAppendRegular(const char* name, std::string& reason) {
    // The second round finds a file that another process made after the first lookup. A link to
    // nothing fails both rounds the same way, as O_EXCL does not create through a link, and so
    // falls out of the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int found = ::open(name, O_PATH | O_CLOEXEC);
        if (found < 0 && errno == ENOENT) {
            const int made = ::open(
                name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0666);
            if (made >= 0 || errno != EEXIST) {
                reason = std::strerror(errno);
                return made;
            }
            continue; // made by another meanwhile, or a link to nothing
        }
        if (found < 0) {
            reason = std::strerror(errno);
            return -1;
        }
        struct stat st {};
        if (::fstat(found, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(found);
            reason = "not a regular file";
            return -1;
        }
        // An O_PATH descriptor cannot be written to. Opening it again through /proc reaches the
        // very file just checked, whatever the name points to by now.
        const std::string self = "/proc/self/fd/" + std::to_string(found);
        const int fd = ::open(self.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        reason = std::strerror(errno);
        ::close(found);
        return fd;
    }
    reason = "a link to nothing";
    return -1;
}

// Only an interrupted write is repeated. A short one is reported and not continued, because under
// O_APPEND the rest could land after bytes another process added meanwhile. The caller's errno is
// kept, and the reason is set only on failure.
bool appendWhole(int fd, const void* data, std::size_t size, std::string& reason) {
    const int saved = errno;
    ssize_t n;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    const bool whole = n == static_cast<ssize_t>(size);
    if (!whole) {
        reason = n < 0 ? std::strerror(errno) : "short write";
    }
    errno = saved;
    return whole;
}

void closeAppended(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace platform
