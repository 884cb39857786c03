// DOS file services over the host: drives, the current folder of each drive,
// folders, renames and deletes, and directory search. The process's own
// working directory is never changed; relative DOS paths go through the
// current folder kept in dospath.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "dospath.h"
#include "win/dos.h"

namespace {

namespace dp = platform::dospath;

// DOS error codes the search gives back.
constexpr unsigned DOS_PATH_NOT_FOUND = 3;
constexpr unsigned DOS_NO_MORE_FILES = 18;

struct FoundEntry {
    std::string name;
    unsigned char attrib = 0;
    unsigned wrTime = 0;
    unsigned wrDate = 0;
    long size = 0;
};

struct Search {
    std::vector<FoundEntry> entries;
    std::size_t next = 0;
};

std::map<int, Search>& searches() {
    static std::map<int, Search> table;
    return table;
}
int lastSearchId = 0;

bool hasWildcard(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

// Case first folded, then byte order, so that lists are stable and read as a
// person sorts them.
bool nameBefore(const FoundEntry& a, const FoundEntry& b) {
    const std::size_t n = std::min(a.name.size(), b.name.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(dp::fold(a.name[i]));
        const auto cb = static_cast<unsigned char>(dp::fold(b.name[i]));
        if (ca != cb) {
            return ca < cb;
        }
    }
    if (a.name.size() != b.name.size()) {
        return a.name.size() < b.name.size();
    }
    return a.name < b.name;
}

// Fills in what a stat tells; false for entries a search does not return
// (dangling links, devices, sockets, folders unless asked for).
bool describe(const struct stat& st, unsigned attributes, FoundEntry& entry) {
    if (S_ISDIR(st.st_mode)) {
        if ((attributes & _A_SUBDIR) == 0) {
            return false;
        }
        entry.attrib = _A_SUBDIR;
    } else if (S_ISREG(st.st_mode)) {
        entry.attrib = _A_NORMAL;
    } else {
        return false;
    }
    if ((st.st_mode & S_IWUSR) == 0) {
        entry.attrib |= _A_RDONLY;
    }
    entry.size = static_cast<long>(st.st_size);
    std::tm local{};
    const std::time_t when = st.st_mtime;
    if (::localtime_r(&when, &local) != nullptr) {
        const int year = std::max(local.tm_year + 1900 - 1980, 0);
        entry.wrDate =
            static_cast<unsigned>((year << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
        entry.wrTime =
            static_cast<unsigned>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    }
    return true;
}

void deliver(const FoundEntry& entry, find_t* found) {
    found->attrib = entry.attrib;
    found->wr_time = entry.wrTime;
    found->wr_date = entry.wrDate;
    found->size = entry.size;
    std::snprintf(found->name, sizeof found->name, "%s", entry.name.c_str());
}

// The entries of a folder that match; names are filtered before any stat so
// that a large folder costs one pass over its names.
std::vector<FoundEntry> collect(const std::string& folder, std::string_view pattern,
                                unsigned attributes) {
    std::vector<FoundEntry> result;
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return result;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return result;
    }
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        if (name.empty() || name[0] == '.' || !dp::wildcardMatch(pattern, name)) {
            continue;
        }
        if (item->d_type == DT_DIR && (attributes & _A_SUBDIR) == 0) {
            continue;
        }
        struct stat st {};
        if (::fstatat(dirFd, item->d_name, &st, 0) != 0) {
            continue;
        }
        FoundEntry entry;
        entry.name = std::string(name);
        if (describe(st, attributes, entry)) {
            result.push_back(std::move(entry));
        }
    }
    ::closedir(dir);
    std::sort(result.begin(), result.end(), nameBefore);
    return result;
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
    return ::rename(from->host.c_str(), to->host.c_str()) == 0 ? 0 : -1;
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

unsigned _dos_findfirst(const char* pattern, unsigned attributes, find_t* found) {
    if (found == nullptr) {
        return DOS_PATH_NOT_FOUND;
    }
    _dos_findclose(found);
    if (pattern == nullptr) {
        return DOS_PATH_NOT_FOUND;
    }
    std::string_view text = pattern;
    std::size_t cut = text.find_last_of("\\/");
    if (cut == std::string_view::npos && text.size() >= 2 && text[1] == ':') {
        cut = 1;
    }
    const std::string_view folderPart =
        cut == std::string_view::npos ? std::string_view{} : text.substr(0, cut + 1);
    const std::string_view namePart = cut == std::string_view::npos ? text : text.substr(cut + 1);
    if (namePart.empty()) {
        return DOS_NO_MORE_FILES;
    }
    // "X:" and "" both mean the current folder (of that drive).
    const std::string folderText =
        folderPart.empty() ? std::string(".") : std::string(folderPart) + ".";
    const std::optional<dp::Resolved> folder = dp::resolve(folderText);
    if (!folder || !folder->exists) {
        return DOS_PATH_NOT_FOUND;
    }
    Search search;
    if (hasWildcard(namePart)) {
        search.entries = collect(folder->host, namePart, attributes);
    } else {
        // A plain name: one lookup instead of a pass over the folder.
        dp::DosPath path = folder->dos;
        path.components.emplace_back(namePart);
        const std::optional<dp::Resolved> item = dp::resolve(path);
        struct stat st {};
        FoundEntry entry;
        if (item && item->exists && item->dos.components.back()[0] != '.' &&
            ::stat(item->host.c_str(), &st) == 0) {
            entry.name = item->dos.components.back();
            if (describe(st, attributes, entry)) {
                search.entries.push_back(std::move(entry));
            }
        }
    }
    if (search.entries.empty()) {
        return DOS_NO_MORE_FILES;
    }
    deliver(search.entries.front(), found);
    search.next = 1;
    found->handle = ++lastSearchId;
    searches().emplace(found->handle, std::move(search));
    return 0;
}

unsigned _dos_findnext(find_t* found) {
    if (found == nullptr) {
        return DOS_NO_MORE_FILES;
    }
    const auto it = searches().find(found->handle);
    if (it == searches().end()) {
        found->handle = 0;
        return DOS_NO_MORE_FILES;
    }
    Search& search = it->second;
    if (search.next >= search.entries.size()) {
        _dos_findclose(found);
        return DOS_NO_MORE_FILES;
    }
    deliver(search.entries[search.next++], found);
    return 0;
}

void _dos_findclose(find_t* found) {
    if (found == nullptr || found->handle == 0) {
        return;
    }
    searches().erase(found->handle);
    found->handle = 0;
}
