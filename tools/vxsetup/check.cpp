// vxsetup check: one table for a home as the program would use it: tov.ini,
// the port entry and the device or server behind it, opening it, the modem
// lines, the job folder and the unit.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/device_entry.h"
#include "app/job_folder_entry.h"
#include "comm/port_map.h"
#include "commands.h"
#include "homes.h"
#include "host/host.h"
#include "host/log_sink.h"
#include "host/records.h"
#include "machine.h"
#include "profile.h"
#include "service_unit.h"
#include "win/comm.h"
#include "win/kernel.h"

namespace vxsetup {

namespace {

namespace fs = std::filesystem;
using vx::app::DeviceEntry;

constexpr int QUEUE_SIZE = 5128;
// The floor for the free space row in checkFolder: 10 MiB, 10485760 bytes. Exactly that much still
// passes, one byte less warns.
constexpr unsigned long long LOW_SPACE = 10ull * 1024 * 1024;

// Looks only at the last part of the path, so "/dev/ttyUSB0" is one of the kernel's numbered
// names, while a link under /dev/serial/by-id/ is not, even when it leads to the same tty.
bool renumbering(const std::string& target) {
    const std::string name = fs::path(target).filename().string();
    return name.starts_with("ttyUSB") || name.starts_with("ttyACM");
}

// Only a direct child of the service folder counts: /var/lib/vessaro/plot1 does, /var/lib/vessaro
// itself and /var/lib/vessaro/plot1/sub do not. Both sides are resolved first, so a parent reached
// through a symbolic link compares equal. The home must come without a trailing slash, or
// parent_path() would give the home itself; chooseHome sees to that.
bool serviceHome(const std::string& home) {
    return platform::resolvedPath(fs::path(home).parent_path().string()) ==
           platform::resolvedPath(sys("/var/lib/vessaro"));
}

// What the check reads of the home once, for the rows that need it: the
// status record as the running program wrote it, and a service home's unit.
struct HomeSeen {
    std::string path;
    std::string record; // status.json's text; "" without one
    ServiceUnit unit;   // .file "": no unit (not a service home, or none installed)

