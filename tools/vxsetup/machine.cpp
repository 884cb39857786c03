/*
 * Finds the serial lines of a machine by reading its /dev, /sys and /proc trees, and tells who may
 * open a line and who has it open. serialDevices() gathers paths and hands each to
 * describeDevice(), which resolves the node and reads the adapter's strings from sysfs;
 * sharedByIdName() makes that list afresh to compare adapters. Paths built here go through sys(),
 * but a path given by a caller is used as it comes, so it must already carry the machine root. A
 * folder that is missing counts as an empty one. Only the root is kept between calls.
 */
#include "machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"

namespace vxsetup {

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives "", just as an empty one does, so callers read "" as "not
// known".
std::string firstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// canonical() needs every part of the path to exist, so a dangling link gives "" and
// describeDevice() then sets exists to false.
std::string resolved(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::canonical(path, ec);
    return ec ? "" : p.string();
}

// The USB device above the tty in sysfs: the nearest folder with an idVendor.
UsbInfo usbInfo(const std::string& kernel) {
    std::error_code ec;
    fs::path at = fs::canonical(sys("/sys/class/tty/" + kernel + "/device"), ec);
    UsbInfo info;
    // For a USB adapter the start is the port's own folder, such as .../1-2/1-2:1.0/ttyUSB0, and
    // idVendor lies in .../1-2, two steps up. At most eight folders are looked at, so a tty that
    // is not on USB ends with an empty UsbInfo.
    for (int up = 0; !ec && up < 8 && !at.empty() && at != at.root_path(); ++up) {
        // A missing idVendor leaves ec clear, so the walk goes on; a real error sets it and ends
        // the loop.
        if (fs::exists(at / "idVendor", ec)) {
            info.vendorId = firstLine(at / "idVendor");
            info.productId = firstLine(at / "idProduct");
            info.vendor = firstLine(at / "manufacturer");
            info.model = firstLine(at / "product");
            info.serial = firstLine(at / "serial");
            break;
        }
        at = at.parent_path();
    }
    return info;
}

// An on-board UART is there when the kernel found a port behind it: a port
// type other than 0 (unknown).
bool uartPresent(const std::string& kernel) {
    const std::string type = firstLine(sys("/sys/class/tty/" + kernel + "/type"));
    return !type.empty() && type != "0";
}

// Compares device and inode, not names. stat() follows links, so an entry of /proc/PID/fd is
// compared as the file it is open on, whatever path the process used.
bool sameFile(const std::string& a, const struct stat& b) {
    struct stat st {};
    return ::stat(a.c_str(), &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

} // namespace

const std::string& machineRoot() {
    // Read from the environment once, at the first call; a change of the variable after that has
    // no effect.
    static const std::string root = [] {
        const char* r = std::getenv("VESSARO_MACHINE_ROOT");
        std::string s = r != nullptr ? r : "";
        // The paths added later start with a slash: "/tmp/m/" becomes "/tmp/m", so sys("/dev") is
        // "/tmp/m/dev". A lone "/" becomes "", the machine itself.
        while (!s.empty() && s.back() == '/') {
            s.pop_back();
        }
        return s;
    }();
    return root;
}

std::string sys(const std::string& path) {
    return machineRoot() + path;
}

SerialDevice describeDevice(const std::string& path) {
    SerialDevice d;
    d.path = path;
    d.device = resolved(path);
    d.exists = !d.device.empty();
    // The kernel's name is the one a by-id link names, as udev makes them;
    // the node it leads to may be reached through further links.
    std::error_code ec;
    // Only one step of the link is read: "../../ttyUSB0" gives the kernel name ttyUSB0. A path
    // that is no link gives its own last part.
    const fs::path named = fs::is_symlink(path, ec) ? fs::read_symlink(path, ec) : fs::path(path);
    d.kernel = named.filename().string();
    d.usb = usbInfo(d.kernel);
    return d;
}

std::vector<SerialDevice> serialDevices() {
    std::vector<SerialDevice> found;
    std::error_code ec;
    std::vector<std::string> links;
    for (const auto& e : fs::directory_iterator(sys("/dev/serial/by-id"), ec)) {
        links.push_back(e.path().string());
    }
    // A directory is walked in no set order; sorting keeps the list the same from run to run.
    std::sort(links.begin(), links.end());
    // The nodes already listed through a by-id link, which the walk over /sys/class/tty below must
    // not list again.
    std::vector<std::string> covered;
    for (const std::string& link : links) {
        found.push_back(describeDevice(link));
        covered.push_back(found.back().device);
    }
    std::vector<std::string> ttys;
    for (const auto& e : fs::directory_iterator(sys("/sys/class/tty"), ec)) {
        ttys.push_back(e.path().filename().string());
    }
    // Shorter names first, so that ttyS2 comes before ttyS10; plain text order would turn them
    // round.
    std::sort(ttys.begin(), ttys.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& kernel : ttys) {
        const bool uart = kernel.starts_with("ttyS") && uartPresent(kernel);
        const bool usb = kernel.starts_with("ttyUSB") || kernel.starts_with("ttyACM");
        const std::string node = sys("/dev/" + kernel);
        if ((!uart && !usb) ||
            std::find(covered.begin(), covered.end(), resolved(node)) != covered.end()) {
            continue;
        }
        found.push_back(describeDevice(node));
    }
    return found;
}

std::string byIdLinkFor(const std::string& node) {
    const std::string target = resolved(node);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sys("/dev/serial/by-id"), ec)) {
        // An empty target is a node that does not exist. Without this test it would equal a
        // dangling link, which resolves to "" as well.
        if (!target.empty() && resolved(e.path().string()) == target) {
            return e.path().string();
        }
    }
    return "";
}

