// Directory search over the host: _dos_findfirst, _dos_findnext and
// _dos_findclose, with a short-lived listing of the folder last searched.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_set>

#include "folder_watch.h"
#include "host/host.h"
#include "listing.h"
#include "paths.h"
#include "remembered_listing.h"
#include "win/dos.h"

namespace {

namespace dp = platform::dospath;
using platform::dosfs::FINE_STAMP_MARGIN;
using platform::dosfs::Listing;
using platform::dosfs::sameFolderState;

// DOS error codes the search gives back.
constexpr unsigned DOS_PATH_NOT_FOUND = 3;
constexpr unsigned DOS_NO_MORE_FILES = 18;

struct FoundEntry {
    std::uint32_t name = 0; // where in the listing
    unsigned char attrib = 0;
    std::uint16_t wrTime = 0;
    std::uint16_t wrDate = 0;
    long size = 0;
};

struct Search {
    std::shared_ptr<const Listing> listing; // the names, kept while the search is open
    std::vector<FoundEntry> entries;
    std::size_t next = 0;
};

std::map<int, Search>& searches() {
    static std::map<int, Search> table;
    return table;
}
int lastSearchId = 0;
// The search last stepped (0: none), so that a run of steps through one
// search looks it up once: a rebuild steps through every name of the folder.
int steppedId = 0;
Search* stepped = nullptr;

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
bool describe(Kind kind, const struct stat* st, unsigned attributes, FoundEntry& entry) {
    if (kind == Kind::Other || (kind == Kind::Folder && (attributes & _A_SUBDIR) == 0)) {
        return false;
    }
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
            static_cast<std::uint16_t>((year << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
        entry.wrTime = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                                  (local.tm_sec / 2));
    }
    return true;
}

// A search with _A_SUBDIR lists a folder's names; it gives names and
// attributes only, so that a large folder costs no call per file.
bool wantsDetails(unsigned attributes) {
    return (attributes & _A_SUBDIR) == 0;
}

void deliver(const Search& search, const FoundEntry& entry, find_t* found) {
    found->attrib = entry.attrib;
    found->wr_time = entry.wrTime;
    found->wr_date = entry.wrDate;
    found->size = entry.size;
    // Copied up to its end or the room, in one pass: a rebuild takes every
    // name of the folder so.
    const char* name = search.listing->name(entry.name);
    std::size_t length = 0;
    while (length < sizeof found->name - 1 && name[length] != '\0') {
        found->name[length] = name[length];
        ++length;
    }
    found->name[length] = '\0';
}

// Case first folded, then byte order, so that lists are stable and read as a
// person sorts them.
bool nameBefore(const char* a, const char* b) {
    const char* x = a;
    const char* y = b;
    while (*x != '\0' && dp::fold(*x) == dp::fold(*y)) {
        ++x;
        ++y;
    }
    const auto fx = static_cast<unsigned char>(dp::fold(*x));
    const auto fy = static_cast<unsigned char>(dp::fold(*y));
    if (fx != fy) {
        return fx < fy;
    }
    return std::strcmp(a, b) < 0;
}

// The first eight bytes of a name folded, as one number in their order, the
// end and what follows it as zeros: where two of these differ they order the
// names as nameBefore does, without a walk over the names.
std::uint64_t foldedPrefix(const char* name) {
    std::uint64_t key = 0;
    int i = 0;
    for (; i < 8 && name[i] != '\0'; ++i) {
        key = key << 8 | static_cast<unsigned char>(dp::fold(name[i]));
    }
    return i == 0 ? 0 : key << (8 * (8 - i));
}

// Sorts names of a listing as nameBefore orders them.
template <typename NameOf> void sortNames(std::vector<std::uint32_t>& names, NameOf nameOf) {
    struct Keyed {
        std::uint64_t key;
        std::uint32_t where;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(names.size());
    for (const std::uint32_t where : names) {
        keyed.push_back({foldedPrefix(nameOf(where)), where});
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        return a.key != b.key ? a.key < b.key : nameBefore(nameOf(a.where), nameOf(b.where));
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        names[i] = keyed[i].where;
    }
}

// A kept listing is used only while it is young, the folder is unchanged,
// and the folder's last change lay well before the listing was taken: file
// systems stamp changes coarsely, and two changes within one stamp would
// otherwise look like none. Local Linux file systems stamp to the clock tick;
// others (FAT, network shares) may stamp to seconds.
constexpr std::chrono::milliseconds LISTING_LIFETIME{1000};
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

DWORD lastMark = 0;

// Where a getdents64 record holds its length, type and name (after the
// inode and the offset, 8 bytes each).
constexpr std::size_t RECORD_LENGTH_AT = 16;
constexpr std::size_t RECORD_TYPE_AT = 18;
constexpr std::size_t RECORD_NAME_AT = 19;

// Set from start until the message queue first waits: folders are read
// without adding the kernel's watch, which walks every cached entry of the
// folder (16 ms at 100,000), so that the first paint does not wait for it.
bool watchesDeferred = false;

// Passes over a folder's entries, for the tests.
std::uint64_t readings = 0;

// Whether an unwatched listing is still the folder's by its stamps.
bool stampsVouch(const Listing& listing, int dirFd, const struct stat& folderStat,
                 std::chrono::system_clock::time_point now) {
    return sameFolderState(listing.folderStat, folderStat) &&
           now - listing.takenAt < LISTING_LIFETIME && now >= listing.takenAt &&
           platform::dosfs::stampOf(folderStat.st_mtim) + stampMargin(dirFd) < listing.takenAt;
}

std::shared_ptr<Listing>& keptListing() {
    static std::shared_ptr<Listing> kept;
    return kept;
}

// The kind a directory entry has, as readdir gives it.
unsigned char entryType(const struct stat& st) {
    return S_ISDIR(st.st_mode)    ? DT_DIR
           : S_ISREG(st.st_mode)  ? DT_REG
           : S_ISLNK(st.st_mode)  ? DT_LNK
           : S_ISCHR(st.st_mode)  ? DT_CHR
           : S_ISBLK(st.st_mode)  ? DT_BLK
           : S_ISFIFO(st.st_mode) ? DT_FIFO
           : S_ISSOCK(st.st_mode) ? DT_SOCK
                                  : DT_UNKNOWN;
}

// Mends a watched listing by what the kernel reports; false when it must be
// read again (the watch lost track, or the names it dropped outweigh it).
bool mend(Listing& listing, int dirFd) {
    platform::dosfs::FolderChanges changes = listing.watch->take();
    if (changes.everything) {
        return false;
    }
    // Names handed on by DosFolderMark have already changed the mark.
    const bool news = !changes.names.empty();
    changes.names.insert(changes.names.end(), std::make_move_iterator(listing.pending.begin()),
                         std::make_move_iterator(listing.pending.end()));
    listing.pending.clear();
    if (changes.names.empty()) {
        return true;
    }
    const std::unordered_set<std::string_view> changed(changes.names.begin(), changes.names.end());
    const auto gone =
        std::remove_if(listing.names.begin(), listing.names.end(), [&](std::uint32_t where) {
            const char* name = listing.name(where);
            if (changed.count(name) == 0) {
                return false;
            }
            listing.dropped += std::strlen(name) + 2;
            return true;
        });
    listing.names.erase(gone, listing.names.end());
    for (const std::string_view name : changed) {
        struct stat st {};
        if (::fstatat(dirFd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            listing.add(entryType(st), name);
            listing.reachedElsewhere |= S_ISLNK(st.st_mode);
        }
    }
    listing.sorted = false;
    if (news) {
        listing.mark = ++lastMark;
    }
    return listing.dropped <= listing.blocks.size() * Listing::BLOCK / 2;
}

// The drive's link in the home, which a change of would move the folder.
std::vector<std::pair<std::string, std::string>> driveEntries(const std::string& home, int drive) {
    const std::string letter(1, static_cast<char>('a' + drive - 1));
    return {{home, "dosdevices"}, {home + "/dosdevices", letter + ":"}, {home, "drive_c"}};
}

std::shared_ptr<Listing> listingOf(const std::string& folder, const dp::DosPath& dos, int dirFd,
                                   const struct stat& folderStat) {
    std::shared_ptr<Listing>& kept = keptListing();
    const auto now = std::chrono::system_clock::now();
    if (kept && kept->folder == folder && kept->watch) {
        if (kept->folderStat.st_dev == folderStat.st_dev &&
            kept->folderStat.st_ino == folderStat.st_ino && mend(*kept, dirFd)) {
            return kept;
        }
    } else if (kept && kept->folder == folder && stampsVouch(*kept, dirFd, folderStat, now)) {
        return kept;
    }
    // Dropped first, so that the old listing and the new are not both held.
    kept.reset();
    const bool local = platform::dosfs::kernelSeesAllChanges(dirFd);
    // A start whose folder is as the last start left it: its watch, added
    // once the queue is idle, learns what changes from here on.
    if (watchesDeferred && local) {
        if (std::shared_ptr<Listing> recalled =
                platform::dosfs::recallListing(folder, folderStat)) {
            recalled->takenAt = now;
            recalled->home = platform::homeDir();
            recalled->dos = dos;
            recalled->watchLater = true;
            recalled->mark = ++lastMark;
            kept = recalled;
            return recalled;
        }
    }
    auto listing = std::make_shared<Listing>();
    listing->takenAt = now;
    listing->home = platform::homeDir();
    ++readings;
    // Watched before it is read, so that nothing changed meanwhile is missed.
    if (local) {
        if (watchesDeferred) {
            listing->watchLater = true;
        } else {
            listing->watch = platform::dosfs::FolderWatch::start(
                folder, listing->home, driveEntries(listing->home, dos.drive));
        }
    }
    // The kernel's records straight into the listing, from this search's own
    // descriptor: readdir's copy of them cost 8 % of reading a large folder.
    // A larger buffer than its 32 KiB took no less time.
    char records[32 * 1024];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dirFd, records, sizeof records);
        if (got < 0) {
            return listing; // what was read, kept for no other search
        }
        if (got == 0) {
            break;
        }
        for (long at = 0; at < got;) {
            const char* record = records + at;
            unsigned short length = 0;
            std::memcpy(&length, record + RECORD_LENGTH_AT, sizeof length);
            at += length;
            const auto type = static_cast<unsigned char>(record[RECORD_TYPE_AT]);
            const std::string_view name = record + RECORD_NAME_AT;
            if (name == "." || name == "..") {
                continue;
            }
            listing->add(type, name);
            listing->reachedElsewhere |= type == DT_LNK;
        }
    }
    listing->names.shrink_to_fit();
    listing->folder = folder;
    listing->dos = dos;
    listing->folderStat = folderStat;
    listing->mark = ++lastMark;
    kept = listing;
    return listing;
}

// Whether a name matches: "*", "*.ext" and ".*.ext" (what the job list and
// the start ask for, over folders of 100,000 names) without the general
// matcher; the pattern is looked at once for all the names.
class NameMatch {
  public:
    explicit NameMatch(std::string_view pattern) : pattern_(pattern) {
        const std::size_t star = pattern.find('*');
        if (star == std::string_view::npos) {
            return;
        }
        head_ = pattern.substr(0, star);
        tail_ = pattern.substr(star + 1);
        if (head_.find('?') == std::string_view::npos &&
            tail_.find_first_of("*?") == std::string_view::npos) {
            kind_ = head_.empty() && tail_.empty() ? Kind::Any : Kind::Around;
        }
    }
    bool operator()(const char* name) const {
        if (kind_ == Kind::Any) {
            return true;
        }
        const std::string_view whole = name;
        if (kind_ == Kind::Around) {
            return whole.size() >= head_.size() + tail_.size() &&
                   dp::equalFolded(whole.substr(0, head_.size()), head_) &&
                   dp::equalFolded(whole.substr(whole.size() - tail_.size()), tail_);
        }
        return dp::wildcardMatch(pattern_, whole);
    }