    // The record is read whole and once, so the rows that use it judge the same snapshot even if
    // the running program rewrites the file meanwhile. A missing file leaves the text empty, and
    // field() then gives "" for each key.
    explicit HomeSeen(const std::string& home) : path(home) {
        std::ifstream in(home + "/status.json");
        record.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (serviceHome(home)) {
            unit = readServiceUnit(fs::path(home).filename().string());
        }
    }
    // A field of the record, as the program writes it; "" when there is none.
    std::string field(const std::string& key) const {
        // A text search, not a JSON parse: it takes the first place where the quoted key is
        // followed by a colon and one space, so it depends on that spacing. With "pid": 4711, at
        // offset 0 the value starts at 0 + 3 + 4 = 7 and ends at the comma, giving 4711.
        const std::size_t at = record.find("\"" + key + "\": ");
        if (at == std::string::npos) {
            return std::string();
        }
        std::size_t from = at + key.size() + 4;
        const bool quoted = from < record.size() && record[from] == '"';
        from += quoted ? 1 : 0;
        // A quoted value ends at the next quote, a bare one (number, true, false) at a comma or
        // line end. If neither follows, find_first_of gives npos and substr takes the rest of the
        // text.
        const std::size_t to = record.find_first_of(quoted ? "\"" : ",\n", from);
        return record.substr(from, to - from);
    }
};

// The entry and the device behind it; false when there is nothing to open.
bool checkDevice(const MappedPort& e, const HomeSeen& h, Rows& rows) {
    // False comes back only when the target is missing or is no character device. Trouble with the
    // entry, the permission, the unit or another holder adds rows but still returns true, so
    // checkOpen goes on to show what opening really does.
    const std::string entryPath = h.path + "/dosdevices/com" + std::to_string(e.com);
    // No entry is only a warning: e.target still names a device to try, and the rows below go on
    // with it.
    if (e.entry.empty()) {
        rows.warn("port entry",
                  "no " + entryPath + ": COM" + std::to_string(e.com) + ": is " + shown(e.target),
                  "ln -sfn /dev/serial/by-id/YOUR-ADAPTER " + entryPath);
    } else {
        // With the error code given, read_symlink does not throw; an entry that is no link yields
        // an empty text, and the lines below then fall back on e.target.
        std::error_code ec;
        const std::string text = fs::read_symlink(entryPath, ec).string();
        // Described by the link the entry names: a by-id link names the kernel's tty.
        const SerialDevice adapter = describeDevice(text.empty() ? e.target : text);
        const bool shared = sharedByIdName(adapter);
        const std::string byPath = shared ? byPathLinkFor(e.target) : "";
        // This case has to come before the plain by-id one, which would otherwise report as good a
        // by-id name that two adapters share. The suggestion then is the by-path name, which
        // follows the socket and not the adapter.
        if (text.find("/dev/serial/by-id/") != std::string::npos && shared) {
            rows.warn("port entry",
                      entryPath + " -> " + shown(text) + ": the adapter (" + adapter.usb.vendorId +
                          ":" + adapter.usb.productId + ") has " +
                          (adapter.usb.serial.empty() ? "no serial number"
                                                      : "the serial number of another here") +
                          ", so another of its kind takes the same name",
                      "ln -sfn " +
                          (byPath.empty() ? "/dev/serial/by-path/ITS-SOCKET" : shown(byPath)) +
                          " " + entryPath + " (the USB socket it is plugged into)");
        } else if (text.find("/dev/serial/by-id/") != std::string::npos) {
            rows.ok("port entry", entryPath + " -> " + shown(text));
        } else if (renumbering(text)) {
            const std::string byId = byIdLinkFor(text);
            // The replacement depends on the adapter: one whose by-id name is shared gets its
            // by-path link, another its by-id link. Where no such link was found, a placeholder in
            // capitals is shown for the user to fill in.
            const std::string stable =
                shared ? (byPath.empty() ? "/dev/serial/by-path/ITS-SOCKET" : shown(byPath))
                       : (byId.empty() ? "/dev/serial/by-id/YOUR-ADAPTER" : shown(byId));
            rows.warn("port entry",
                      entryPath + " -> " + shown(text) +
                          ": the number changes when adapters are plugged in another order",
                      "ln -sfn " + stable + " " + entryPath);
        } else {
            rows.ok("port entry", entryPath + " -> " + shown(text.empty() ? e.target : text));
        }
    }
    struct stat st {};
    // stat follows links, so an entry whose adapter is unplugged fails here, with the reason in
    // errno, though the link itself is still there.
    if (::stat(e.target.c_str(), &st) != 0) {
        rows.fail("device", shown(e.target) + ": " + std::strerror(errno),
                  "plug the adapter in, or mend the link (ls -l /dev/serial/by-id/)");
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        rows.fail("device", shown(e.target) + ": no serial device",
                  "link the entry to the adapter's /dev/serial/by-id/ name");
        return false;
    }
    const SerialDevice d = describeDevice(e.target);
    rows.ok("device",
            shown(d.device) +
                (d.usb.vendorId.empty() ? "" : " (" + d.usb.vendor + " " + d.usb.model + ")"));
    std::string group;
    if (mayOpen(d.device, &group)) {
        rows.ok("permission", "this user may open it");
    } else {
        rows.fail("permission", "this user may not open " + shown(d.device),
                  group.empty() ? "ask the administrator for the device's group"
                                : joinGroupFix(group));
    }
    // A check as root opens what the service, in its sandbox and as its
    // user, may not.
    if (!h.unit.file.empty()) {
        // A row apart from the permission row, which speaks of the user running the check: the
        // unit's own limits can refuse a port that this user may open.
        if (const Refusal r = deviceRefusal(h.unit, d.device); !r.why.empty()) {
            rows.fail("service port", h.unit.name + " cannot open the port: " + r.why, r.fix);
        } else {
            rows.ok("service port", h.unit.name + " may open " + shown(d.device));
        }
    }
    // The Vessaro serving this home holds its port as it should: the open
    // row names it.
    const std::string serving = h.field("running") == "true" ? h.field("pid") : std::string();
    // Inside the loop h is the holder and hides the HomeSeen of the same name, which is why the
    // serving pid is taken from the record beforehand. It stays text, as field() gives it, and is
    // empty unless the record says running, in which case no holder is passed over.
    for (const Holder& h : holdersOf(d.device, d.kernel)) {
        if (!serving.empty() && std::to_string(h.pid) == serving) {
            continue;
        }
        const std::string fix = intruderFix(h.name);
        rows.fail("held by",
                  (h.name.empty() ? "process" : h.name) + " (pid " + std::to_string(h.pid) + ", " +
                      h.how + ")",
                  fix.empty() ? "end that program; it holds the port" : fix);
    }
    return true;
}

// The program running on this home, as its record names it: it holds the
// port, and the check must not take it away.
std::string runningInstance(const HomeSeen& h) {
    const std::string pid = h.field("pid");
    return pid.empty() ? "Vessaro" : "Vessaro (pid " + pid + ", " + h.field("state") + ")";
}

// The program reads tov.ini when it starts: an edit made since then is not
// what it serves, though this check reads it.
void checkProfileAge(const HomeSeen& h, Rows& rows) {
    // checkOpen calls this only once the instance lock has shown that a program serves the home,
    // so the record's start time is not taken from one that has ended. A stamp that is absent or
    // does not give all six numbers ends the check without a row.
    std::tm started{};
    const std::string stamp = h.field("started");
    if (std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%dZ", &started.tm_year, &started.tm_mon,
                    &started.tm_mday, &started.tm_hour, &started.tm_min, &started.tm_sec) != 6) {
        return;
    }
    // tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11. The stamp is in
    // UTC, hence timegm; mktime would read it as local time and shift the comparison by the zone's
    // offset.
    started.tm_year -= 1900;
    started.tm_mon -= 1;
    const std::time_t since = timegm(&started);
    struct stat st {};
    const std::string profile = h.path + "/windows/tov.ini";
    // Both times are whole seconds, and an edit in the very second of the start counts as already
    // read. With a start at 1000, a modification at 1000 gives no row, one at 1001 gives the
    // warning.
    if (::stat(profile.c_str(), &st) != 0 || st.st_mtime <= since) {
        return;
    }
    // Only the display is in local time; the comparison above is made in Unix seconds.
    const auto local = [](std::time_t t) {
        char text[32] = {};
        std::tm tm{};
        localtime_r(&t, &tm);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(text);
    };
    rows.warn("running",
              shown(profile) + " changed at " + local(st.st_mtime) +
                  ", after the Vessaro serving " + "this home started (" + local(since) +
                  "): it serves what the file said then",
              serviceHome(h.path)
                  ? "sudo systemctl restart vessaro@" + fs::path(h.path).filename().string()
                  : std::string("end Vessaro and start it again"));
}

// The latest line that the driver logged through checkOpen's sink. When OpenComm fails, the reason
// shown to the user is cut out of it.
std::string lastLine;

// Tries the port through the same comm calls that a program of the Windows API makes. The order
// matters: the instance lock comes before the open, so that a port in use is left alone; the
// settings come before the modem lines are read; and the lines are dropped while the id is still
// valid.
void checkOpen(const Plotter& p, const MappedPort& e, const HomeSeen& h, Rows& rows) {
    if (!platform::claimInstance()) {
        // A claim fails for two reasons. A non-empty refusal means that the lock could not be
        // tried, so nothing is known and the row warns; an empty one means that another instance
        // holds it, which is the normal state of a served home.
        if (const std::string& why = platform::instanceLockRefusal(); !why.empty()) {
            rows.warn("open",
                      "whether Vessaro serves this home cannot be told (" + why +
                          "): not opened by the check",
                      "run the check as the home's user, or as root");
        } else {
            rows.ok("open", runningInstance(h) +
                                " serves this home and holds the port: not opened by the check");
            checkProfileAge(h, rows);
        }
        return;
    }
    // What the driver says while the port is open is the check's to tell.
    std::vector<std::string> told;
    // The sink holds a reference to the local vector told, so each return after this point has to
    // put back an empty sink first; otherwise a later log line would write into a vector that is
    // gone.
    platform::log::setSink([&told](const std::string& line) {
        told.push_back(line);
        lastLine = line;
    });
    const int id = OpenComm(p.entry.port, QUEUE_SIZE, QUEUE_SIZE);
    if (id < 0) {
        platform::log::setSink({});
        const std::size_t at = lastLine.find("cannot open ");
        // The 12 is the length of "cannot open " with its closing space, so the row shows what
        // comes after it. A line without those words is shown whole.
        const std::string why = at == std::string::npos ? lastLine : lastLine.substr(at + 12);
        std::string fix = "check the device and the entry's link";
        // The fix is chosen by words in the driver's message, so these strings and that wording
        // have to change together. The first match wins, and the network hint comes last, for when
        // the message names neither cause.
        if (why.find("dialout") != std::string::npos) {
            fix = joinGroupFix("dialout");
        } else if (why.find("another program") != std::string::npos) {
            fix = "fuser -v " + shown(e.target) + " names it";
        } else if (e.network) {
            fix = "the server took the connection but not the port: see the rows above";
        }
        rows.fail("open", why.empty() ? std::string("cannot open ") + p.entry.port : why, fix);
        return;
    }
    DCB dcb{};
    // The current state is fetched first, so that members which the settings string does not
    // mention start from the port's own values and not from zero.
    GetCommState(id, &dcb);
    BuildCommDCB(p.settings.c_str(), &dcb);
    // Output flow control on both lines is what gives the hold bits read below their meaning: they
    // say that sending waits for CTS or DSR.
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    SetCommState(&dcb);
    EscapeCommFunction(id, p.noDeviceNumber() ? SETRTS : CLRRTS);
    EscapeCommFunction(id, SETDTR);
    // The settings start with the port's name, which is cut off here: port "COM1:" and settings
    // "COM1:9600,n,8,1" show 9600,n,8,1.
    rows.ok("open", std::string(p.entry.port) + " opened at " +
                        p.settings.substr(std::strlen(p.entry.port)));
    // Only for a local device: a network target is an address, not a path that could be opened a
    // second time.
    if (!e.network) {
        // A second opener must be kept out: by the lock, and by TIOCEXCL
        // (which root passes).
        const int second = ::open(e.target.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // Either barrier is enough. The lock works even within this one process, since flock
        // belongs to the open file description and the second open makes a new one. If the lock is
        // granted, closing the descriptor gives it back.
        const bool kept = second < 0 || ::flock(second, LOCK_EX | LOCK_NB) != 0;
        if (second >= 0) {
            ::close(second);
        }
        if (kept) {
            rows.ok("exclusive", "a second program cannot open it while it is in use");
        } else {
            rows.fail("exclusive", "a second opener was let in",
                      "the device does not keep out other programs: use another adapter");
        }
    }
    // A server reports its lines a moment after the opening, and answers
    // the line settings with what it set; the driver tells what differs.
    std::this_thread::sleep_for(std::chrono::milliseconds(e.network ? 300 : 20));
    COMSTAT stat{};
    GetCommError(id, &stat);
    // Only an rfc2217 server negotiates line settings, so other targets get no such row. The
    // answers are found in the lines collected in told, which is why this comes after the wait.
    if (e.network && e.target.starts_with("rfc2217://")) {
        const std::string settings = p.settings.substr(std::strlen(p.entry.port));
        bool differs = false;
        for (const std::string& line : told) {
            if (const std::size_t at = line.find("the server set its port");
                at != std::string::npos) {
                rows.fail("line settings", line.substr(at),
                          "set the server's port to " + settings +
                              " on its own page, or let it take the settings it is sent");
                differs = true;
            }
        }
        // A server that takes no settings gets no failure here, but it must not earn the good row
        // either, since it has agreed to nothing.
        const bool refused = std::any_of(told.begin(), told.end(), [](const std::string& line) {
            return line.find("does not take line settings") != std::string::npos;
        });
        if (!differs && !refused) {
            rows.ok("line settings", "the server's answers agree with " + settings);
        }
    }
    // A hold bit that is set means that the line is low. With only CSTF_DSRHOLD set the text is
    // "CTS high, DSR low", and the row warns, since both lines are needed.
    const bool cts = (stat.status & CSTF_CTSHOLD) == 0;
    const bool dsr = (stat.status & CSTF_DSRHOLD) == 0;
    const std::string lines =
        std::string("CTS ") + (cts ? "high" : "low") + ", DSR " + (dsr ? "high" : "low");
    if (cts && dsr) {
        const bool raw = e.network && e.target.starts_with("tcp://");
        rows.ok("modem lines",
                lines + (raw ? " (a raw stream carries none: no flow control)" : ""));
    } else {
        rows.warn("modem lines", lines + ": nothing could be sent to the plotter",
                  "the cable carries no CTS/DSR, or the plotter is off");
    }
    EscapeCommFunction(id, CLRRTS);
    EscapeCommFunction(id, CLRDTR);
    CloseComm(id);
    platform::log::setSink({});
}

// The type of the mount that holds the path, as the kernel lists it
// ("fuse.sshfs"); empty when it cannot be told.
constexpr unsigned long FUSE_MAGIC = 0x65735546;

// Finds the mount by device number and not by comparing paths, so links and nested mounts need no
// care. A path on device 0:52 matches the line whose third word is 0:52; if " - fuse.sshfs"
// follows there, the result is fuse.sshfs. The first matching line decides.
std::string mountType(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return "";
    }
    const std::string device =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [FIELDS...] - TYPE SOURCE ...
        std::istringstream words(line);
        std::string id, parent, numbers;
        words >> id >> parent >> numbers;
        // The number of optional fields before the separator varies, so the type is found by the
        // lone dash and not by counting words. Spaces inside mount paths are escaped by the kernel
        // and cannot imitate it.
        const std::size_t dash = line.find(" - ");
        if (numbers == device && dash != std::string::npos) {
            std::istringstream rest(line.substr(dash + 3));
            std::string type;
            rest >> type;
            return type;
        }
    }
    return "";
}

