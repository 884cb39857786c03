// Byte-range locks on a lock file: open-file-description locks, which NFS
// carries to the server and which belong to the open file, so that closing
// another descriptor of the same file never drops them.
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "host/file_error.h"
#include "paths.h"
#include "win/dos.h"

namespace {

namespace dp = platform::dospath;

std::map<HDOSLOCK, int>& heldLocks() {
    static std::map<HDOSLOCK, int> table;
    return table;
}
HDOSLOCK lastLock = 0;

int setLock(int fd, short type, long offset) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = offset;
    range.l_len = 1;
    int rc = ::fcntl(fd, F_OFD_SETLK, &range);
    if (rc != 0 && errno == EINVAL) {
        // A kernel without them: the process's own locks, which this
        // process never holds twice on one file.
        rc = ::fcntl(fd, F_SETLK, &range);
    }
    return rc;
}

} // namespace

int DosTryLock(const char* lockFile, long offset, HDOSLOCK* lock) {
    if (lock != nullptr) {
        *lock = 0;
    }
    const std::optional<dp::Resolved> target = lockFile ? dp::resolve(lockFile) : std::nullopt;
    if (!target || target->dos.components.empty() || lock == nullptr) {
        platform::host::noteFileError(ENOENT, lockFile ? lockFile : "");
        return DOS_LOCK_FAILED;
    }
    // Everyone who may write the folder may lock: the umask decides.
    const int fd = ::open(target->host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        platform::host::noteFileError(errno, target->host);
        return DOS_LOCK_FAILED;
    }
    if (setLock(fd, F_WRLCK, offset) != 0) {
        const int err = errno;
        ::close(fd);
        platform::host::noteFileError(err, target->host);
        return err == EAGAIN || err == EACCES ? DOS_LOCK_BUSY : DOS_LOCK_UNSUPPORTED;
    }
    if (lastLock == 0x7FFFFFFF) {
        lastLock = 0;
    }
    *lock = ++lastLock;
    heldLocks().emplace(*lock, fd);
    return DOS_LOCK_TAKEN;
}

void DosUnlock(HDOSLOCK lock) {
    const auto it = heldLocks().find(lock);
    if (it == heldLocks().end()) {
        return;
    }
    // Closing the last descriptor of the open file releases its locks.
    ::close(it->second);
    heldLocks().erase(it);
}