  private:
    // Any name; one star between a fixed head and tail; anything else.
    enum class Kind { Any, Around, General };
    std::string_view pattern_;
    std::string_view head_;
    std::string_view tail_;
    Kind kind_ = Kind::General;
};

// The entries of a folder that match, in the listing's order; names are
// filtered before any stat, and the directory entry's type saves the stat
// where it can.
void collect(const std::string& folder, const dp::DosPath& dos, std::string_view pattern,
             unsigned attributes, Search& search) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return;
    }
    struct stat folderStat {};
    if (::fstat(dirFd, &folderStat) != 0) {
        ::close(dirFd);
        return;
    }
    const std::shared_ptr<Listing> listing = listingOf(folder, dos, dirFd, folderStat);
    search.listing = listing;
    // Hidden names (a leading dot) only when the search asks for them.
    const bool hidden = (attributes & _A_HIDDEN) != 0;
    // Only what may be a folder, when only folders are asked for.
    const bool foldersOnly = (attributes & DOS_A_FOLDERS_ONLY) != 0;
    const NameMatch patternMatch(pattern);
    const auto matches = [&](std::uint32_t where) {
        const char* name = listing->name(where);
        const unsigned char type = listing->type(where);
        return (hidden || name[0] != '.') &&
               (!foldersOnly || type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN) &&
               patternMatch(name);
    };
    const auto nameOf = [&](std::uint32_t where) { return listing->name(where); };
    // The names are matched once (4 bytes a name at most, held for the
    // search); most of the folder is sorted in the listing itself, for this
    // search and the next ones.
    std::vector<std::uint32_t> picked;
    picked.reserve(listing->names.size());
    const auto pick = [&] {
        picked.clear();
        std::copy_if(listing->names.begin(), listing->names.end(), std::back_inserter(picked),
                     matches);
    };
    pick();
    if (!listing->sorted && picked.size() * 2 > listing->names.size()) {
        sortNames(listing->names, nameOf);
        listing->sorted = true;
        pick(); // in the listing's new order
    } else if (!listing->sorted) {
        sortNames(picked, nameOf);
    }
    const bool details = wantsDetails(attributes);
    search.entries.reserve(picked.size());
    const auto take = [&](std::uint32_t where) {
        const char* name = listing->name(where);
        const unsigned char type = listing->type(where);
        Kind kind = type == DT_DIR ? Kind::Folder : type == DT_REG ? Kind::File : Kind::Other;
        const bool known = kind != Kind::Other;
        if (kind == Kind::Folder && (attributes & _A_SUBDIR) == 0) {
            return;
        }
        if (kind == Kind::File && foldersOnly) {
            return;
        }
        struct stat st {};
        const bool statted = (details || !known) && ::fstatat(dirFd, name, &st, 0) == 0;
        if (!known) {
            // Links are followed; what they lead to decides.
            if (!statted) {
                return;
            }
            kind = kindOf(st);
            if (kind != Kind::Folder && foldersOnly) {
                return;
            }
        }
        FoundEntry entry;
        entry.name = where;
        if (describe(kind, details && statted ? &st : nullptr, attributes, entry)) {
            if (name[0] == '.') {
                entry.attrib |= _A_HIDDEN;
            }
            search.entries.push_back(entry);
        }
    };
    for (const std::uint32_t where : picked) {
        take(where);
    }
    ::close(dirFd);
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
        collect(folder->host, folder->dos, namePart, attributes, search);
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
            describe(kindOf(st), wantsDetails(attributes) ? &st : nullptr, attributes, entry)) {
            auto listing = std::make_shared<Listing>();
            listing->add(DT_UNKNOWN, item->dos.components.back());
            entry.name = listing->names.front();
            search.listing = std::move(listing);
            search.entries.push_back(entry);
        }
    }
    if (search.entries.empty()) {
        return DOS_NO_MORE_FILES;
    }
    deliver(search, search.entries.front(), found);
    search.next = 1;
    found->handle = ++lastSearchId;
    searches().emplace(found->handle, std::move(search));
    return 0;
}