std::string byPathLinkFor(const std::string& node) {
    const std::string target = resolved(node);
    std::error_code ec;
    std::vector<std::string> links;
    for (const auto& e : fs::directory_iterator(sys("/dev/serial/by-path"), ec)) {
        if (!target.empty() && resolved(e.path().string()) == target) {
            links.push_back(e.path().string());
        }
    }
    // udev makes two names for a socket, the older form without "usbv2".
    std::sort(links.begin(), links.end());
    // "-" sorts before "v", so "...-usb-0:2:1.0" comes ahead of "...-usbv2-0:2:1.0" and the older
    // form is the one returned.
    return links.empty() ? "" : links.front();
}

bool sharedByIdName(const SerialDevice& d) {
    if (d.usb.vendorId.empty()) {
        return false;
    }
    // Without a serial number the answer is yes even when no second adapter is plugged in now.
    if (d.usb.serial.empty()) {
        return true;
    }
    for (const SerialDevice& other : serialDevices()) {
        // Compared by node, since one adapter can be listed under several by-id links and must not
        // count as its own twin.
        if (other.device != d.device && other.usb.vendorId == d.usb.vendorId &&
            other.usb.productId == d.usb.productId && other.usb.serial == d.usb.serial) {
            return true;
        }
    }
    return false;
}

bool mayOpen(const std::string& node, std::string* group) {
    group->clear();
    if (::access(node.c_str(), R_OK | W_OK) == 0) {
        return true;
    }
    struct stat st {};
    // Both group bits are needed: a node of mode 0660 names its group, one of 0640 or 0600 leaves
    // the name empty.
    if (::stat(node.c_str(), &st) == 0 && (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP)) {
        if (const struct group* g = ::getgrgid(st.st_gid); g != nullptr) {
            *group = g->gr_name;
        }
    }
    return false;
}

std::vector<Holder> holdersOf(const std::string& node, const std::string& kernel) {
    std::vector<Holder> holders;
    struct stat target {};
    if (::stat(node.c_str(), &target) != 0) {
        return holders;
    }
    std::error_code ec;
    const long self = static_cast<long>(::getpid());
    for (const auto& proc : fs::directory_iterator(sys("/proc"), ec)) {
        const std::string name = proc.path().filename().string();
        // /proc also has entries that are no processes, such as "self" and "net". The digits test
        // must come before stol(), which throws on such names.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
            std::stol(name) == self) {
            continue;
        }
        // The fd folder of another user's process may not be readable; its error is kept apart
        // from ec, and that process is simply passed over.
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fdError)) {
            if (sameFile(fd.path().string(), target)) {
                holders.push_back(
                    {std::stol(name), firstLine(proc.path() / "comm"), "open descriptor"});
                // One entry for a process, however many descriptors it has on the node.
                break;
            }
        }
    }
    // UUCP-style lock files, as terminal programs leave them.
    for (const char* dir : {"/run/lock", "/var/lock"}) {
        const std::string lock = sys(std::string(dir) + "/LCK.." + kernel);
        if (!fs::exists(lock, ec)) {
            continue;
        }
        // The number may be padded with blanks, which atol() skips: "      1234" gives 1234.
        long pid = std::atol(firstLine(lock).c_str());
        // A program that locks the port usually has it open too, and is then already listed by its
        // descriptor.
        const bool known = std::any_of(holders.begin(), holders.end(),
                                       [&](const Holder& h) { return h.pid == pid; });
        if (!known) {
            holders.push_back({pid, firstLine(sys("/proc/" + std::to_string(pid) + "/comm")),
                               "lock file " + std::string(dir) + "/LCK.." + kernel});
        }
        // /var/lock is often a link to /run/lock; stopping at the first lock found keeps it from
        // being listed twice.
        break;
    }
    return holders;
}

// Names are compared whole with what holdersOf() read from comm, which the kernel cuts to 15
// characters; a longer name added here would not match.
std::string intruderFix(const std::string& name) {
    if (name == "ModemManager") {
        return "ModemManager probes serial adapters as modems: sudo systemctl disable --now "
               "ModemManager (or a udev rule ENV{ID_MM_DEVICE_IGNORE}=\"1\" for the adapter)";
    }
    if (name == "brltty") {
        return "brltty takes USB serial adapters for braille displays: sudo apt remove brltty";
    }
    if (name == "gpsd") {
        return "gpsd reads serial lines for a GPS: sudo systemctl disable --now gpsd.socket gpsd";
    }
    if (name == "vessaro") {
        return "another Vessaro serves this port: vxjobs status names its home";
    }
    return "";
}

std::string userHome() {
    return platform::homeDir();
}

std::vector<std::string> machineHomes() {
    // The user's home comes first and is listed whether or not its folder exists; the service
    // homes follow in name order.
    std::vector<std::string> homes{userHome()};
    std::error_code ec;
    std::vector<std::string> service;
    for (const auto& e : fs::directory_iterator(sys("/var/lib/vessaro"), ec)) {
        if (e.is_directory(ec)) {
            service.push_back(e.path().string());
        }
    }
    std::sort(service.begin(), service.end());
    homes.insert(homes.end(), service.begin(), service.end());
    return homes;
}

} // namespace vxsetup
