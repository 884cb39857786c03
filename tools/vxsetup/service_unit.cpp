// The service unit's settings that decide what the service may open and write.
#include "service_unit.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/records.h"
#include "machine.h"

namespace vxsetup {

namespace {

namespace fs = std::filesystem;

constexpr const char* TEMPLATE = "vessaro@.service";
// Where systemd looks, the first place winning for a file of one name.
constexpr const char* UNIT_FOLDERS[] = {"/etc/systemd/system", "/run/systemd/system",
                                        "/usr/lib/systemd/system", "/lib/systemd/system"};

// A string of blanks alone gives "", tested first because `last - first + 1` means nothing when no
// character was found.
std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    const auto last = s.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// Puts the instance in for %i and %I, and turns %% into one %. Other specifiers stay as written,
// as does a % at the very end: for cutter1, "vessaro/%i" becomes "vessaro/cutter1" and "%h/x"
// stays "%h/x".
std::string expanded(const std::string& value, const std::string& instance) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 1 < value.size()) {
            const char c = value[++i];
            out += c == 'i' || c == 'I' ? instance : c == '%' ? "%" : std::string("%") + c;
        } else {
            out += value[i];
        }
    }
    return out;
}

bool yes(const std::string& v) {
    return v == "yes" || v == "true" || v == "on" || v == "1";
}

// The [Service] settings of one file, applied in order: an empty list
// setting empties what came before.
void apply(const std::string& path, const std::string& instance, ServiceUnit& unit) {
    // A file that cannot be opened yields no lines and leaves the unit as it was. Since settings
    // are written straight into `unit`, calling this for one file after another lets the later
    // file override the earlier.
    std::ifstream in(path);
    bool service = false;
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.front() == '[') {
            // Any other section header switches this off again, so a key counts only while the
            // latest header is [Service].
            service = line == "[Service]";
            continue;
        }
        const auto eq = line.find('=');
        if (!service || eq == std::string::npos) {
            continue;
        }
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = expanded(trimmed(line.substr(eq + 1)), instance);
        // For single-valued settings the last assignment wins, even an empty one: "User=" in a
        // drop-in brings back "", which deviceRefusal and probeAsUser take as root.
        if (key == "User") {
            unit.user = value;
        } else if (key == "ProtectSystem") {
            unit.protectSystem = value;
        } else if (key == "ProtectHome") {
            unit.protectHome = value;
        } else if (key == "PrivateTmp") {
            unit.privateTmp = yes(value);
        } else if (key == "DevicePolicy") {
            unit.devicePolicy = value;
        } else if (key == "DeviceAllow") {
            if (value.empty()) {
                unit.deviceAllow.clear();
            } else {
                // Keeps the device and drops the access: "char-ttyUSB rw" is stored as
                // "char-ttyUSB". Without a blank the search gives npos and the whole value is
                // kept.
                unit.deviceAllow.push_back(value.substr(0, value.find_first_of(" \t")));
            }
        } else if (key == "SupplementaryGroups") {
            if (value.empty()) {
                unit.supplementaryGroups.clear();
            }
            // One line may name several groups, and repeated lines add to the list. An empty value
            // has cleared it just above and yields no words here.
            std::istringstream words(value);
            for (std::string word; words >> word;) {
                unit.supplementaryGroups.push_back(word);
            }
        } else if (key == "ReadWritePaths" || key == "StateDirectory") {
            const bool state = key == "StateDirectory";
            std::vector<std::string>& list = state ? unit.stateDirectories : unit.readWritePaths;
            if (value.empty()) {
                list.clear();
            }
            std::istringstream words(value);
            for (std::string word; words >> word;) {
                // Strips the leading prefix characters, so "-/srv/jobs" is compared later as the
                // plain path "/srv/jobs".
                word.erase(0, word.find_first_not_of("-+"));
                // State directories are written relative to /var/lib: "vessaro/cutter1" is stored
                // as "/var/lib/vessaro/cutter1". sys() is not applied here; sandboxRefusal does
                // that when it compares.
                list.push_back(state ? "/var/lib/" + word : word);
            }
        }
    }
}

// Compares text only, so both paths must already be in the same resolved form. The character after
// the prefix has to be a slash: "/home/a" lies within "/home", but "/homes" does not. A folder
// that itself ends in a slash, such as "/", needs no such check.
bool within(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                              (folder.back() == '/' || path[folder.size()] == '/'));
}

} // namespace