unsigned _dos_findnext(find_t* found) {
    if (found == nullptr) {
        return DOS_NO_MORE_FILES;
    }
    if (found->handle == 0 || found->handle != steppedId) {
        const auto it = searches().find(found->handle);
        if (it == searches().end()) {
            found->handle = 0;
            return DOS_NO_MORE_FILES;
        }
        steppedId = found->handle;
        stepped = &it->second;
    }
    Search& search = *stepped;
    if (search.next >= search.entries.size()) {
        _dos_findclose(found);
        return DOS_NO_MORE_FILES;
    }
    deliver(search, search.entries[search.next++], found);
    return 0;
}

void _dos_findclose(find_t* found) {
    if (found == nullptr || found->handle == 0) {
        return;
    }
    if (found->handle == steppedId) {
        steppedId = 0;
        stepped = nullptr;
    }
    searches().erase(found->handle);
    found->handle = 0;
}

DWORD DosFolderMark() {
    std::shared_ptr<Listing>& kept = keptListing();
    if (!kept || !kept->watch || kept->reachedElsewhere || kept->home != platform::homeDir()) {
        return 0;
    }
    const int drive = dp::currentDrive();
    const std::vector<std::string>& current = dp::currentFolder(drive);
    if (drive != kept->dos.drive || current.size() != kept->dos.components.size()) {
        return 0;
    }
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (!dp::equalFolded(current[i], kept->dos.components[i])) {
            return 0;
        }
    }
    platform::dosfs::FolderChanges changes = kept->watch->take();
    if (changes.everything) {
        kept.reset(); // read again by the next search
        return 0;
    }
    if (!changes.names.empty()) {
        // Mended by the next search, which has the folder open.
        kept->pending.insert(kept->pending.end(), std::make_move_iterator(changes.names.begin()),
                             std::make_move_iterator(changes.names.end()));
        kept->mark = ++lastMark;
    }
    return kept->mark;
}