// The name comes with a leading space because it is appended straight to the folder's text; an
// unlisted type or a failed call adds nothing.
std::string fsName(const std::string& path) {
    struct statfs s {};
    if (::statfs(path.c_str(), &s) != 0) {
        return "";
    }
    // Compared as unsigned, since two of the labels have their top bit of 32 set and f_type may be
    // a signed type.
    switch (static_cast<unsigned long>(s.f_type)) {
    case 0x6969:
        return " (NFS)";
    case 0xFF534D42:
    case 0xFE534D42:
        return " (SMB)";
    default:
        return "";
    }
}

// Gives the folder's host path when it is there.
std::optional<std::string> checkFolder(Rows& rows) {
    const std::array<char, 80> configured = vx::app::configuredJobFolder();
    const char* dos = configured.data();
    vx::app::enterJobFolderDrive(dos);
    const std::optional<std::string> host = platform::hostPath(dos);
    std::error_code ec;
    if (!host) {
        // The suggested link takes the drive letter in lower case: a folder on D: leads to
        // dosdevices/d: in the home.
        rows.fail("job folder",
                  std::string(dos) + ": no such drive in " + platform::homeDir() + "/dosdevices",
                  std::string("ln -sfn /YOUR/FOLDER ") + platform::homeDir() + "/dosdevices/" +
                      static_cast<char>(std::tolower(static_cast<unsigned char>(dos[0]))) + ":");
        return std::nullopt;
    }
    if (!fs::is_directory(*host, ec)) {
        rows.fail("job folder", std::string(dos) + " (" + *host + "): no such folder",
                  "mkdir -p " + *host);
        return std::nullopt;
    }
    rows.ok("job folder", std::string(dos) + " (" + *host + ")" + fsName(*host));
    // One probe file goes through the tests below: made as .a, renamed to .b, then linked as .c,
    // and removed by whichever path leaves the function. The pid keeps two checks running at once
    // apart, and O_EXCL refuses a file that already exists instead of opening it.
    const std::string base = *host + "/.vxsetup-check." + std::to_string(::getpid());
    const int fd = ::open((base + ".a").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // The folder is there even if this user may not write in it, so its path is still returned and
    // checkHome can go on to ask what the service may do.
    if (fd < 0) {
        rows.fail("writable", *host + ": " + std::strerror(errno),
                  "let the program's user write there (chown or chmod the folder)");
        return host;
    }
    rows.ok("writable", "a file can be made");
    struct statvfs v {};
    if (::statvfs(host->c_str(), &v) == 0) {
        // f_bavail counts the blocks open to ordinary users, without those kept for root. It is
        // widened before the multiplication so that a large disk does not overflow: 2048 blocks of
        // 4096 bytes are 8388608, shown as 8 MB and below LOW_SPACE.
        const unsigned long long free = static_cast<unsigned long long>(v.f_bavail) * v.f_frsize;
        const std::string mb = std::to_string(free / (1024 * 1024)) + " MB free";
        if (free < LOW_SPACE) {
            rows.warn("free space", mb + ": a save may fail",
                      "make room on the folder's file system");
        } else {
            rows.ok("free space", mb);
        }
    }
    // The kind of lock the program takes.
    struct flock lock {};
    // Locks one byte at offset 0. The braces above zero the rest, which open file description
    // locks require of l_pid.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    int locked = ::fcntl(fd, F_OFD_SETLK, &lock);
    // EINVAL means that this kind of lock is not known here, so the older per-process lock is
    // tried before the folder is said to have none.
    if (locked != 0 && errno == EINVAL) {
        locked = ::fcntl(fd, F_SETLK, &lock);
    }
    struct statfs fsInfo {};
    const bool fuse = ::statfs(host->c_str(), &fsInfo) == 0 &&
                      static_cast<unsigned long>(fsInfo.f_type) == FUSE_MAGIC;
    // Tested before the plain success: on FUSE the lock is granted too, but that alone does not
    // show that other hosts would respect it.
    if (locked == 0 && fuse) {
        // sshfs and most FUSE file systems leave locks to the client's kernel.
        const std::string type = mountType(*host);
        rows.warn("locks",
                  "taken, but on FUSE (" + (type.empty() ? std::string("fuse") : type) +
                      ") the kernel of this host keeps them: programs on other hosts are not "
                      "kept apart, and two saves of one job at once can lose one",
                  "share the folder among hosts by NFS, or give each host's plotters job "
                  "numbers of their own");
    } else if (locked == 0) {
        rows.ok("locks", "locks can be taken, for shared use");
    } else {
        rows.warn("locks", std::string("no locks: ") + std::strerror(errno),
                  "on NFS run the lock service (rpc-statd); mount SMB without nobrl");
    }
    ::close(fd);
    // The hard link test needs the file under its new name, so a failed rename removes .a and ends
    // here.
    if (::rename((base + ".a").c_str(), (base + ".b").c_str()) == 0) {
        rows.ok("rename", "a file can replace another in one step");
    } else {
        rows.fail("rename", std::strerror(errno), "the folder's file system must allow renames");
        ::unlink((base + ".a").c_str());
        return host;
    }
    if (::link((base + ".b").c_str(), (base + ".c").c_str()) == 0) {
        rows.ok("hard links", "the history keeps a second name, no copy");
        ::unlink((base + ".c").c_str());
    } else {
        rows.warn("hard links",
                  std::string("none: ") + std::strerror(errno) + "; the history is copied instead",
                  "SMB: mount with the Unix extensions; or let the plotters save under their "
                  "own numbers");
    }
    ::unlink((base + ".b").c_str());
    return host;
}

// What the unit's sandbox and its user let the service do in the job folder,
// which this check, run as another user (root), does not see by itself.
void checkService(const ServiceUnit& unit, const std::string& folder, Rows& rows) {
    if (unit.file.empty()) {
        return; // no unit here: the unit row says what serves the home
    }
    // Links are resolved first, so that the sandbox and the user are asked about the folder where
    // the writes really land.
    const std::string resolved = platform::resolvedPath(folder);
    // The sandbox comes first: if it shuts the folder off, the user's own rights no longer matter,
    // and one row with one fix is enough.
    if (const Refusal r = sandboxRefusal(unit, resolved); !r.why.empty()) {
        rows.fail("service", unit.name + " cannot write in the job folder: " + r.why, r.fix);
        return;
    }
    // A system unit that names no user runs as root. This name is for the messages only; the probe
    // gets the unit's own value, empty or not.
    const std::string user = unit.user.empty() ? "root" : unit.user;
    const int refused = probeAsUser(unit.user, resolved);
    // The result is 0 for success, one of two special values, or an errno. The special values must
    // be sorted out before the last failure case, which hands the number to strerror.
    if (refused == PROBE_NO_USER) {
        rows.fail("service", unit.name + " runs as " + user + ", a user this machine does not have",
                  "sudo adduser --system --group --home /var/lib/vessaro --no-create-home " + user);
    } else if (refused == PROBE_NOT_ROOT) {
        rows.ok("service", unit.name + "'s sandbox lets it write in the job folder; whether " +
                               user + " may is tried by a check as root");
    } else if (refused != 0) {
        rows.fail("service",
                  unit.name + " runs as " + user +
                      ", who may not write in the job folder: " + std::strerror(refused),
                  "sudo chown " + user + ": " + folder);
    } else {
        rows.ok("service", unit.name + " may write in the job folder, as " + user);
    }
}

void checkUnit(const std::string& home, Rows& rows) {
    const fs::path h(home);
    if (!serviceHome(home)) {
        rows.ok("unit",
                "none for a home outside /var/lib/vessaro: served while Vessaro is started");
        return;
    }
    const std::string unit = "vessaro@" + h.filename().string() + ".service";
    std::error_code ec;
    // The link that enabling makes; its target is the package's unit.
    if (fs::symlink_status(sys("/etc/systemd/system/multi-user.target.wants/" + unit), ec).type() !=
        fs::file_type::not_found) {
        rows.ok("unit", unit + " is enabled");
    } else {
        rows.warn("unit", unit + " is not enabled: nothing serves the plotter after a restart",
                  "sudo systemctl enable --now " + unit);
    }
}

} // namespace

