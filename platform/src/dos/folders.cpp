// DOS drives and folders over the host: the current drive and the current
// folder of each drive, making folders, renames and deletes. The process's
// own working directory is never changed; relative DOS paths go through the
// current folder kept in paths.h.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host/file_error.h"
#include "paths.h"
#include "win/dos.h"

namespace {
namespace dp = platform::dospath;
using platform::host::noteFileError;

// Notes errno for the path; gives -1.
int failed(const std::string& hostPath) {
    noteFileError(errno, hostPath);
    return -1;
}

// A new or changed name lives in its folder: flush the folder too, or a power
// cut right after the rename could bring back the old file. 0 when flushed,
// DOS_RENAMED_NOT_FLUSHED (the cause noted) when not.
int flushFolderOf(const std::string& hostPath) {
    const std::string folder = std::filesystem::path(hostPath).parent_path().string();
    const std::string name = folder.empty() ? "." : folder;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        failed(name);
        return DOS_RENAMED_NOT_FLUSHED;
    }
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // A folder that cannot be flushed at all (some file systems refuse) is
    // as flushed as it gets.
    if (rc != 0 && errno != EINVAL && errno != EROFS) {
        failed(name);
        ::close(fd);
        return DOS_RENAMED_NOT_FLUSHED;
    }
    ::close(fd);
    return 0;
}

// The path a failure of a name that does not resolve names.
void unresolved(const char* name) {
    noteFileError(ENOENT, name == nullptr ? std::string() : std::string(name));
}
// The host paths of an existing name and of a name that nothing holds yet
// (in any case).
bool freshTarget(const char* from, const char* to, std::string& source, std::string& target) {
    if (from == nullptr || to == nullptr) {
        return false;
    }
    const std::optional<dp::Resolved> a = dp::resolve(from);
    const std::optional<dp::Resolved> b = dp::resolve(to);
    if (!a || !a->exists) {
        noteFileError(ENOENT, a ? a->host : std::string(from));
        return false;
    }
    if (!b || b->dos.components.empty() || b->exists) {
        noteFileError(EEXIST, b ? b->host : std::string(to));
        return false;
    }
    source = a->host;
    target = b->host;
    return true;
}
} // namespace

BOOL DosDriveExists(int drive) {
    return dp::driveRoot(drive).has_value() ? TRUE : FALSE;
}

int _chdrive(int drive) {
    if (!DosDriveExists(drive)) {
        return -1;
    }
    dp::setCurrentDrive(drive);
    return 0;
}

int _getdrive() {
    return dp::currentDrive();
}

// As DOS does, only the folder of the drive the path names changes; the
// current drive stays.
int _chdir(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    const std::optional<dp::Resolved> target = dp::resolve(path);
    if (!target || !target->exists) {
        return -1;
    }
    struct stat st {};
    if (::stat(target->host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return -1;
    }
    dp::setCurrentFolder(target->dos.drive, target->dos.components);
    return 0;
}

char* _getcwd(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return nullptr;
    }
    const int drive = dp::currentDrive();
    const std::string text = dp::dosForm({drive, dp::currentFolder(drive)});
    if (text.size() + 1 > static_cast<std::size_t>(size)) {
        return nullptr;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

int _mkdir(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    const std::optional<dp::Resolved> target = dp::resolve(path);
    if (!target || target->dos.components.empty()) {
        unresolved(path);
        return -1;
    }
    return ::mkdir(target->host.c_str(), 0755) == 0 ? 0 : failed(target->host);
}

int DosRename(const char* oldName, const char* newName) {
    if (oldName == nullptr || newName == nullptr) {
        return -1;
    }
    const std::optional<dp::Resolved> from = dp::resolve(oldName);
    const std::optional<dp::Resolved> to = dp::resolve(newName);
    if (!from || !from->exists || !to || to->dos.components.empty()) {
        unresolved(!from || !from->exists ? oldName : newName);
        return -1;
    }
    // rename(2) replaces the target in one step: a reader sees the old file
    // or the new one, never neither.
    if (::rename(from->host.c_str(), to->host.c_str()) != 0) {
        return failed(to->host);
    }
    return flushFolderOf(to->host);
}

int DosRenameNew(const char* oldName, const char* newName) {
    std::string source;
    std::string target;
    if (!freshTarget(oldName, newName, source, target)) {
        return -1;
    }
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return failed(target);
        }
        // No such rename here (older NFS servers, some FUSE mounts): a hard
        // link is refused just as atomically when the name is taken.
        if (::link(source.c_str(), target.c_str()) == 0) {
            ::unlink(source.c_str());
        } else if (errno == EEXIST) {
            return failed(target);
        } else {
            // No hard links either (FAT, many SMB shares): the name was free
            // a moment ago, which is the best this file system can tell.
            struct stat st {};
            if (::lstat(target.c_str(), &st) == 0) {
                noteFileError(EEXIST, target);
                return -1;
            }
            if (::rename(source.c_str(), target.c_str()) != 0) {
                return failed(target);
            }
        }
    }
    return flushFolderOf(target);
}