ServiceUnit readServiceUnit(const std::string& instance) {
    ServiceUnit unit;
    unit.name = "vessaro@" + instance + ".service";
    std::error_code ec;
    // The name is the outer loop, so a unit file made for this instance wins over the template
    // whichever folder holds either one. The first match is kept; later ones are ignored.
    for (const std::string& name : {unit.name, std::string(TEMPLATE)}) {
        for (const char* folder : UNIT_FOLDERS) {
            const std::string path = sys(std::string(folder) + "/" + name);
            if (unit.file.empty() && fs::is_regular_file(path, ec)) {
                unit.file = path;
            }
        }
    }
    // With no unit file the drop-ins are not read either. Callers recognise this case by the empty
    // `file`.
    if (unit.file.empty()) {
        return unit;
    }
    apply(unit.file, instance, unit);
    // Drop-ins of the template and of the instance, by file name; of one
    // name the first place's.
    std::map<std::string, std::string> dropIns;
    for (const std::string& name : {std::string(TEMPLATE), unit.name}) {
        for (const char* folder : UNIT_FOLDERS) {
            // The error code makes a missing .d folder an empty range instead of an exception.
            for (const auto& e :
                 fs::directory_iterator(sys(std::string(folder) + "/" + name + ".d"), ec)) {
                if (e.path().extension() == ".conf") {
                    // emplace does not replace an existing key, so the first file found under a
                    // name stays and later ones of that name are not applied.
                    dropIns.emplace(e.path().filename().string(), e.path().string());
                }
            }
        }
    }
    // The map is sorted by file name, whatever folder each came from: 10-a.conf is applied before
    // 20-b.conf, which can therefore override it. The main file must have been applied before this
    // loop.
    for (const auto& [name, path] : dropIns) {
        apply(path, instance, unit);
    }
    return unit;
}

// Tests run from the setting that hides the folder to the one that makes it read-only, and the
// first that applies gives the answer. `folder` has to be resolved already, since it is compared
// as text.
Refusal sandboxRefusal(const ServiceUnit& unit, const std::string& folder) {
    const std::string edit = "sudo systemctl edit " + unit.name;
    if (unit.privateTmp && (within(folder, sys("/tmp")) || within(folder, sys("/var/tmp")))) {
        return {"it lies in /tmp, and the service has a /tmp of its own (PrivateTmp=): it does "
                "not see this folder",
                "move the job folder out of /tmp and /var/tmp", ""};
    }
    // yes() does not cover "tmpfs", which hides the homes as well. In both cases a ReadWritePaths=
    // entry does not help, whereas under "read-only" a listed folder passes on to the next test.
    const bool hidden = yes(unit.protectHome) || unit.protectHome == "tmpfs";
    if ((hidden || unit.protectHome == "read-only") &&
        (within(folder, sys("/home")) || within(folder, sys("/root")) ||
         within(folder, sys("/run/user")))) {
        const bool listed = std::any_of(unit.readWritePaths.begin(), unit.readWritePaths.end(),
                                        [&](const std::string& p) { return within(folder, p); });
        if (hidden || !listed) {
            return {"it lies in the users' homes, which the service does not see (ProtectHome=" +
                        unit.protectHome + ")",
                    "move the job folder out of /home, or " + edit +
                        " and add: [Service] BindPaths=" + folder,
                    ""};
        }
    }
    // Only "strict" limits writing to listed paths here; with any other value, or none, the folder
    // gets no refusal.
    if (unit.protectSystem != "strict") {
        return {};
    }
    // The state folders lie under the machine; ReadWritePaths= are as given.
    std::vector<std::string> writable = unit.readWritePaths;
    for (const std::string& state : unit.stateDirectories) {
        writable.push_back(sys(state));
    }
    std::string allowed;
    for (const std::string& path : writable) {
        // The listed path is resolved because `folder` is: a symbolic link in the unit would
        // otherwise not match the folder it leads to.
        if (within(folder, platform::resolvedPath(path))) {
            return {};
        }
        if (allowed.find(path) == std::string::npos) {
            allowed += (allowed.empty() ? "" : ", ") + path;
        }
    }
    return {"ProtectSystem=strict leaves it only " +
                (allowed.empty() ? std::string("nothing") : allowed) + " to write in",
            edit + " and add: [Service] ReadWritePaths=" + folder, "ReadWritePaths=" + folder};
}

namespace {

// The name the kernel gives the driver of a character device's major
// number (/proc/devices), which DeviceAllow=char-NAME means.
std::string driverOf(unsigned major) {
    std::ifstream in(sys("/proc/devices"));
    bool characters = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Character devices:")) {
            characters = true;
        } else if (line.starts_with("Block devices:")) {
            characters = false;
        } else if (characters) {
            std::istringstream fields(line);
            unsigned number = 0;
            std::string name;
            // Lines look like "188 ttyUSB", so major 188 gives "ttyUSB". Blank lines fail the
            // extraction and are skipped. Block devices number their majors separately, hence the
            // section flag.
            if (fields >> number >> name && number == major) {
                return name;
            }
        }
    }
    return "";
}

} // namespace

