// An inotify watch over a folder and the path that leads to it.
#include "folder_watch.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "paths.h"

namespace platform::dosfs {

namespace {

namespace dp = platform::dospath;

constexpr std::uint32_t SELF_GONE = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
// An entry's contents, name or kind: what a listing or a title read sees.
constexpr std::uint32_t FOLDER_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                        IN_MOVE_SELF;
// On the way to the folder only what replaces a folder of the path matters:
// within the home, where DOS names are matched without regard to case, any
// entry of the name; above it, the folders of the path moved or removed. A
// watch of a folder's entries costs the kernel a pass over all it holds
// (/tmp holds many), one of the folder itself nothing.
constexpr std::uint32_t PATH_EVENTS =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t SELF_EVENTS = IN_DELETE_SELF | IN_MOVE_SELF;

bool within(const std::string& path, const std::string& home) {
    return !home.empty() && path.compare(0, home.size(), home) == 0 &&
           (path.size() == home.size() || path[home.size()] == '/');
}

std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        c = dp::fold(c);
    }
    return out;
}

// Each folder above `path` with the name in it that leads on.
void addSteps(const std::string& path, std::vector<std::pair<std::string, std::string>>& steps) {
    std::size_t from = 0;
    while (true) {
        const std::size_t slash = path.find('/', from + 1);
        const std::string above = from == 0 ? "/" : path.substr(0, from);
        const std::string name = path.substr(
            from + 1, slash == std::string::npos ? std::string::npos : slash - from - 1);
        if (!name.empty()) {
            steps.emplace_back(above, name);
        }
        if (slash == std::string::npos) {
            return;
        }
        from = slash;
    }
}

// One inotify instance for the process, never closed: closing one waits for
// the kernel's grace period (milliseconds), which a rebuild that moves to
// another folder would pay each time. Its watches are shared by the
// FolderWatch objects alive at once (the kept listing and one an open search
// still holds), counted, and each one reads only its own.
// A watch no object holds any more is kept a while, as adding a watch costs
// the kernel far more than keeping one (a rebuild that goes back and forth
// between two folders would pay it each time).
struct Shared {
    int fd = -1;
    std::map<int, int> holders; // watch descriptor: FolderWatch objects holding it
    std::deque<int> spare;      // held by none, the oldest first
};
constexpr std::size_t SPARE_WATCHES = 64;

Shared& shared() {
    // Never destroyed: a listing kept to the end outlives any static.
    static Shared* s = new Shared{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC), {}, {}};
    return *s;
}

} // namespace

bool kernelSeesAllChanges(int dirFd) {
    struct statfs fs {};
    if (::fstatfs(dirFd, &fs) != 0) {
        return false;
    }
    // ext2/3/4, XFS, Btrfs, tmpfs, F2FS. Not NFS, SMB, FUSE, 9p and the
    // like (other machines' and daemons' changes are not reported), nor an
    // overlay (changes to its layers from below are not).
    constexpr unsigned long EXT4 = 0xEF53, XFS = 0x58465342, BTRFS = 0x9123683E, TMPFS = 0x01021994,
                            F2FS = 0xF2F52010;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4:
    case XFS:
    case BTRFS:
    case TMPFS:
    case F2FS:
        return true;
    default:
        return false;
    }
}

std::unique_ptr<FolderWatch>
FolderWatch::start(const std::string& folder, const std::string& home,
                   const std::vector<std::pair<std::string, std::string>>& alsoEntries) {
    if (shared().fd < 0) {
        return nullptr;
    }
    std::unique_ptr<FolderWatch> watch(new FolderWatch);
    watch->folderWd_ = watch->add(folder, FOLDER_EVENTS);
    if (watch->folderWd_ < 0) {
        return nullptr;
    }
    std::vector<std::pair<std::string, std::string>> steps = alsoEntries;
    addSteps(folder, steps);
    std::array<char, PATH_MAX> real{};
    if (::realpath(folder.c_str(), real.data()) != nullptr && folder != real.data()) {
        addSteps(real.data(), steps);
    }
    for (const auto& [above, name] : steps) {
        if (!watch->watchEntry(above, name, within(above, home) ? PATH_EVENTS : SELF_EVENTS)) {
            return nullptr;
        }
    }
    return watch;
}

// A folder watched by two objects (as the folder of one and on the way of
// the other) is one watch of the instance, asking for what both need.
int FolderWatch::add(const std::string& folder, std::uint32_t mask) {
    const int wd =
        ::inotify_add_watch(shared().fd, folder.c_str(), mask | IN_ONLYDIR | IN_MASK_ADD);
    if (wd >= 0) {
        if (++shared().holders[wd] == 1) {
            std::erase(shared().spare, wd);
        }
        wds_.push_back(wd);
    }
    Shared& s = shared();
    while (s.spare.size() > SPARE_WATCHES) {
        const int old = s.spare.front();
        s.spare.pop_front();
        s.holders.erase(old);
        ::inotify_rm_watch(s.fd, old);
    }
    return wd;
}

bool FolderWatch::watchEntry(const std::string& folder, const std::string& name,
                             std::uint32_t mask) {
    const int wd = add(folder, mask);
    if (wd < 0) {
        // A folder above that cannot be watched leaves the path unguarded;
        // one that is not there (a drive's link) leaves nothing to guard.
        return errno == ENOENT || errno == ENOTDIR;
    }
    if (wd == folderWd_) {
        return false; // the folder lies on its own path: a loop of links
    }
    leadingNames_[wd].push_back(folded(name));
    return true;
}

FolderWatch::~FolderWatch() {
    for (const int wd : wds_) {
        const auto it = shared().holders.find(wd);
        if (it != shared().holders.end() && --it->second == 0) {
            shared().spare.push_back(wd);
        }
    }
}

FolderChanges FolderWatch::take() {
    FolderChanges changes;
    alignas(inotify_event) std::array<char, 16 * 1024> buffer;
    while (true) {
        const ssize_t got = ::read(shared().fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got < 0 && errno != EAGAIN) {
                changes.everything = true;
            }
            return changes;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string_view name = event->len > 0 ? event->name : "";
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                changes.everything = true;
            } else if (event->wd == folderWd_) {
                if ((event->mask & SELF_GONE) != 0) {
                    changes.everything = true;
                } else if (!name.empty()) {
                    changes.names.emplace_back(name);
                }
            } else if (const auto it = leadingNames_.find(event->wd); it != leadingNames_.end()) {
                const std::string key = folded(name);
                for (const std::string& leading : it->second) {
                    if ((event->mask & SELF_GONE) != 0 || leading == key) {
                        changes.everything = true;
                    }
                }
            }
        }
    }
}

} // namespace platform::dosfs
