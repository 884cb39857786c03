// DOS drives and folders over the host: the current drive and the current
// folder of each drive, making folders, renames and deletes. The process's
// own working directory is never changed; relative DOS paths go through the
// current folder kept in paths.h.
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"
#include "win/dos.h"

namespace {
namespace dp = platform::dospath;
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
        return -1;
    }
    return ::mkdir(target->host.c_str(), 0755) == 0 ? 0 : -1;
}

int DosRename(const char* oldName, const char* newName) {
    if (oldName == nullptr || newName == nullptr) {
        return -1;
    }
    const std::optional<dp::Resolved> from = dp::resolve(oldName);
    const std::optional<dp::Resolved> to = dp::resolve(newName);
    if (!from || !from->exists || !to || to->dos.components.empty()) {
        return -1;
    }
    // rename(2) replaces the target in one step: a reader sees the old file
    // or the new one, never neither.
    if (::rename(from->host.c_str(), to->host.c_str()) != 0) {
        return -1;
    }
    // The new name lives in the folder: flush the folder too, or a power cut
    // right after the rename could bring back the old file.
    const std::string folder = std::filesystem::path(to->host).parent_path().string();
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return 0;
}

int DosDelete(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    const std::optional<dp::Resolved> target = dp::resolve(name);
    if (!target || !target->exists || target->dos.components.empty()) {
        return -1;
    }
    return ::unlink(target->host.c_str()) == 0 ? 0 : -1;
}