Refusal deviceRefusal(const ServiceUnit& unit, const std::string& node) {
    struct stat st {};
    // stat follows links, so a link to a device is judged by the device itself. A node that is
    // missing or is no character device gets no refusal here.
    if (::stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return {};
    }
    const std::string edit = "sudo systemctl edit " + unit.name;
    if (unit.devicePolicy == "closed" || unit.devicePolicy == "strict") {
        const std::string driver = driverOf(major(st.st_rdev));
        const std::string real = platform::resolvedPath(node);
        bool allowed = false;
        std::string names;
        for (const std::string& allowance : unit.deviceAllow) {
            // An allowance matches by driver, by the resolved node or by the path as given. The
            // empty-driver test keeps a bare "char-" from matching when the major number is not
            // listed.
            allowed = allowed || (!driver.empty() && allowance == "char-" + driver) ||
                      allowance == real || allowance == node;
            names += (names.empty() ? "" : ", ") +
                     (allowance.starts_with("char-") ? allowance.substr(5) : allowance);
        }
        if (!allowed && !driver.empty()) {
            return {"its unit lets it open " + (names.empty() ? std::string("no") : names) +
                        " devices only, and " + real + " is a " + driver + " device",
                    edit + " and add: [Service] DeviceAllow=char-" + driver + " rw",
                    "DeviceAllow=char-" + driver + " rw"};
        }
    }
    // The user's own groups and the unit's: as the service is started.
    const std::string user = unit.user.empty() ? "root" : unit.user;
    const passwd* pw = ::getpwnam(user.c_str());
    // Returns no refusal for an unknown user, and none for uid 0, which the permission bits do not
    // hold back.
    if (pw == nullptr || pw->pw_uid == 0) {
        return {};
    }
    const uid_t uid = pw->pw_uid;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    // A negative result means the array was too small and `count` now holds the number needed:
    // with 70 groups, the array grows from 64 to 70 and the call is repeated.
    if (::getgrouplist(user.c_str(), pw->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        ::getgrouplist(user.c_str(), pw->pw_gid, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    for (const std::string& name : unit.supplementaryGroups) {
        if (const group* g = ::getgrnam(name.c_str()); g != nullptr) {
            groups.push_back(g->gr_gid);
        }
    }
    // Just one set of bits counts, as in the kernel: the owner's, else the group's, else the
    // others'. With mode 0660 and group dialout, a member is judged by the group bits and passes;
    // a stranger gets the last set, 0, and is refused.
    const mode_t rw = st.st_uid == uid ? (S_IRUSR | S_IWUSR)
                      : std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()
                          ? (S_IRGRP | S_IWGRP)
                          : (S_IROTH | S_IWOTH);
    if ((st.st_mode & rw) == rw) {
        return {};
    }
    const group* owner = ::getgrgid(st.st_gid);
    const std::string nodeGroup = owner != nullptr ? owner->gr_name : std::to_string(st.st_gid);
    // Joining the group helps only if it may both read and write. Otherwise the fix is a udev
    // rule, and `setting` stays empty because no drop-in line would mend it.
    const bool groupMay = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    return {"it runs as " + user + ", who may not open " + node + " (group " + nodeGroup + ")",
            groupMay ? edit + " and add: [Service] SupplementaryGroups=" + nodeGroup
                     : "give the device to the group dialout (a udev rule: GROUP=\"dialout\", "
                       "MODE=\"0660\")",
            groupMay ? "SupplementaryGroups=" + nodeGroup : ""};
}

int probeAsUser(const std::string& user, const std::string& folder) {
    if (::geteuid() != 0) {
        return PROBE_NOT_ROOT;
    }
    const passwd* pw = ::getpwnam(user.empty() ? "root" : user.c_str());
    if (pw == nullptr) {
        return PROBE_NO_USER;
    }
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    // Copied before the fork, because getpwnam returns storage that later lookups may overwrite.
    const std::string name = pw->pw_name;
    const std::string probe = folder + "/.vxsetup-service." + std::to_string(::getpid());
    const pid_t child = ::fork();
    if (child < 0) {
        return errno;
    }
    if (child == 0) {
        // The order matters: setuid comes last, since after it the process no longer has the right
        // to change its groups. Status 255 is reserved for a failure here and reaches the caller
        // as EPERM.
        if (::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(255);
        }
        // O_EXCL makes the open fail if the name exists, so the unlink below removes only a file
        // this child created.
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // The errno travels as the exit status, which holds 8 bits and keeps 255 for the step
        // above; a value outside 1 to 254 becomes EIO. _exit leaves the parent's buffered output
        // unflushed in the child, so it is not printed twice.
        if (fd < 0) {
            ::_exit(errno > 0 && errno < 255 ? errno : EIO);
        }
        ::close(fd);
        ::unlink(probe.c_str());
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status to read, so EINTR stands for it. Results from
    // the child are 0 or positive and cannot be confused with the negative PROBE_ values.
    if (!WIFEXITED(status)) {
        return EINTR;
    }
    return WEXITSTATUS(status) == 255 ? EPERM : WEXITSTATUS(status);
}

} // namespace vxsetup