int DosLink(const char* existing, const char* newName) {
    std::string source;
    std::string target;
    if (!freshTarget(existing, newName, source, target)) {
        return -1;
    }
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) {
        return failed(source);
    }
    if (!S_ISREG(st.st_mode)) {
        noteFileError(EPERM, source);
        return -1;
    }
    return ::link(source.c_str(), target.c_str()) == 0 ? 0 : failed(target);
}

unsigned DosEntryKind(const char* name) {
    if (name == nullptr) {
        return DOS_ENTRY_NONE;
    }
    const std::optional<dp::Resolved> target = dp::resolve(name);
    if (!target || !target->exists) {
        return DOS_ENTRY_NONE;
    }
    struct stat st {};
    if (::lstat(target->host.c_str(), &st) != 0) {
        return DOS_ENTRY_NONE;
    }
    const unsigned link = S_ISLNK(st.st_mode) ? DOS_ENTRY_LINK : 0;
    if (link != 0 && ::stat(target->host.c_str(), &st) != 0) {
        return DOS_ENTRY_OTHER | link;
    }
    const unsigned kind = S_ISREG(st.st_mode)   ? DOS_ENTRY_FILE
                          : S_ISDIR(st.st_mode) ? DOS_ENTRY_FOLDER
                                                : DOS_ENTRY_OTHER;
    return kind | link;
}

int DosDelete(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    const std::optional<dp::Resolved> target = dp::resolve(name);
    if (!target || !target->exists || target->dos.components.empty()) {
        unresolved(name);
        return -1;
    }
    return ::unlink(target->host.c_str()) == 0 ? 0 : failed(target->host);
}

int DosMayWrite(const char* name) {
    const std::optional<dp::Resolved> target = name ? dp::resolve(name) : std::nullopt;
    if (!target || !target->exists) {
        unresolved(name);
        return -1;
    }
    // Opened as a writer would open it, without truncating: the answer is the
    // file system's own (modes, ACLs, a read-only mount, the server's rules).
    const int fd = ::open(target->host.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return failed(target->host);
    }
    ::close(fd);
    return 0;
}

int DosCopyAccess(const char* model, const char* file) {
    const std::optional<dp::Resolved> from = model ? dp::resolve(model) : std::nullopt;
    const std::optional<dp::Resolved> to = file ? dp::resolve(file) : std::nullopt;
    if (!from || !from->exists || !to || !to->exists) {
        unresolved(!from || !from->exists ? model : file);
        return -1;
    }
    struct stat st {};
    if (::stat(from->host.c_str(), &st) != 0) {
        return failed(from->host);
    }
    // The group only where the user may give it (a member of it, or root).
    if (::chown(to->host.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) {
        return failed(to->host);
    }
    if (::chmod(to->host.c_str(), st.st_mode & 0777) != 0) {
        return failed(to->host);
    }
    return 0;
}
