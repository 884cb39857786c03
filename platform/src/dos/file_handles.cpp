// Files behind HFILE handles. Handles are numbered afresh for every open and
// never reused, so a closed handle stays stale.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "folder_watch.h"
#include "host/descriptor_io.h"
#include "host/file_error.h"
#include "paths.h"
#include "win/kernel.h"

namespace {

namespace dp = platform::dospath;

// DOS error codes for OFSTRUCT::nErrCode.
constexpr WORD DOS_FILE_NOT_FOUND = 2;
constexpr WORD DOS_PATH_NOT_FOUND = 3;
constexpr WORD DOS_TOO_MANY_OPEN_FILES = 4;
constexpr WORD DOS_ACCESS_DENIED = 5;
constexpr WORD DOS_INVALID_HANDLE = 6;
constexpr WORD DOS_INVALID_DRIVE = 15;
constexpr WORD DOS_FILE_EXISTS = 80;

constexpr UINT ACCESS_MASK = 0x0003;
constexpr UINT LREAD_ERROR = static_cast<UINT>(HFILE_ERROR);

struct OpenedFile {
    int fd;
    std::string host; // what a failure names
};
std::map<HFILE, OpenedFile>& openFiles() {
    static std::map<HFILE, OpenedFile> table;
    return table;
}
HFILE lastHandle = 0;

struct HeldFolder {
    int fd;
    std::string dos; // "C:\JOBS", for OFSTRUCT::szPathName
    // On the kernel's own file systems a regular file's reads ignore
    // O_NONBLOCK, so it need not be dropped once the file is seen to be one;
    // elsewhere (FUSE, network shares) it might be honoured.
    bool nonblockIgnored;
};
std::map<HDOSFOLDER, HeldFolder>& heldFolders() {
    static std::map<HDOSFOLDER, HeldFolder> table;
    return table;
}
HDOSFOLDER lastFolder = 0;

int nextNumber(int& last) {
    if (last == 0x7FFFFFFF) {
        last = 0;
    }
    return ++last;
}

WORD dosError(int err) {
    switch (err) {
    case ENOENT:
        return DOS_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return DOS_TOO_MANY_OPEN_FILES;
    default:
        return DOS_ACCESS_DENIED;
    }
}

int descriptorOf(HFILE file) {
    const auto it = openFiles().find(file);
    return it == openFiles().end() ? -1 : it->second.fd;
}

// Notes the host's error for the handle's file; gives the failure value.
template <typename T> T failedOn(HFILE file, int err, T value) {
    const auto it = openFiles().find(file);
    platform::host::noteFileError(err, it == openFiles().end() ? std::string() : it->second.host);
    return value;
}

} // namespace

