// Directory search over the host: _dos_findfirst, _dos_findnext and
// _dos_findclose, with a short-lived listing of the folder last searched.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "paths.h"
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

enum class Kind { File, Folder, Other };

Kind kindOf(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? Kind::Folder : S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

// The entry a search gives for a name of the given kind, or false when the
// search does not return it (devices, sockets, dangling links; folders unless
// asked for). Size, date and time come from the stat, when there is one.
bool describe(std::string_view name, Kind kind, const struct stat* st, unsigned attributes,
              FoundEntry& entry) {
    if (kind == Kind::Other || (kind == Kind::Folder && (attributes & _A_SUBDIR) == 0)) {
        return false;
    }
    entry.name = std::string(name);
    entry.attrib = kind == Kind::Folder ? _A_SUBDIR : _A_NORMAL;
    if (st == nullptr) {
        return true;
    }
    if ((st->st_mode & S_IWUSR) == 0) {
        entry.attrib |= _A_RDONLY;
    }
    entry.size = static_cast<long>(st->st_size);
    std::tm local{};
    const std::time_t when = st->st_mtime;
    if (::localtime_r(&when, &local) != nullptr) {
        const int year = std::max(local.tm_year + 1900 - 1980, 0);
        entry.wrDate =
            static_cast<unsigned>((year << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
        entry.wrTime =
            static_cast<unsigned>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    }
    return true;
}

// A search with _A_SUBDIR lists a folder's names; it gives names and
// attributes only, so that a large folder costs no call per file.
bool wantsDetails(unsigned attributes) {
    return (attributes & _A_SUBDIR) == 0;
}

void deliver(const FoundEntry& entry, find_t* found) {
    found->attrib = entry.attrib;
    found->wr_time = entry.wrTime;
    found->wr_date = entry.wrDate;
    found->size = entry.size;
    const std::size_t length = std::min(entry.name.size(), sizeof found->name - 1);
    std::memcpy(found->name, entry.name.data(), length);
    found->name[length] = '\0';
}

struct ListedName {
    std::string name;
    std::string key; // the name case-folded
    unsigned char type = DT_UNKNOWN;
    bool hidden = false;
};

// Case first folded, then byte order, so that lists are stable and read as a
// person sorts them.
bool nameBefore(const ListedName& a, const ListedName& b) {
    return a.key != b.key ? a.key < b.key : a.name < b.name;
}

// The names of a folder as one pass over it read them. A listing of a
// folder is read again only when the folder has changed since: the job list
// searches the same folder twice in a row, and a large folder costs more to
// read than anything else in that.
struct Listing {
    std::string folder;
    struct stat folderStat {};
    std::chrono::system_clock::time_point takenAt;
    std::vector<ListedName> items;
    bool sorted = false; // items in the order searches give them
};

std::chrono::system_clock::time_point modifiedAt(const struct stat& st) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool sameFolderState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A kept listing is used only while it is young, the folder is unchanged,
// and the folder's last change lay well before the listing was taken: file
// systems stamp changes coarsely, and two changes within one stamp would
// otherwise look like none. Local Linux file systems stamp to the clock tick;
// others (FAT, network shares) may stamp to seconds.
constexpr std::chrono::milliseconds LISTING_LIFETIME{1000};
constexpr std::chrono::milliseconds FINE_STAMP_MARGIN{100};
constexpr std::chrono::milliseconds COARSE_STAMP_MARGIN{3000};

std::chrono::milliseconds stampMargin(int dirFd) {
    struct statfs fs {};
    if (::fstatfs(dirFd, &fs) != 0) {
        return COARSE_STAMP_MARGIN;
    }
    constexpr unsigned long EXT4 = 0xEF53, XFS = 0x58465342, BTRFS = 0x9123683E, TMPFS = 0x01021994,
                            OVERLAY = 0x794C7630, F2FS = 0xF2F52010;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4:
    case XFS:
    case BTRFS:
    case TMPFS:
    case OVERLAY:
    case F2FS:
        return FINE_STAMP_MARGIN;
    default:
        return COARSE_STAMP_MARGIN;
    }
}

Listing& listingOf(const std::string& folder, int dirFd, const struct stat& folderStat) {
    static Listing kept;
    const auto now = std::chrono::system_clock::now();
    if (kept.folder == folder && sameFolderState(kept.folderStat, folderStat) &&
        now - kept.takenAt < LISTING_LIFETIME && now >= kept.takenAt &&
        modifiedAt(folderStat) + stampMargin(dirFd) < kept.takenAt) {
        return kept;
    }
    kept = Listing{};
    const int readFd = ::dup(dirFd);
    DIR* dir = readFd < 0 ? nullptr : ::fdopendir(readFd);
    if (dir == nullptr) {
        if (readFd >= 0) {
            ::close(readFd);
        }
        return kept;
    }
    kept.takenAt = now;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        ListedName& listed = kept.items.emplace_back();
        listed.hidden = name[0] == '.';
        listed.name = item->d_name;
        listed.key = listed.name;
        for (char& c : listed.key) {
            c = dp::fold(c);
        }
        listed.type = item->d_type;
    }
    ::closedir(dir);
    kept.folder = folder;
    kept.folderStat = folderStat;
    return kept;
}

// The entries of a folder that match; names are filtered before any stat,
// and the directory entry's type saves the stat where it can.
std::vector<FoundEntry> collect(const std::string& folder, std::string_view pattern,
                                unsigned attributes) {
    std::vector<FoundEntry> result;
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return result;
    }
    struct stat folderStat {};
    if (::fstat(dirFd, &folderStat) != 0) {
        ::close(dirFd);
        return result;
    }
    Listing& listing = listingOf(folder, dirFd, folderStat);
    std::vector<const ListedName*> matches;
    const bool hidden = (attributes & _A_HIDDEN) != 0;
    const auto match = [&] {
        matches.clear();
        for (const ListedName& listed : listing.items) {
            if ((hidden || !listed.hidden) && dp::wildcardMatch(pattern, listed.name)) {
                matches.push_back(&listed);
            }
        }
    };
    match();
    if (!listing.sorted && matches.size() * 2 > listing.items.size()) {
        // Most of the folder: sort the listing once for this search and the
        // next ones.
        std::sort(listing.items.begin(), listing.items.end(), nameBefore);
        listing.sorted = true;
        match();
    } else if (!listing.sorted) {
        std::sort(matches.begin(), matches.end(),
                  [](const ListedName* a, const ListedName* b) { return nameBefore(*a, *b); });
    }
    const bool details = wantsDetails(attributes);
    for (const ListedName* listed : matches) {
        const std::string& name = listed->name;
        const unsigned char type = listed->type;
        Kind kind = type == DT_DIR ? Kind::Folder : type == DT_REG ? Kind::File : Kind::Other;
        const bool known = kind != Kind::Other;
        if (kind == Kind::Folder && (attributes & _A_SUBDIR) == 0) {
            continue;
        }
        struct stat st {};
        const bool statted = (details || !known) && ::fstatat(dirFd, name.c_str(), &st, 0) == 0;
        if (!known) {
            // Links are followed; what they lead to decides.
            if (!statted) {
                continue;
            }
            kind = kindOf(st);
        }
        FoundEntry entry;
        if (describe(name, kind, details && statted ? &st : nullptr, attributes, entry)) {
            if (listed->hidden) {
                entry.attrib |= _A_HIDDEN;
            }
            result.push_back(std::move(entry));
        }
    }
    ::close(dirFd);
    return result;
}

} // namespace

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
    if (namePart.empty() || namePart == "." || namePart == "..") {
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
        const bool shown = item && item->exists &&
                           (item->dos.components.back()[0] != '.' || (attributes & _A_HIDDEN) != 0);
        if (shown && ::stat(item->host.c_str(), &st) == 0 &&
            describe(item->dos.components.back(), kindOf(st),
                     wantsDetails(attributes) ? &st : nullptr, attributes, entry)) {
            search.entries.push_back(std::move(entry));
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