// An empty argument means the user's own home. A bare name such as plot1 means the service home of
// that name if there is one, else a folder below the current directory; ./plot1 has a slash and so
// always means the latter. The result is also put into VESSARO_HOME for the whole process, so this
// runs before anything that looks the home up there.
std::string chooseHome(const std::string& given) {
    std::string home = given;
    if (home.empty()) {
        home = userHome();
    } else if (home.find('/') == std::string::npos &&
               fs::is_directory(sys("/var/lib/vessaro/" + home))) {
        home = sys("/var/lib/vessaro/" + home);
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(home, ec);
    home = ec ? home : absolute.lexically_normal().string();
    // Normalizing keeps a trailing slash, and with one filename() would be empty, which would
    // spoil the service home test and the unit's name. The size test leaves "/" as it is.
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    ::setenv("VESSARO_HOME", home.c_str(), 1);
    return home;
}

// Rows are collected in order and printed once at the end, and the exit status comes from the same
// rows. A missing home ends the check at once; later failures skip only what depends on them, so a
// bad profile or port still leaves the job folder and unit rows.
int checkHome(const std::string& given) {
    const std::string home = chooseHome(given);
    Rows rows;
    std::error_code ec;
    if (!fs::is_directory(home, ec)) {
        rows.fail("home", home + ": no such folder", "vxsetup init NAME --port PATH makes one");
        rows.print();
        return rows.exitStatus();
    }
    rows.ok("home", home);
    const HomeSeen seen(home);
    if (const std::optional<Plotter> p = readProfile(rows)) {
        // 0 stands for a name that is no COM port; without a number there is no entry to look up,
        // so the device and open rows are left out.
        const int com = platform::comm::comNumber(p->entry.port);
        if (com == 0) {
            rows.fail("port entry", std::string(p->entry.port) + " names no COM port",
                      "write COM1: to COM9: as the seventh field");
        } else {
            const MappedPort e = portEntry(home, com);
            bool reachable = true;
            if (e.network) {
                rows.ok("port entry", e.entry + ": " + e.target);
                reachable =
                    checkNetwork(e.target, p->settings.substr(std::strlen(p->entry.port)), rows);
            } else {
                reachable = checkDevice(e, seen, rows);
            }
            // Opening is tried only when there is something behind the entry, so that one missing
            // adapter or server is not reported twice.
            if (reachable) {
                checkOpen(*p, e, seen, rows);
            }
        }
    }
    const std::optional<std::string> folder = checkFolder(rows);
    // Without a folder the service row would have nothing to test. A folder that this user cannot
    // write in still gets here.
    if (folder) {
        checkService(seen.unit, *folder, rows);
    }
    checkUnit(home, rows);
    rows.print();
    return rows.exitStatus();
}

} // namespace vxsetup