void platform::dosfs::contentsReachedElsewhere() {
    if (keptListing()) {
        keptListing()->reachedElsewhere = true;
    }
}

std::optional<std::string> platform::dosfs::keptEntry(const std::string& folder,
                                                      std::string_view name) {
    std::shared_ptr<Listing>& kept = keptListing();
    if (!kept || kept->folder != folder) {
        return std::nullopt;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    const bool opened = dirFd >= 0 && ::fstat(dirFd, &st) == 0;
    const bool current =
        opened && (kept->watch ? st.st_dev == kept->folderStat.st_dev &&
                                     st.st_ino == kept->folderStat.st_ino && mend(*kept, dirFd)
                               : stampsVouch(*kept, dirFd, st, std::chrono::system_clock::now()));
    if (dirFd >= 0) {
        ::close(dirFd);
    }
    if (!current) {
        kept.reset();
        return std::nullopt;
    }
    const char* best = nullptr;
    for (const std::uint32_t where : kept->names) {
        const char* candidate = kept->name(where);
        if (dp::equalFolded(candidate, name) &&
            (best == nullptr || std::strcmp(candidate, best) < 0 || name == candidate)) {
            best = candidate;
            if (name == candidate) {
                break;
            }
        }
    }
    return std::string(best != nullptr ? best : "");
}

void platform::dosfs::forgetListing() {
    keptListing().reset();
}

void platform::watchFoldersOnceIdle() {
    watchesDeferred = true;
}

void platform::dosfs::queueIdle() {
    if (!watchesDeferred) {
        return;
    }
    watchesDeferred = false;
    std::shared_ptr<Listing>& kept = keptListing();
    if (!kept || !kept->watchLater) {
        return;
    }
    kept->watchLater = false;
    // Watched first, then the stamps looked at: a change before the watch
    // shows in them, one after it is reported.
    kept->watch = platform::dosfs::FolderWatch::start(kept->folder, kept->home,
                                                      driveEntries(kept->home, kept->dos.drive));
    const int dirFd = ::open(kept->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    const bool current = kept->watch && dirFd >= 0 && ::fstat(dirFd, &st) == 0 &&
                         stampsVouch(*kept, dirFd, st, std::chrono::system_clock::now());
    if (dirFd >= 0) {
        ::close(dirFd);
    }
    if (!current) {
        kept.reset(); // read again, watched, by the next search
        return;
    }
    if (!kept->remembered) {
        platform::dosfs::rememberListing(*kept);
    }
    // A title rewritten in place before the watch changed no stamp of the
    // folder: the next rebuild reads the titles again.
    kept->mark = ++lastMark;
}

std::uint64_t platform::dosfs::folderReadings() {
    return readings;
}
