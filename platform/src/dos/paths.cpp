/*
 * Turns DOS paths into host paths, matching names without regard to case on a file system that may
 * tell cases apart. A string goes through parse, which fills in the current drive and folder and
 * applies "." and "..", then through resolve, which takes the starting folder from driveRoot and
 * asks findEntry for the spelling of each component as long as they exist. The current drive and
 * folders sit in one static state that starts over when the home changes. A missing drive or an
 * empty path gives an empty optional, while a path that does not exist yet still resolves.
 */
#include "paths.h"

#include <array>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folder_watch.h"
#include "host/host.h"

namespace platform::dospath {

namespace {

constexpr int DRIVE_C = 3;
constexpr int DRIVE_COUNT = 26;

// The current drive and folders belong to the drives of one home; a test
// that points VESSARO_HOME elsewhere starts again at C:\ as a new process.
struct DosState {
    std::string home;
    int drive = DRIVE_C;
    std::array<std::vector<std::string>, DRIVE_COUNT> folders;
};

// The home is asked for on every call, so a change is noticed at the next access. The reset also
// empties the folder lists, so a reference got earlier from currentFolder then shows an empty
// list.
DosState& state() {
    static DosState s;
    std::string home = homeDir();
    if (home != s.home) {
        s = DosState{};
        s.home = std::move(home);
    }
    return s;
}

bool makeDriveC = true;

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// lstat does not follow links, so a link whose target is gone still counts as an entry here, while
// isFolder follows it and fails.
bool entryExists(const std::string& hostPath) {
    struct stat st {};
    return ::lstat(hostPath.c_str(), &st) == 0;
}

bool isFolder(const std::string& hostPath) {
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes one level for each slash: for "/a/b" the loop tries "/a", then the whole path once find
// returns npos. EEXIST is passed over because it is normal for the upper levels; if a plain file
// holds the last name, the closing isFolder reports the failure.
bool makeFolders(const std::string& hostPath) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = hostPath.find('/', pos + 1);
        const std::string part = hostPath.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return isFolder(hostPath);
}

// What a drive entry stands for: the target of a link (relative targets
// taken from dosdevices/, as the link itself does), or the folder itself.
std::string linkTarget(const std::string& entry) {
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(entry.c_str(), target.data(), target.size() - 1);
    // readlink fails on anything that is not a link, so a real folder under dosdevices/ stands for
    // itself.
    if (length <= 0) {
        return entry;
    }
    std::string path(target.data(), static_cast<std::size_t>(length));
    if (path[0] != '/') {
        // The entry "/h/dosdevices/d:" with the target "../data" becomes "/h/dosdevices/../data";
        // the ".." is left for the kernel to follow.
        path = entry.substr(0, entry.rfind('/') + 1) + path;
    }
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

std::optional<std::string> findEntry(const std::string& folder, const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (entryExists(folder + "/" + name)) {
        return name;
    }
    // A large folder costs a pass over it; the kept listing knows its names.
    if (std::optional<std::string> kept = platform::dosfs::keptEntry(folder, name)) {
        // An empty string means the listing knows there is no such name, which ends the search.
        // Only an empty optional leads on to reading the folder.
        return kept->empty() ? std::nullopt : std::move(kept);
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view candidate = entry->d_name;
        if (candidate == "." || candidate == "..") {
            continue;
        }
        // readdir promises no order, so the smallest match in byte order is kept to make the
        // answer repeatable: "readme" finds "README" before "Readme".
        if (equalFolded(candidate, name) && (!best || candidate < *best)) {
            best = std::string(candidate);
        }
    }
    ::closedir(dir);
    return best;
}

bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // Lets the latest '*' take one more character and tries again behind it. With "*ab"
            // and "aab", 'b' fails against the second 'a', so p returns to 1 and n becomes 1, and
            // "ab" then matches. Earlier stars need no second try, as the latest one can take up
            // whatever they would.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::optional<std::string> driveRoot(int drive) {
    if (drive < 1 || drive > DRIVE_COUNT) {
        return std::nullopt;
    }
    const std::string home = homeDir();
    const char letter = static_cast<char>('a' + drive - 1);
    const std::string entry = home + "/dosdevices/" + letter + ":";
    if (entryExists(entry)) {
        // A drive entry that leads to no folder makes the drive missing, even for C:, so a broken
        // link is not quietly replaced by drive_c.
        if (!isFolder(entry)) {
            return std::nullopt;
        }
        return linkTarget(entry);
    }
    if (drive != DRIVE_C) {
        return std::nullopt;
    }
    const std::string fallback = home + "/drive_c";
    if (!isFolder(fallback) && (!makeDriveC || !makeFolders(fallback))) {
        return std::nullopt;
    }
    return fallback;
}

int currentDrive() {
    return state().drive;
}

void setCurrentDrive(int drive) {
    state().drive = drive;
}

const std::vector<std::string>& currentFolder(int drive) {
    return state().folders.at(drive - 1);
}

void setCurrentFolder(int drive, std::vector<std::string> components) {
    state().folders.at(drive - 1) = std::move(components);
}

std::optional<DosPath> parse(std::string_view path) {
    if (path.empty()) {
        return std::nullopt;
    }
    DosPath result;
    const char first = fold(path[0]);
    if (path.size() >= 2 && path[1] == ':' && first >= 'a' && first <= 'z') {
        result.drive = first - 'a' + 1;
        path.remove_prefix(2);
    } else {
        result.drive = currentDrive();
    }
    // Without a leading separator the path starts in that drive's own current folder: "D:x" with
    // D: in \work gives work, x, while "D:\x" gives only x.
    if (path.empty() || !isSeparator(path[0])) {
        result.components = currentFolder(result.drive);
    }
    while (!path.empty()) {
        const std::size_t end = path.find_first_of("\\/");
        const std::string_view part = path.substr(0, end);
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // Never above the drive's root: the host behind it is out of reach.
            if (!result.components.empty()) {
                // ".." is applied to the text before any link is looked up, so "link\.." is the
                // folder that holds the link, not the parent of its target.
                result.components.pop_back();
            }
            continue;
        }
        result.components.emplace_back(part);
    }
    return result;
}

std::optional<Resolved> resolve(const DosPath& path) {
    const std::optional<std::string> root = driveRoot(path.drive);
    if (!root) {
        return std::nullopt;
    }
    Resolved result;
    result.host = *root;
    result.dos.drive = path.drive;
    bool existing = true;
    for (const std::string& part : path.components) {
        std::string spelled = part;
        if (existing) {
            if (std::optional<std::string> found = findEntry(result.host, part)) {
                spelled = std::move(*found);
            } else {
                // From here on the folder is not searched again. If only "Docs" exists,
                // "docs\New\a.txt" becomes Docs/New/a.txt with exists false.
                existing = false;
            }
        }
        result.host += "/";
        result.host += spelled;
        result.dos.components.push_back(std::move(spelled));
    }
    result.exists = existing;
    return result;
}

std::optional<Resolved> resolve(std::string_view path) {
    const std::optional<DosPath> parsed = parse(path);
    if (!parsed) {
        return std::nullopt;
    }
    return resolve(*parsed);
}

std::string dosForm(const DosPath& path) {
    std::string text;
    text += static_cast<char>('A' + path.drive - 1);
    text += ":\\";
    for (std::size_t i = 0; i < path.components.size(); ++i) {
        if (i != 0) {
            text += '\\';
        }
        text += path.components[i];
    }
    return text;
}

} // namespace platform::dospath

void platform::setMakeDriveC(bool allowed) {
    platform::dospath::makeDriveC = allowed;
}

std::optional<std::string> platform::hostPath(std::string_view dosPath) {
    const std::optional<platform::dospath::Resolved> resolved = platform::dospath::resolve(dosPath);
    if (!resolved) {
        return std::nullopt;
    }
    return resolved->host;
}