namespace {

int openIn(int dirFd, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dirFd, name, flags, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Gives an opened descriptor its handle, once it is seen to be a regular
// file (what it is may have changed since a look at its name); reads and
// writes then wait for the disk again.
HFILE adopt(int fd, int flags, UINT style, OFSTRUCT& result, LONG* size, std::string host,
            bool* linked = nullptr) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ((flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        ::close(fd);
        platform::host::noteFileError(S_ISDIR(st.st_mode) ? EISDIR : EACCES, std::move(host));
        result.nErrCode = DOS_ACCESS_DENIED;
        return HFILE_ERROR;
    }
    if (size != nullptr) {
        *size = st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(st.st_size);
    }
    if (linked != nullptr) {
        *linked = st.st_nlink > 1;
    }
    const HFILE handle = nextNumber(lastHandle);
    if ((style & OF_EXIST) != 0) {
        // Only asked whether it opens: the handle given back is already closed.
        ::close(fd);
        return handle;
    }
    openFiles().emplace(handle, OpenedFile{fd, std::move(host)});
    return handle;
}

// Opens the file by its name as given, below its folder as resolved; -1 (and
// nothing resolved) when that name does not open.
int openExact(const char* fileName, int flags, std::optional<dp::Resolved>& target) {
    std::optional<dp::DosPath> path = dp::parse(fileName);
    if (!path || path->components.empty()) {
        return -1;
    }
    std::string name = std::move(path->components.back());
    path->components.pop_back();
    std::optional<dp::Resolved> folder = dp::resolve(*path);
    if (!folder || !folder->exists) {
        return -1;
    }
    folder->host += '/';
    folder->host += name;
    // Only a regular file is opened here; anything else takes the full path,
    // which refuses it.
    struct stat before {};
    if (::stat(folder->host.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return -1;
    }
    const int fd = openIn(AT_FDCWD, folder->host.c_str(), flags);
    if (fd < 0) {
        return -1;
    }
    folder->dos.components.push_back(std::move(name));
    target = std::move(folder);
    return fd;
}

} // namespace

HFILE OpenFile(const char* fileName, OFSTRUCT* of, UINT style) {
    OFSTRUCT scratch;
    OFSTRUCT& result = of != nullptr ? *of : scratch;
    result.nErrCode = 0;
    result.szPathName[0] = '\0';
    if (fileName == nullptr) {
        result.nErrCode = DOS_FILE_NOT_FOUND;
        return HFILE_ERROR;
    }
    // Never blocks, even when the name is (or became) a pipe.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (style & ACCESS_MASK) {
    case OF_WRITE:
        flags |= O_WRONLY;
        break;
    case OF_READWRITE:
        flags |= O_RDWR;
        break;
    default:
        // A created file is always writable.
        flags |= (style & OF_CREATE) != 0 ? O_RDWR : O_RDONLY;
        break;
    }
    if ((style & OF_CREATE) != 0) {
        flags |= (style & OF_CREATE_NEW) != 0 ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
    }
    std::optional<dp::Resolved> target;
    // A name spelled as on disk opens without a look for its case twins (the
    // exact match is preferred anyway); a file to be created must not be
    // made beside a twin, so it is always looked for.
    int fd = (style & OF_CREATE) == 0 ? openExact(fileName, flags, target) : -1;
    if (fd < 0) {
        target = dp::resolve(fileName);
        if (!target) {
            platform::host::noteFileError(ENODEV, fileName);
            result.nErrCode = DOS_INVALID_DRIVE;
            return HFILE_ERROR;
        }
    }
    std::snprintf(result.szPathName, sizeof result.szPathName, "%s",
                  dp::dosForm(target->dos).c_str());
    if (target->dos.components.empty()) {
        platform::host::noteFileError(EISDIR, target->host);
        result.nErrCode = DOS_ACCESS_DENIED;
        return HFILE_ERROR;
    }
    if (fd < 0) {
        if ((style & OF_CREATE_NEW) != 0 && target->exists) {
            platform::host::noteFileError(EEXIST, target->host);
            result.nErrCode = DOS_FILE_EXISTS;
            return HFILE_ERROR;
        }
        // Anything but a regular file is refused before it is opened: opening
        // a named pipe waits for a writer, and opening a device can act on it.
        struct stat before {};
        if (::stat(target->host.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
            platform::host::noteFileError(S_ISDIR(before.st_mode) ? EISDIR : EACCES, target->host);
            result.nErrCode = DOS_ACCESS_DENIED;
            return HFILE_ERROR;
        }
        fd = openIn(AT_FDCWD, target->host.c_str(), flags);
        if (fd < 0) {
            const int err = errno;
            platform::host::noteFileError(err, target->host);
            result.nErrCode = err == EEXIST ? DOS_FILE_EXISTS : dosError(err);
            // DOS tells a missing folder on the way from a missing file.
            const std::string parent = target->host.substr(0, target->host.rfind('/'));
            struct stat folder {};
            if (err == ENOENT &&
                (::stat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))) {
                result.nErrCode = DOS_PATH_NOT_FOUND;
            }
            return HFILE_ERROR;
        }
    }
    return adopt(fd, flags, style, result, nullptr, target->host);
}

HDOSFOLDER DosOpenFolder(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    const std::optional<dp::Resolved> folder = dp::resolve(path);
    if (!folder || !folder->exists) {
        return 0;
    }
    const int fd = openIn(AT_FDCWD, folder->host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const HDOSFOLDER handle = nextNumber(lastFolder);
    heldFolders().emplace(handle, HeldFolder{fd, dp::dosForm(folder->dos),
                                             platform::dosfs::kernelSeesAllChanges(fd)});
    return handle;
}

void DosCloseFolder(HDOSFOLDER folder) {
    const auto it = heldFolders().find(folder);
    if (it != heldFolders().end()) {
        ::close(it->second.fd);
        heldFolders().erase(it);
    }
}

HFILE DosOpenInFolder(HDOSFOLDER folder, const char* name, OFSTRUCT* of, LONG* size) {
    OFSTRUCT scratch;
    OFSTRUCT& result = of != nullptr ? *of : scratch;
    result.nErrCode = 0;
    result.szPathName[0] = '\0';
    const auto held = heldFolders().find(folder);
    if (held == heldFolders().end()) {
        result.nErrCode = DOS_INVALID_HANDLE;
        return HFILE_ERROR;
    }
    if (name == nullptr || name[0] == '\0') {
        result.nErrCode = DOS_FILE_NOT_FOUND;
        return HFILE_ERROR;
    }
    // One name of this folder, or a way out of it.
    const std::string_view plain = name;
    if (plain == "." || plain == ".." || plain.find_first_of("\\/") != std::string_view::npos) {
        result.nErrCode = DOS_PATH_NOT_FOUND;
        return HFILE_ERROR;
    }
    const std::string& dos = held->second.dos;
    // The folder's DOS path, a backslash and the name, cut to fit; written
    // out, since a rebuild opens every job file so.
    std::size_t at = 0;
    const auto put = [&](std::string_view part) {
        const std::size_t room = sizeof result.szPathName - 1 - at;
        const std::size_t count = std::min(part.size(), room);
        std::memcpy(result.szPathName + at, part.data(), count);
        at += count;
    };
    put(dos);
    put(dos.back() == '\\' ? "" : "\\");
    put(plain);
    result.szPathName[at] = '\0';
    const int dirFd = held->second.fd;
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = openIn(dirFd, name, flags | O_NOFOLLOW);
    // Contents reached by another name (a link to it, or from it) change
    // without a word to a watch of this folder.
    bool linked = fd < 0 && errno == ELOOP;
    if (fd < 0 && errno == ELOOP) {
        // A link: opened only once it is seen to lead to a regular file, so
        // that a device behind it is never opened.
        struct stat target {};
        if (::fstatat(dirFd, name, &target, 0) != 0) {
            platform::host::noteFileError(errno, result.szPathName);
            result.nErrCode = dosError(errno);
            return HFILE_ERROR;
        }
        if (!S_ISREG(target.st_mode)) {
            result.nErrCode = DOS_ACCESS_DENIED;
            return HFILE_ERROR;
        }
        fd = openIn(dirFd, name, flags);
    }
    if (fd < 0) {
        platform::host::noteFileError(errno, result.szPathName);
        result.nErrCode = dosError(errno);
        return HFILE_ERROR;
    }
    bool hardLinked = false;
    const HFILE file = adopt(fd, held->second.nonblockIgnored ? flags & ~O_NONBLOCK : flags,
                             OF_READ, result, size, result.szPathName, &hardLinked);
    if (linked || hardLinked) {
        platform::dosfs::contentsReachedElsewhere();
    }
    return file;
}

namespace {

// Moves up to count bytes, going on after interruptions and short transfers
// until the end of the file or an error. What was moved; LREAD_ERROR when an
// error came before any byte.
// A short write notes its cause too.
template <typename Transfer> UINT moveAll(HFILE file, UINT count, Transfer at) {
    const platform::host::IoRun run = platform::host::transferAll(count, at);
    const bool failed =
        run.end == platform::host::IoEnd::Failed || run.end == platform::host::IoEnd::WouldBlock;
    if (failed) {
        failedOn(file, errno, 0);
    }
    return failed && run.count == 0 ? LREAD_ERROR : static_cast<UINT>(run.count);
}

} // namespace

UINT _lread(HFILE file, void* buffer, UINT count) {
    const int fd = descriptorOf(file);
    if (fd < 0 || (buffer == nullptr && count != 0)) {
        return LREAD_ERROR;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    return moveAll(file, count, [fd, bytes](std::size_t offset, std::size_t n) {
        return ::read(fd, bytes + offset, n);
    });
}

UINT _lwrite(HFILE file, const void* buffer, UINT count) {
    const int fd = descriptorOf(file);
    if (fd < 0 || (buffer == nullptr && count != 0)) {
        return LREAD_ERROR;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return moveAll(file, count, [fd, bytes](std::size_t offset, std::size_t n) {
        return ::write(fd, bytes + offset, n);
    });
}

HFILE _lclose(HFILE file) {
    const auto it = openFiles().find(file);
    if (it == openFiles().end()) {
        return HFILE_ERROR;
    }
    const OpenedFile opened = std::move(it->second);
    openFiles().erase(it);
    // The descriptor is gone even when close reports an error (a network
    // file system's deferred write error comes here).
    if (::close(opened.fd) != 0) {
        platform::host::noteFileError(errno, opened.host);
        return HFILE_ERROR;
    }
    return 0;
}

int _lcommit(HFILE file) {
    const int fd = descriptorOf(file);
    if (fd < 0) {
        return -1;
    }
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : failedOn(file, errno, -1);
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    const int fd = descriptorOf(file);
    const int whence = origin == 0   ? SEEK_SET
                       : origin == 1 ? SEEK_CUR
                       : origin == 2 ? SEEK_END
                                     : -1;
    if (fd < 0 || whence < 0) {
        return HFILE_ERROR;
    }
    const off_t at = ::lseek(fd, offset, whence);
    return at < 0 || at > 0x7FFFFFFF ? HFILE_ERROR : static_cast<LONG>(at);
}
