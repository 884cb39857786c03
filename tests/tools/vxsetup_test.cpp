// vxsetup over a fixture machine: a fake sysfs, /dev and /proc under a root
// of its own (VESSARO_MACHINE_ROOT), whose serial devices are real
// pseudo-terminals, the plotter simulator and RFC 2217 servers that answer
// and that do not. Each row of check is reached with its fix; listen tells
// the simulator's packets at the right settings from what the wrong ones
// make of them; init makes a home and touches no existing one.
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/com_port_server.h"
#include "support/home.h"
#include "support/paths.h"
#include "support/plotter_process.h"
#include "support/pty.h"
#include "support/ser2net.h"
#include "support/tool_run.h"

namespace fs = std::filesystem;
using vxtest::TempHome;
using vxtest::ToolResult;

namespace {

// The tests run the built binary from the build's tools folder. The full path matters because
// setpriv and the shell are handed it as an argument too.
std::string vxsetupExe() {
    return vxtest::binaryDir() + "/tools/vxsetup";
}

// The name carries the serial number A1B2C3D4. Tests that use it pass the same serial to
// usbAdapter, so the by-id name and sysfs agree and the name counts as one that belongs to a
// single adapter.
constexpr const char* BY_ID = "usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0";
// An adapter of a kind without serial numbers, and the USB socket of one.
constexpr const char* CH340 = "usb-1a86_USB2.0-Serial-if00-port0";
// A by-path name stands for the place an adapter is plugged into, not for the adapter, so it stays
// distinct for two adapters that would share one by-id name.
constexpr const char* SOCKET = "pci-0000:00:14.0-usb-0:2:1.0-port0";
// The seven fields after the name are 9999, 0.0, 0.0, 0.0, 0, 0 and COM1:. The sixth, 0, makes the
// plotter one that is offered; a 1 there hides it. With 9999 in the first field the tests expect
// the line at 9600,e,8,1, while the entry with 5 is expected at 9600,n,8,1.
constexpr const char* CUTTER = "[plotters]\nCutter=9999,0.0,0.0,0.0,0,0,COM1:\n";

// A machine of its own: what vxsetup reads of /sys, /dev, /proc, /run,
// /etc and /var/lib/vessaro lies under root.
class Machine {
  public:
    Machine() {
        char pattern[] = "/tmp/vx-machine-XXXXXX";
        // mkdtemp writes the chosen name over the XXXXXX in place, so the pattern has to be a
        // writable array and not a string literal.
        root = ::mkdtemp(pattern);
        // mkdtemp makes the folder with mode 0700. Without this widening, a vxsetup run as nobody
        // could not enter the machine at all, and the permission tests would fail for the wrong
        // reason.
        fs::permissions(root, fs::perms(0755));
        // Folders that a plain machine can lack, such as by-path and /lib/systemd/system, are left
        // out here and made by the methods that fill them.
        for (const char* d : {"/dev/serial/by-id", "/sys/class/tty", "/proc", "/run/lock",
                              "/var/lib/vessaro", "/etc/systemd/system"}) {
            fs::create_directories(root + d);
        }
    }
    // remove_all deletes symbolic links without following them, so the pseudo-terminals and drives
    // outside the root that the links lead to are left alone.
    ~Machine() { fs::remove_all(root); }
    // Plain concatenation, so the path has to begin with a slash. It is needed for the target of
    // an absolute link as well as for its place, since the kernel follows a link from the real
    // root and knows nothing of the fake one.
    std::string at(const std::string& path) const { return root + path; }

    // A USB adapter: its tty node (a link to `node`), its by-id link and
    // what sysfs says of it.
    void usbAdapter(const std::string& kernel, const std::string& node, const std::string& byId,
                    const std::string& serial) const {
        // The node is usually a pseudo-terminal's real path, which makes /dev/ttyUSB0 of the
        // machine a terminal that can be opened. It may also be a plain file where a test needs an
        // owner and mode of its own.
        fs::create_symlink(node, at("/dev/" + kernel));
        if (!byId.empty()) {
            // Relative, as udev makes these links: two steps up from /dev/serial/by-id is the
            // machine's own /dev, so the link resolves inside the fake root.
            fs::create_symlink("../../" + kernel, at("/dev/serial/by-id/" + byId));
        }
        // substr(6) drops the six letters of "ttyUSB": ttyUSB0 gives the USB folder 1-0 and
        // ttyUSB3 gives 1-3. Adapters therefore need names of that form, and different numbers
        // keep their folders apart.
        const std::string usb = "/sys/devices/pci0000:00/usb1/1-" + kernel.substr(6);
        // The tty's folder lies inside an interface folder, and the vendor, product and serial
        // files lie in the device folder above that. A reader has to climb two levels from where
        // the device link leads to find them, as in a real sysfs.
        fs::create_directories(at(usb + "/1-1:1.0/" + kernel));
        TempHome::writeFile(at(usb + "/idVendor"), "0403\n");
        TempHome::writeFile(at(usb + "/idProduct"), "6001\n");
        TempHome::writeFile(at(usb + "/manufacturer"), "FTDI\n");
        TempHome::writeFile(at(usb + "/product"), "FT232R USB UART\n");
        // An adapter without a serial number has no serial file at all, rather than an empty one.
        if (!serial.empty()) {
            TempHome::writeFile(at(usb + "/serial"), serial + "\n");
        }
        fs::create_directories(at("/sys/class/tty/" + kernel));
        // The link sits in /sys/class/tty/ttyUSB0, so three steps up reach the machine's /sys, and
        // devices/ follows from there. One step more or less would leave the tree that was just
        // built.
        fs::create_symlink("../../../devices/pci0000:00/usb1/1-" + kernel.substr(6) + "/1-1:1.0/" +
                               kernel,
                           at("/sys/class/tty/" + kernel + "/device"));
    }
    // The by-path link of the USB socket a tty is plugged into.
    void byPath(const std::string& kernel, const std::string& socket) const {
        // Made on demand, so a machine where no test calls byPath has no by-path folder, and a
        // by-path name cannot be offered there.
        fs::create_directories(at("/dev/serial/by-path"));
        fs::create_symlink("../../" + kernel, at("/dev/serial/by-path/" + socket));
    }
    // An on-board UART: type 0 is a node without a port behind it.
    void uart(const std::string& kernel, int type) const {
        // No device link is made, which sets an on-board port apart from a USB adapter in sysfs.
        // The node is an empty plain file: it is there to be listed or named, not to be opened as
        // a terminal.
        fs::create_directories(at("/sys/class/tty/" + kernel));
        TempHome::writeFile(at("/sys/class/tty/" + kernel + "/type"), std::to_string(type) + "\n");
        TempHome::writeFile(at("/dev/" + kernel), "");
    }
    // A process that holds the node open.
    void holder(int pid, const std::string& name, const std::string& node) const {
        // The kernel shows an open descriptor as a link to the resolved file. Callers therefore
        // pass the pseudo-terminal's own path and not the ttyUSB name, and vxsetup has to resolve
        // a port before it can match it with a holder.
        const std::string proc = at("/proc/" + std::to_string(pid));
        fs::create_directories(proc + "/fd");
        TempHome::writeFile(proc + "/comm", name + "\n");
        fs::create_symlink(node, proc + "/fd/7");
    }
    // The package's unit, run as `user`.
    void serviceUnit(const std::string& user) const {
        // The unit comes from the source tree, so the sandbox rows of check are tested against the
        // ProtectSystem and DeviceAllow lines that are shipped, not against a copy that could
        // drift from them.
        std::string unit = TempHome::readFile(vxtest::sourceDir() + "/dist/vessaro@.service");
        const std::size_t where = unit.find("User=vessaro\n");
        // 13 is the length of "User=vessaro" (12) and its newline. If the shipped unit no longer
        // has that line, find gives npos and replace throws out_of_range, so the test fails
        // instead of going on with the wrong user.
        unit.replace(where, 13, "User=" + user + "\n");
        fs::create_directories(at("/lib/systemd/system"));
        TempHome::writeFile(at("/lib/systemd/system/vessaro@.service"), unit);
    }
    // A service home of one plotter whose drive C: is `drive`, outside it.
    std::string serviceHomeOn(const std::string& name, const std::string& drive) const {
        // serviceHome makes no c: link, so the one made below does not collide with anything. The
        // home's own drive_c stays, but drive C: now leads to a folder outside the home, which is
        // what puts the job folder at the mercy of the unit's sandbox.
        const std::string home = serviceHome(name);
        TempHome::writeFile(home + "/windows/tov.ini", CUTTER);
        fs::create_directories(drive + "/VESSAROS");
        fs::create_symlink(drive, home + "/dosdevices/c:");
        return home;
    }
    void dropIn(const std::string& name, const std::string& text) const {
        const std::string folder = at("/etc/systemd/system/vessaro@" + name + ".service.d");
        fs::create_directories(folder);
        TempHome::writeFile(folder + "/override.conf", text);
    }
    // Gives the folder's real path, under the fake root. It writes no tov.ini and maps no port; a
    // caller adds what its case needs, and the home is incomplete until then.
    std::string serviceHome(const std::string& name) const {
        const std::string home = at("/var/lib/vessaro/" + name);
        fs::create_directories(home + "/windows");
        fs::create_directories(home + "/dosdevices");
        fs::create_directories(home + "/drive_c/VESSAROS");
        return home;
    }

    // Public because vxsetup() passes it to the tool as VESSARO_MACHINE_ROOT. Tests otherwise go
    // through at().
    std::string root;
};

// A home made readable for any user, as a service home is.
struct OpenHome : TempHome {
    OpenHome() {
        // With 0755 another user may enter and read but not write. The cases run as nobody rely on
        // both halves: they get as far as the job folder, and there fail on writing.
        fs::permissions(path(), fs::perms(0755));
        fs::create_directories(driveC() + "/VESSAROS");
    }
    // One plotter, its COM1: the device given.
    void plotterOn(const std::string& device) const {
        // COM1: leads straight to the device, with no adapter, by-id name or sysfs entry between.
        // That suits tests about the port itself, where the row on the port entry does not matter.
        writeProfile("tov.ini", CUTTER);
        fs::create_symlink(device, path() + "/dosdevices/com1");
    }
};

// Each run gets the fake machine and a home through the environment. VESSARO_HOME is the home of
// whoever runs the tool, which need not be the one a command is about: a service home is named in
// args.
ToolResult vxsetup(const Machine& m, const std::string& home, const std::vector<std::string>& args,
                   bool asNobody = false) {
    std::vector<std::string> all = args;
    std::string exe = vxsetupExe();
    if (asNobody) {
        // setpriv takes its own options first, then the program, then that program's arguments,
        // hence the insertion at the front. Clearing the groups matters: otherwise the tool would
        // keep the supplementary groups of the test's user and might open a port that nobody may
        // not. Changing users needs privilege, so these runs need root.
        all.insert(all.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", exe});
        exe = "/usr/bin/setpriv";
    }
    return vxtest::runTool(exe, all, {"VESSARO_MACHINE_ROOT=" + m.root, "VESSARO_HOME=" + home});
}

// The row's line and the fix under it.
struct FoundRow {
    std::string line;
    std::string fix;
};
std::optional<FoundRow> rowOf(const std::string& out, const std::string& level,
                              const std::string& name) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // "LEVEL" in four columns and two blanks, the name and two blanks.
        if (line.size() > 6 && line.substr(0, level.size()) == level &&
            line.substr(6).starts_with(name + "  ")) {
            FoundRow r{line, ""};
            std::string next;
            // The fix, if there is one, stands on the very next line. A row that needs none is
            // followed by another row or by the end, and its fix stays empty. The 5 skips the
            // letters of "fix: " itself.
            if (std::getline(lines, next) && next.find("fix: ") != std::string::npos) {
                r.fix = next.substr(next.find("fix: ") + 5);
            }
            return r;
        }
    }
    return std::nullopt;
}

// A server that takes the connection and agrees to the option, then never
// answers a question: what a half-working device server does.
class MuteServer {
  public:
    explicit MuteServer(bool agree) {
        // The listener is bound before the thread starts and before the constructor returns, so
        // url() names a port that takes connections at once.
        fd_ = vxtest::loopbackListener(&port_);
        thread_ = std::thread([this, agree] {
            // One client is accepted and then the thread ends. The listening socket stays open
            // until the destructor, and the kernel completes further connections by itself, so the
            // same server can serve a later case that asks for no more than a connection.
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            if (agree) {
                // Telnet's IAC DO followed by 44, the number of COM-PORT-OPTION in RFC 2217. The
                // client takes it as agreement, and so goes on from the options row to the round
                // trip, where nothing comes back.
                const unsigned char yes[] = {255, 253, 44};
                ::send(client, yes, sizeof yes, MSG_NOSIGNAL);
            }
            char sink[256];
            // With MSG_DONTWAIT, recv gives -1 while nothing is waiting and 0 once the client has
            // closed, so the loop goes on over the first and ends at the second. What arrives is
            // read and dropped. The 10 ms sleep avoids a busy loop and keeps the wait in the
            // destructor short.
            while (!stop_ && ::recv(client, sink, sizeof sink, MSG_DONTWAIT) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::close(client);
        });
    }
    ~MuteServer() {
        // The order counts. The flag ends the receive loop, the shutdown wakes a thread still
        // blocked in accept because no client ever came, and the join comes last, before the
        // members the thread uses are gone.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    // The scheme decides how the client treats the same silent server: as rfc2217 it waits for an
    // agreement that does not come, as tcp a connection is enough.
    std::string url(const char* scheme = "rfc2217") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    // Written by the destructor and read by the server's thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

TEST(VxsetupPorts, ListsAdaptersRealUartsAndMappedNetworkPortsWithWhoMayOpenAndHoldThem) {
    Machine m;
    vxtest::PtyPair adapter;
    vxtest::PtyPair other;
    m.usbAdapter("ttyUSB0", adapter.slavePath(), BY_ID, "A1B2C3D4");
    // No by-id name is given, so this adapter has to be listed under its node, /dev/ttyUSB1,
    // although it does have a serial number.
    m.usbAdapter("ttyUSB1", other.slavePath(), "", "Z9");
    m.uart("ttyS0", 4);
    // Type 0 marks a node the kernel made for a port that does not exist. The last check of this
    // test wants it left out of the listing.
    m.uart("ttyS1", 0);
    m.holder(4242, "ModemManager", other.slavePath());
    // This service home is not the one VESSARO_HOME names. That its ports are reported as used
    // shows that ports looks through the service homes of the machine too.
    const std::string cutter = m.serviceHome("cutter1");
    fs::create_symlink("/dev/serial/by-id/" + std::string(BY_ID), cutter + "/dosdevices/com1");
    fs::remove(cutter + "/dosdevices/com1");
    fs::create_symlink(m.at("/dev/serial/by-id/") + BY_ID, cutter + "/dosdevices/com1");
    // A network port is mapped by a plain file that holds its URL, where a device is mapped by a
    // symbolic link.
    TempHome::writeFile(cutter + "/dosdevices/com2", "rfc2217://10.0.0.5:4001\n");
    OpenHome user;

    const ToolResult r = vxsetup(m, user.path(), {"ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The machine's own paths are expected without the fake root in front, as they would read on a
    // real machine. The pseudo-terminals lie outside the root and appear by their real paths. The
    // pieces are searched for one by one, so their order is not tested.
    for (const std::string& expected : {
             "/dev/serial/by-id/" + std::string(BY_ID) + " -> " + adapter.slavePath(),
             std::string("    FTDI FT232R USB UART, serial A1B2C3D4 (0403:6001)"),
             std::string("    used by: home /var/lib/vessaro/cutter1 as COM1:"),
             "/dev/ttyUSB1 -> " + other.slavePath(),
             std::string("    held by: ModemManager (pid 4242, open descriptor); fix: "
                         "ModemManager probes serial adapters as modems: sudo systemctl disable "
                         "--now ModemManager"),
             std::string("/dev/ttyS0  (on-board UART)"),
             std::string("rfc2217://10.0.0.5:4001  (network)"),
             std::string("    used by: home /var/lib/vessaro/cutter1 as COM2:"),
         }) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("ttyS1"), std::string::npos) << "a node with no port behind it";
}

TEST(VxsetupPorts, NamesTheGroupThatWouldAllowAPortThisUserMayNotOpen) {
    Machine m;
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    // A plain file stands in for the device, since the test needs a node whose owner and mode it
    // can set. With root:dialout and 0660, nobody is shut out while a member of dialout would not
    // be, which is the very difference the advice rests on.
    const std::string node = m.at("/dev/ttyUSB3-node");
    TempHome::writeFile(node, "");
    ASSERT_EQ(::chown(node.c_str(), 0, dialout->gr_gid), 0);
    fs::permissions(node, fs::perms(0660));
    m.usbAdapter("ttyUSB3", node, "usb-Prolific-if00", "P1");
    // Serial programs leave such a lock file with their process number padded by blanks. The
    // machine has no /proc/777, so the holder can be given by its number but not by a name.
    TempHome::writeFile(m.at("/run/lock/LCK..ttyUSB3"), "      777\n");
    OpenHome user;
    const ToolResult r = vxsetup(m, user.path(), {"ports"}, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("open: no, the group dialout may; fix: sudo usermod -aG dialout nobody, "
                         "then log out and back in"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("held by: process (pid 777, lock file /run/lock/LCK..ttyUSB3)"),
              std::string::npos)
        << r.out;
}

// A listing that does not get there (a full disk) is a failure, and said.
TEST(VxsetupPorts, OutputLostToAFullDiskIsAFailure) {
    Machine m;
    OpenHome user;
    // The shell is there to redirect standard output to /dev/full, where writes fail with ENOSPC.
    // The tool's path arrives as $0, and exec puts the tool in the shell's place, so the status
    // seen is the tool's own.
    const ToolResult r =
        vxtest::runTool("/bin/sh", {"-c", "exec \"$0\" ports >/dev/full", vxsetupExe()},
                        {"VESSARO_MACHINE_ROOT=" + m.root, "VESSARO_HOME=" + user.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vxsetup: standard output: No space left on device\n");
}

// Every row of check, each reached once at the level that needs a fix.
TEST(VxsetupCheck, EachRowWithItsFix) {
    struct Case {
        const char* what;
        // Makes the home (folder given) in the machine; gives the HOME argument.
        std::function<std::string(Machine&, OpenHome&)> setUp;
        bool asNobody;
        // The level and row name together pick the line that is looked at. Other rows of the same
        // run may pass or fail as they like; they count only towards the exit status.
        const char* level;
        const char* row;
        const char* detail; // in the row's line
        const char* fix;    // in its fix
    };
    // The table keeps plain pointers from c_str(), so these two strings have to be named variables
    // that outlive it. Built inside the table, they would be gone before the loop reads them.
    const std::string byIdFix = std::string("ln -sfn /dev/serial/by-id/") + BY_ID;
    const std::string socketFix = std::string("ln -sfn /dev/serial/by-path/") + SOCKET;
    // The pseudo-terminal and the servers are shared by all the cases, while the machine and home
    // are new for each. A case that changes one of the shared things changes it for those after
    // it, so such a case belongs at the end of the table.
    vxtest::PtyPair pty;
    MuteServer silent(false);
    MuteServer agreesOnly(true);
    const vxtest::ComPortServer refuses(vxtest::ComPortServer::Port::Refuses);
    const vxtest::ComPortServer setsItsOwn(vxtest::ComPortServer::Port::SetsItsOwn);
    const vxtest::ComPortServer asAsked(vxtest::ComPortServer::Port::SetsAsAsked);
    // The sound starting point most cases spoil in one way: COM1: goes to the by-id name, from
    // there to ttyUSB0, and on to the pseudo-terminal. The profile is the caller's, so a case can
    // change the plotters or the job folder and keep a working port.
    const auto withPort = [&](Machine& m, OpenHome& h, const std::string& profile) {
        h.writeProfile("tov.ini", profile);
        m.usbAdapter("ttyUSB0", pty.slavePath(), BY_ID, "A1B2C3D4");
        fs::create_symlink(m.at("/dev/serial/by-id/") + BY_ID, h.path() + "/dosdevices/com1");
        return h.path();
    };
    // A service home run as nobody whose COM1: is the pseudo-terminal, of
    // the driver given.
    const auto servicePort = [&](Machine& m, OpenHome& h, const std::string& driver) {
        m.serviceUnit("nobody");
        const std::string home = m.serviceHomeOn("cutter1", h.path() + "/shared");
        m.usbAdapter("ttyUSB0", pty.slavePath(), BY_ID, "A1B2C3D4");
        fs::create_symlink(m.at("/dev/serial/by-id/") + BY_ID, home + "/dosdevices/com1");
        // 136 is the major number Linux gives to pseudo-terminal slaves. Naming it here decides
        // what kind of device the port passes for: as "pts" the unit's DeviceAllow covers it, as
        // "ttyAMA" it does not, with the same terminal behind both.
        TempHome::writeFile(m.at("/proc/devices"),
                            "Character devices:\n  4 ttyS\n136 " + driver + "\n");
        // The name and not the folder: check takes a service home by its name and finds it under
        // /var/lib/vessaro of the machine.
        return std::string("cutter1");
    };
    const auto network = [](OpenHome& h, const std::string& url) {
        h.writeProfile("tov.ini", CUTTER);
        TempHome::writeFile(h.path() + "/dosdevices/com1", url + "\n");
        return h.path();
    };
    const std::vector<Case> cases = {
        {"no home", [](Machine& m, OpenHome&) { return m.at("/nowhere"); }, false, "FAIL", "home",
         "no such folder", "vxsetup init NAME --port PATH"},
        {"no tov.ini", [](Machine&, OpenHome& h) { return h.path(); }, false, "FAIL", "tov.ini",
         "no such file", "vxsetup init"},
        {"tov.ini in UTF-16",
         [](Machine&, OpenHome& h) {
             // The length is given because the text is full of zero bytes, and a string built from
             // the pointer alone would stop at the first. It is 2 bytes of byte order mark and 2
             // for each of the 10 characters of "[plotters]", so 22.
             h.writeProfile("tov.ini", std::string("\xFF\xFE[\0p\0l\0o\0t\0t\0e\0r\0s\0]\0", 22));
             return h.path();
         },
         false, "FAIL", "tov.ini", "saved as UTF-16", "iconv -f UTF-16 -t UTF-8"},
        {"a name with a comma",
         [&](Machine& m, OpenHome& h) {
             return withPort(m, h, std::string(CUTTER) + "Big,Cutter=9999,0,0,0,0,0,COM2:\n");
         },
         false, "WARN", "plotter Big,Cutter", "line 3: the name has a comma", "without a comma"},
        {"an entry that does not read",
         [&](Machine& m, OpenHome& h) { return withPort(m, h, std::string(CUTTER) + "Odd=x\n"); },
         false, "WARN", "plotter Odd", "cannot read \"x\": passed over", "seven fields"},
        {"nothing offered",
         [&](Machine& m, OpenHome& h) {
             return withPort(m, h, "[plotters]\nCutter=9999,0,0,0,0,1,COM1:\n");
         },
         false, "FAIL", "plotters", "no entry of [plotters] is offered", "0 as its sixth field"},
        {"two offered",
         [&](Machine& m, OpenHome& h) {
             return withPort(m, h, std::string(CUTTER) + "Other=5,0,0,0,0,0,COM2:\n");
         },
         false, "WARN", "plotters", "2 offered", "a home for each plotter"},
        {"a port text that names no COM port",
         [](Machine&, OpenHome& h) {
             h.writeProfile("tov.ini", "[plotters]\nCutter=9999,0,0,0,0,0,LPT1:\n");
             return h.path();
         },
         false, "FAIL", "port entry", "LPT1: names no COM port", "COM1: to COM9:"},
        {"no port entry",
         [](Machine& m, OpenHome& h) {
             h.writeProfile("tov.ini", CUTTER);
             // Nothing is mapped to COM1: in this home, so it falls back to the first on-board
             // port. That port exists here, and the row still warns, since the user may not have
             // meant it.
             m.uart("ttyS0", 4);
             return h.path();
         },
         false, "WARN", "port entry", "COM1: is /dev/ttyS0", "ln -sfn /dev/serial/by-id/"},
        {"a link to a number that changes",
         [&](Machine& m, OpenHome& h) {
             h.writeProfile("tov.ini", CUTTER);
             m.usbAdapter("ttyUSB0", pty.slavePath(), BY_ID, "A1B2C3D4");
             // The link works today, but it names ttyUSB0, a number handed out in the order of
             // plugging in. The fix has to offer the by-id name of that same adapter, which
             // vxsetup finds by going back from the node.
             fs::create_symlink(m.at("/dev/ttyUSB0"), h.path() + "/dosdevices/com1");
             return h.path();
         },
         false, "WARN", "port entry", "-> /dev/ttyUSB0: the number changes", byIdFix.c_str()},
        {"an unplugged adapter",
         [](Machine& m, OpenHome& h) {
             h.writeProfile("tov.ini", CUTTER);
             // A symbolic link may be made to a target that does not exist, which is how the home
             // looks when its adapter has been pulled out.
             fs::create_symlink(m.at("/dev/serial/by-id/usb-gone"), h.path() + "/dosdevices/com1");
             return h.path();
         },
         false, "FAIL", "device", "/dev/serial/by-id/usb-gone: No such file",
         "plug the adapter in, or mend the link"},
        {"a link to a plain file",
         [](Machine& m, OpenHome& h) {
             h.writeProfile("tov.ini", CUTTER);
             TempHome::writeFile(m.at("/dev/plain"), "");
             fs::create_symlink(m.at("/dev/plain"), h.path() + "/dosdevices/com1");
             return h.path();
         },
         false, "FAIL", "device", "/dev/plain: no serial device", "/dev/serial/by-id/ name"},
        {"a port this user may not open",
         [&](Machine& m, OpenHome& h) { return withPort(m, h, CUTTER); }, true, "FAIL",
         "permission", "this user may not open", ""},
        {"held by another program",
         [&](Machine& m, OpenHome& h) {
             // The holder has the pseudo-terminal's path open, while COM1: reaches it through two
             // more links. The row appears only if both are resolved to the same device.
             m.holder(4242, "brltty", pty.slavePath());
             return withPort(m, h, CUTTER);
         },
         false, "FAIL", "held by", "brltty (pid 4242, open descriptor)", "sudo apt remove brltty"},
        {"opened, as the program would",
         [&](Machine& m, OpenHome& h) { return withPort(m, h, CUTTER); }, false, "OK", "open",
         "COM1: opened at 9600,e,8,1", ""},
        {"kept to itself", [&](Machine& m, OpenHome& h) { return withPort(m, h, CUTTER); }, false,
         "OK", "exclusive", "a second program cannot open it", ""},
        {"not opened: the permission",
         [&](Machine& m, OpenHome& h) { return withPort(m, h, CUTTER); }, true, "FAIL", "open",
         "Permission denied", "sudo usermod -aG"},
        {"a pseudo-terminal's lines read as raised",
         [&](Machine& m, OpenHome& h) { return withPort(m, h, CUTTER); }, false, "OK",
         "modem lines", "CTS high, DSR high", ""},
        // Without a serial number of its own, a second adapter of the kind
        // would take the by-id name: only its socket tells them apart.
        {"an entry by the by-id name of an adapter without a serial number",
         [&](Machine& m, OpenHome& h) {
             h.writeProfile("tov.ini", CUTTER);
             m.usbAdapter("ttyUSB0", pty.slavePath(), CH340, "");
             m.byPath("ttyUSB0", SOCKET);
             fs::create_symlink(m.at("/dev/serial/by-id/") + CH340, h.path() + "/dosdevices/com1");
             return h.path();
         },
         false, "WARN", "port entry",
         "has no serial number, so another of its kind takes the same name", socketFix.c_str()},
        {"a name that does not resolve",
         [&](Machine&, OpenHome& h) { return network(h, "rfc2217://no-such-host.invalid:4001"); },
         false, "FAIL", "name lookup", "no-such-host.invalid", "the server's name"},
        {"nothing listens",
         [&](Machine&, OpenHome& h) {
             // A port just found to be free has no listener, so the connection is refused at once
             // and the case need not wait for a timeout.
             return network(h, "rfc2217://127.0.0.1:" + std::to_string(vxtest::freeLoopbackPort()));
         },
         false, "FAIL", "connection", "Connection refused", "listening on port"},
        {"a server that does not answer",
         [&](Machine&, OpenHome& h) { return network(h, silent.url()); }, false, "FAIL", "options",
         "no agreement to COM-PORT-OPTION within 3 s", "a raw port takes tcp://"},
        {"a server that agrees and answers no question",
         [&](Machine&, OpenHome& h) { return network(h, agreesOnly.url()); }, false, "FAIL",
         "round trip", "no answer to a question of the line's speed", "update or mend it"},
        // A server whose port is set up on its side: it serves if that
        // port runs as the plotter does, which the driver's answers tell.
        {"a server that refuses the line settings",
         [&](Machine&, OpenHome& h) { return network(h, refuses.url()); }, false, "WARN", "options",
         "the server refuses COM-PORT-OPTION: its port runs as it is set there",
         "set the server's port to 9600,e,8,1"},
        {"a server that sets its port otherwise",
         [&](Machine&, OpenHome& h) { return network(h, setsItsOwn.url()); }, false, "FAIL",
         "line settings", "the server set its port to 7 data bits where 8 was asked",
         "set the server's port to 9600,e,8,1"},
        {"a server that sets its port as asked",
         [&](Machine&, OpenHome& h) { return network(h, asAsked.url()); }, false, "OK",
         "line settings", "the server's answers agree with 9600,e,8,1", ""},
        {"a raw port: connected is all",
         [&](Machine&, OpenHome& h) { return network(h, silent.url("tcp")); }, false, "OK",
         "connection", "127.0.0.1 port", ""},
        {"a plotter past the names the program reads",
         [&](Machine& m, OpenHome& h) {
             std::string ini = "[plotters]\n";
             // "SpareCutter0000" is 15 letters and its end byte makes 16. 127 such names take 2032
             // of the 2048 bytes, and the 128th brings them to the limit, so nothing is left for
             // "Late". The sixth field of the spares is 1, which keeps them from being offered
             // while their names still take up room.
             for (int i = 0; i < 128; ++i) { // 16 bytes each: 127 fit
                 char entry[40];
                 std::snprintf(entry, sizeof entry, "SpareCutter%04d=1,0,0,0,0,1,COM1:\n", i);
                 ini += entry;
             }
             return withPort(m, h, ini + "Late=3,0,0,0,0,0,COM1:\n");
         },
         false, "WARN", "plotter Late", "past the 2048 bytes of plotter names the program reads",
         "remove the plotters not in use"},
        {"no drive for the job folder",
         [&](Machine& m, OpenHome& h) {
             // The home has no link for q:, so the path cannot be turned into a folder at all. The
             // row reports the missing drive before anything is said of the folder.
             withPort(m, h, std::string(CUTTER) + "[tovinfo]\nvessaro=Q:\\JOBS\n");
             return h.path();
         },
         false, "FAIL", "job folder", "Q:\\JOBS: no such drive", "/dosdevices/q:"},
        {"a job folder named without a drive: on the drive of its first letter",
         [&](Machine& m, OpenHome& h) {
             // "DATA" has no drive, and its first letter, D, is taken for one. Both drives get a
             // DATA folder so that either reading would find something, and only the path shown,
             // /disk-d/DATA, tells which drive was used.
             const std::string driveD = h.linkDrive('d', h.path() + "/disk-d");
             fs::create_directories(driveD + "/DATA");
             fs::create_directories(h.driveC() + "/DATA");
             return withPort(m, h, std::string(CUTTER) + "[tovinfo]\nvessaro=DATA\n");
         },
         false, "OK", "job folder", "/disk-d/DATA)", ""},
        {"no job folder",
         [&](Machine& m, OpenHome& h) {
             // OpenHome made this folder in its constructor, so the case takes it away again.
             fs::remove_all(h.driveC() + "/VESSAROS");
             return withPort(m, h, CUTTER);
         },
         false, "FAIL", "job folder", "no such folder", "mkdir -p"},
        {"a job folder this user may not write",
         [&](Machine& m, OpenHome& h) { return withPort(m, h, CUTTER); }, true, "FAIL", "writable",
         "Permission denied", "chown or chmod"},
        {"the folder's file system",
         [&](Machine& m, OpenHome& h) { return withPort(m, h, CUTTER); }, false, "OK", "hard links",
         "a second name", ""},
        {"a service home whose unit is off",
         [&](Machine& m, OpenHome&) {
             const std::string home = m.serviceHome("cutter1");
             TempHome::writeFile(home + "/windows/tov.ini", CUTTER);
             return std::string("cutter1");
         },
         false, "WARN", "unit", "vessaro@cutter1.service is not enabled",
         "sudo systemctl enable --now vessaro@cutter1.service"},
        {"a service home whose unit is on",
         [&](Machine& m, OpenHome&) {
             const std::string home = m.serviceHome("cutter1");
             TempHome::writeFile(home + "/windows/tov.ini", CUTTER);
             // A link under multi-user.target.wants is what systemctl enable leaves behind.
             // serviceUnit is not called here, so it is the link that has to count, not a unit
             // file in the machine.
             fs::create_directories(m.at("/etc/systemd/system/multi-user.target.wants"));
             fs::create_symlink("/lib/systemd/system/vessaro@.service",
                                m.at("/etc/systemd/system/multi-user.target.wants/"
                                     "vessaro@cutter1.service"));
             return std::string("cutter1");
         },
         false, "OK", "unit", "vessaro@cutter1.service is enabled", ""},
        // What the service may do in a job folder outside its home, which a
        // check as root does not see by itself.
        {"a service's job folder outside its sandbox",
         [&](Machine& m, OpenHome& h) {
             m.serviceUnit("nobody");
             // The job folder is outside the home and no drop-in names it. ProtectSystem=strict of
             // the shipped unit then makes it read-only for the service, whoever owns it, although
             // root can write there.
             m.serviceHomeOn("cutter1", h.path() + "/shared");
             return std::string("cutter1");
         },
         false, "FAIL", "service",
         "vessaro@cutter1.service cannot write in the job folder: ProtectSystem=strict leaves it "
         "only",
         "sudo systemctl edit vessaro@cutter1.service and add: [Service] ReadWritePaths="},
        {"a service's job folder its user may not write",
         [&](Machine& m, OpenHome& h) {
             m.serviceUnit("nobody");
             m.serviceHomeOn("cutter1", h.path() + "/shared");
             // The drop-in gets the folder past the sandbox, so the next obstacle shows: the
             // folder belongs to the test's user, not to nobody. The leading minus is systemd's
             // mark for a path that may be missing, and it has to be stripped before paths are
             // compared.
             m.dropIn("cutter1", "[Service]\nReadWritePaths=-" + h.path() + "/shared\n");
             return std::string("cutter1");
         },
         false, "FAIL", "service",
         "vessaro@cutter1.service runs as nobody, who may not write in the job folder: "
         "Permission denied",
         "sudo chown nobody: "},
        {"a service's job folder it may write",
         [&](Machine& m, OpenHome& h) {
             m.serviceUnit("nobody");
             m.serviceHomeOn("cutter1", h.path() + "/shared");
             // Two paths on one line, with the job folder under the second, so the whole list has
             // to be read and a path has to cover the folders below it.
             m.dropIn("cutter1", "[Service]\nReadWritePaths=/srv/other " + h.path() + "/shared\n");
             const passwd* nobody = ::getpwnam("nobody");
             fs::permissions(h.path(), fs::perms(0755));
             // nobody gets the job folder itself but not the folders above it; those it need only
             // enter.
             EXPECT_EQ(
                 ::chown((h.path() + "/shared/VESSAROS").c_str(), nobody->pw_uid, nobody->pw_gid),
                 0);
             return std::string("cutter1");
         },
         false, "OK", "service", "vessaro@cutter1.service may write in the job folder, as nobody",
         ""},
        {"a service's job folder in /tmp",
         [&](Machine& m, OpenHome&) {
             m.serviceUnit("nobody");
             // ReadWritePaths names the folder, yet the service still cannot reach it: what it
             // sees as /tmp is private to it. So the row has to ask for another place, not for
             // another drop-in.
             m.serviceHomeOn("cutter1", m.at("/tmp/jobs"));
             m.dropIn("cutter1", "[Service]\nReadWritePaths=" + m.at("/tmp/jobs") + "\n");
             return std::string("cutter1");
         },
         false, "FAIL", "service", "the service has a /tmp of its own", "out of /tmp"},
        // And its port: the pseudo-terminal's major number named as the
        // kernel's driver list would name it.
        {"a service's port of a kind its unit does not open",
         [&](Machine& m, OpenHome& h) { return servicePort(m, h, "ttyAMA"); }, false, "FAIL",
         "service port",
         "vessaro@cutter1.service cannot open the port: its unit lets it open ttyS, ttyUSB, "
         "ttyACM, pts devices only",
         "sudo systemctl edit vessaro@cutter1.service and add: [Service] DeviceAllow=char-ttyAMA "
         "rw"},
        {"a service's port its user may not open",
         [&](Machine& m, OpenHome& h) { return servicePort(m, h, "pts"); }, false, "FAIL",
         "service port", "it runs as nobody, who may not open", "GROUP=\"dialout\""},
        // Last: it gives the shared pseudo-terminal to the unit's group.
        {"a service's port it may open",
         [&](Machine& m, OpenHome& h) {
             const group* dialout = ::getgrnam("dialout");
             // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
             // lambda that gives a string. That is also why the group is tested for null again on
             // the next line.
             EXPECT_NE(dialout, nullptr) << "Debian's serial group";
             EXPECT_EQ(::chown(pty.slavePath().c_str(), 0, dialout ? dialout->gr_gid : 0), 0);
             // Mode 0660 with the group dialout lets the service in through its group, while its
             // user nobody owns nothing here. From now on the shared terminal keeps this owner and
             // mode.
             EXPECT_EQ(::chmod(pty.slavePath().c_str(), 0660), 0);
             return servicePort(m, h, "pts");
         },
         false, "OK", "service port", "vessaro@cutter1.service may open", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        OpenHome h;
        // setUp has to run before the tool, and its result serves twice: as VESSARO_HOME and as
        // the argument of check. It is a folder for an ordinary home and a bare name for a service
        // home.
        const std::string home = c.setUp(m, h);
        const ToolResult r = vxsetup(m, home, {"check", home}, c.asNobody);
        const auto row = rowOf(r.out, c.level, c.row);
        // The row is dereferenced below, so a missing one has to end the test here. That also
        // means the cases after it are not run.
        ASSERT_TRUE(row.has_value()) << c.level << " " << c.row << "\n" << r.out << r.err;
        EXPECT_NE(row->line.find(c.detail), std::string::npos) << row->line;
        EXPECT_NE(row->fix.find(c.fix), std::string::npos) << row->fix;
        // The expected status is worked out from the output, since other rows may be worse than
        // the one looked for. An OK row in a run with a WARN elsewhere gives 1, and any FAIL gives
        // 2. It is 0 when neither word appears.
        EXPECT_EQ(r.status, std::string(c.level) == "FAIL"             ? 2
                            : r.out.find("FAIL ") != std::string::npos ? 2
                            : r.out.find("WARN ") != std::string::npos ? 1
                                                                       : 0)
            << "the worst row gives the status\n"
            << r.out;
    }
}

// A device server that answers: every network row passes, and a
// pseudo-terminal behind it has no CTS or DSR, which is named.
TEST(VxsetupCheck, AServerThatAnswersPassesEveryNetworkRowAndNamesItsLowLines) {
    // The test needs a real ser2net, so a machine without one skips it rather than fails.
    if (!vxtest::Ser2net::available()) {
        GTEST_SKIP() << "no ser2net (tools/dev.sh installs it)";
    }
    Machine m;
    OpenHome h;
    vxtest::PtyPair pty;
    vxtest::Ser2net server(pty.slavePath(), true);
    ASSERT_TRUE(server.running()) << server.log();
    h.writeProfile("tov.ini", CUTTER);
    TempHome::writeFile(h.path() + "/dosdevices/com1", server.url() + "\n");
    const ToolResult r = vxsetup(m, h.path(), {"check"});
    for (const char* row :
         {"name lookup", "connection", "options", "round trip", "open", "line settings"}) {
        EXPECT_TRUE(rowOf(r.out, "OK", row).has_value()) << row << "\n" << r.out;
    }
    // The same kind of pseudo-terminal reads as CTS and DSR high when it is opened directly. Asked
    // for through the server, they come back low, which is a warning and not a failure.
    const auto lines = rowOf(r.out, "WARN", "modem lines");
    ASSERT_TRUE(lines.has_value()) << r.out;
    EXPECT_NE(lines->line.find("CTS low, DSR low"), std::string::npos) << lines->line;
    EXPECT_EQ(lines->fix, "the cable carries no CTS/DSR, or the plotter is off");
    // The low lines are the warning that makes it 1; a 2 would mean that some row had failed as
    // well.
    EXPECT_EQ(r.status, 1) << r.out;
}

// A server whose port another client holds takes the connection, says so
// and closes it: the check fails the row it was at with the server's words,
// not as a server that does not answer.
TEST(VxsetupCheck, AServerWhosePortIsHeldIsFailedWithItsOwnWords) {
    if (!vxtest::Ser2net::available()) {
        GTEST_SKIP() << "no ser2net (tools/dev.sh installs it)";
    }
    Machine m;
    OpenHome h;
    vxtest::PtyPair pty;
    vxtest::Ser2net server(pty.slavePath(), true, true);
    ASSERT_TRUE(server.running()) << server.log();
    // This client is served first and occupies the port. It is closed only after check has run:
    // closed sooner, it would free the port and the check would find nothing wrong.
    const int holder = vxtest::servedClientOf(server.port());
    ASSERT_GE(holder, 0) << "the holder was not served";
    h.writeProfile("tov.ini", CUTTER);
    TempHome::writeFile(h.path() + "/dosdevices/com1", server.url() + "\n");
    const ToolResult r = vxsetup(m, h.path(), {"check"});
    ::close(holder);
    // Whether the server's refusal is noticed during the options or at the first question after
    // them depends on timing, so either row will do. What has to hold is the wording and the fix.
    const auto row = rowOf(r.out, "FAIL", "round trip") ? rowOf(r.out, "FAIL", "round trip")
                                                        : rowOf(r.out, "FAIL", "options");
    ASSERT_TRUE(row.has_value()) << r.out;
    EXPECT_NE(row->line.find("the server closed the connection, saying \"Port already in use\""),
              std::string::npos)
        << row->line;
    EXPECT_NE(row->fix.find("another client holds its port"), std::string::npos) << row->fix;
}

TEST(VxsetupCheck, ARunningProgramKeepsItsPortAndIsNamed) {
    Machine m;
    OpenHome h;
    vxtest::PtyPair pty;
    h.plotterOn(pty.slavePath());
    // As the running program: its lock on the home, its record, and the
    // port it holds, beside another program that holds it too.
    m.holder(4711, "vessaro", pty.slavePath());
    m.holder(4242, "ModemManager", pty.slavePath());
    // The lock belongs to this open descriptor, so the tool, a separate process, finds the home
    // locked. It has to stay open through both runs of check, since closing it would make the home
    // look unserved.
    const int lock = ::open((h.path() + "/instance.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    // Started an hour ago, a minute after tov.ini was last written.
    const auto iso = [](std::time_t t) {
        char text[32] = {};
        std::tm tm{};
        gmtime_r(&t, &tm);
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
        return std::string(text);
    };
    // The program started 3600 seconds ago, and tov.ini is dated 3660 seconds back below, a minute
    // earlier. The first check therefore has no reason to say that the profile changed after the
    // start.
    const std::time_t started = std::time(nullptr) - 3600;
    // The pid is that of the "vessaro" holder set up above. That is how check can tell the home's
    // own program, which may hold the port, from ModemManager, which may not.
    TempHome::writeFile(h.path() + "/status.json",
                        "{\n  \"pid\": 4711,\n  \"started\": \"" + iso(started) +
                            "\",\n  \"state\": \"Waiting\",\n  \"running\": true\n}\n");
    const std::string profile = h.path() + "/windows/tov.ini";
    // Has to come after plotterOn, which writes the file and so gives it the present time.
    fs::last_write_time(profile, fs::file_time_type::clock::now() - std::chrono::seconds(3660));
    const ToolResult r = vxsetup(m, h.path(), {"check"});
    const auto open = rowOf(r.out, "OK", "open");
    ASSERT_TRUE(open.has_value()) << r.out;
    EXPECT_NE(open->line.find("Vessaro (pid 4711, Waiting) serves this home and holds the port: "
                              "not opened by the check"),
              std::string::npos)
        << open->line;
    // Reading the modem lines takes an open port, so the missing row is the evidence that check
    // kept its hands off a port in use.
    EXPECT_FALSE(rowOf(r.out, "OK", "modem lines").has_value()) << "the port was not opened";
    EXPECT_FALSE(rowOf(r.out, "WARN", "running").has_value()) << r.out;
    EXPECT_EQ(r.out.find("vessaro (pid 4711"), std::string::npos)
        << "the home's own Vessaro is no intruder\n"
        << r.out;
    const auto held = rowOf(r.out, "FAIL", "held by");
    ASSERT_TRUE(held.has_value()) << r.out;
    EXPECT_NE(held->line.find("ModemManager (pid 4242"), std::string::npos) << held->line;

    // tov.ini mended since: the check reads the mended file, the program
    // still serves what it read at its start.
    h.writeProfile("tov.ini", CUTTER);
    const ToolResult edited = vxsetup(m, h.path(), {"check"});
    ::close(lock);
    const auto running = rowOf(edited.out, "WARN", "running");
    ASSERT_TRUE(running.has_value()) << edited.out;
    EXPECT_NE(running->line.find("/windows/tov.ini changed at "), std::string::npos)
        << running->line;
    EXPECT_NE(running->line.find(", after the Vessaro serving this home started ("),
              std::string::npos)
        << running->line;
    EXPECT_EQ(running->fix, "end Vessaro and start it again");
}

TEST(VxsetupCheck, AFullFolderIsWarnedOf) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a small tmpfs needs root";
    }
    Machine m;
    OpenHome h;
    vxtest::PtyPair pty;
    const std::string small = m.at("/vxsetup-small");
    fs::create_directories(small);
    // A file system of 2 MB of its own makes the shortage certain, whatever room the test machine
    // has. It is mounted inside the fake root, which Machine will later delete.
    ASSERT_EQ(::mount("vxsetup-small", small.c_str(), "tmpfs", 0, "size=2m"), 0);
    // Declared after the machine, so it is destroyed first and the mount is gone when Machine
    // removes its tree. It also runs when an ASSERT leaves the test early. MNT_DETACH lets the
    // unmount succeed even if something still has the folder open.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    fs::create_directories(small + "/VESSAROS");
    // Drive C: is moved to the small file system, so C:\VESSAROS, and with it the free space that
    // check measures, lies there.
    h.linkDrive('c', small);
    h.plotterOn(pty.slavePath());
    const ToolResult r = vxsetup(m, h.path(), {"check"});
    const auto row = rowOf(r.out, "WARN", "free space");
    ASSERT_TRUE(row.has_value()) << r.out;
    EXPECT_NE(row->line.find("2 MB free: a save may fail"), std::string::npos) << row->line;
    EXPECT_EQ(row->fix, "make room on the folder's file system");
}

// listen against the simulator: its packet at the settings it uses, and at
// others what a UART at them would take in.
TEST(VxsetupListen, TellsPacketsFromWhatWrongSettingsMakeOfThem) {
    struct Case {
        const char* what;
        std::vector<std::string> line; // how the simulator serves
        const char* profile;
        int status;
        std::vector<std::string> expected;
    };
    // The bytes are one packet: 07 is the job, 0d is 13 bytes to follow, and 5d is the checksum,
    // 93 in decimal. The first wait leaves time for listen to open the port before they are sent,
    // and the last keeps the simulator's end of the line up while listen is still running.
    const std::vector<std::string> play = {"--timeout", "3000", "wait", "600", "--",
                                           "raw",       "01",   "07",   "00",  "0d",
                                           "5d",        "--",   "wait", "4000"};
    const std::vector<Case> cases = {
        {"a pseudo-terminal",
         {"--pty"},
         CUTTER,
         0,
         {"OK    packet  01 07 00 0d 5d: save of job 7, 13 bytes to follow, checksum 93",
          "OK    line    1 well-formed packet: the line works at 9600,e,8,1"}},
        {"a serial line at the same settings",
         {"--rfc2217-listen", "0", "--parity", "e", "--strict-line"},
         CUTTER,
         0,
         {"save of job 7", "the line works at 9600,e,8,1"}},
        {"a plotter without parity on a line with even parity",
         {"--rfc2217-listen", "0", "--parity", "n", "--strict-line"},
         CUTTER,
         2,
         {"FAIL  line", "parity errors",
          "fix: set the plotter to 9600 baud, 8 data bits, 1 stop "
          "bit and even parity"}},
        {"a plotter at half the speed",
         {"--rfc2217-listen", "0", "--parity", "n", "--baud", "4800", "--strict-line"},
         "[plotters]\nCutter=5,0,0,0,0,0,COM1:\n",
         2,
         {"framing errors", "the plotter sends at another speed or parity than 9600,n,8,1",
          "and no parity"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        OpenHome h;
        h.writeProfile("tov.ini", c.profile);
        std::vector<std::string> args = c.line;
        // With a pseudo-terminal the simulator makes the com1 link itself, so the home must not
        // have one yet. The network cases get a com1 file further down, once the port is known.
        if (c.line[0] == "--pty") {
            args.insert(args.end(), {"--link", h.path() + "/dosdevices/com1"});
        }
        args.insert(args.end(), play.begin(), play.end());
        vxtest::PlotterProcess sim(args);
        if (c.line[0] == "--pty") {
            ASSERT_FALSE(sim.ptyPath().empty());
        } else {
            ASSERT_TRUE(sim.waitForOutput("rfc2217: 127.0.0.1:", 5000));
            const std::string out = sim.output();
            const int port = std::stoi(out.substr(out.find("127.0.0.1:") + 10));
            TempHome::writeFile(h.path() + "/dosdevices/com1",
                                "rfc2217://127.0.0.1:" + std::to_string(port) + "\n");
        }
        // Two seconds span the simulator's first wait and the packet, and end before its last wait
        // does.
        const ToolResult r = vxsetup(m, h.path(), {"listen", "--seconds", "2"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const std::string& e : c.expected) {
            EXPECT_NE(r.out.find(e), std::string::npos) << e << "\n" << r.out;
        }
    }
}

TEST(VxsetupListen, NothingArrivingIsAWarningWithWhatToTry) {
    Machine m;
    OpenHome h;
    vxtest::PtyPair pty;
    // The test holds the other end of the terminal and sends nothing, so the port opens well and
    // the line stays quiet.
    h.plotterOn(pty.slavePath());
    const ToolResult r = vxsetup(m, h.path(), {"listen", "--seconds", "1"});
    // Silence is a warning, status 1, because the plotter may just not have been used. Bytes that
    // arrive damaged prove wrong settings and give 2.
    EXPECT_EQ(r.status, 1);
    const auto row = rowOf(r.out, "WARN", "line");
    ASSERT_TRUE(row.has_value()) << r.out;
    EXPECT_NE(row->line.find("nothing arrived in 1 s"), std::string::npos);
    EXPECT_NE(row->fix.find("press a key on it while listening"), std::string::npos);
}

TEST(VxsetupInit, MakesAHomeOnAnEmptyPlaceAndRefusesAnExistingOne) {
    Machine m;
    vxtest::PtyPair pty;
    m.usbAdapter("ttyUSB0", pty.slavePath(), BY_ID, "A1B2C3D4");
    OpenHome user;
    // Root makes a service home; the node given becomes its stable name.
    const ToolResult made =
        vxsetup(m, user.path(), {"init", "cutter1", "--port", m.at("/dev/ttyUSB0")});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string home = m.at("/var/lib/vessaro/cutter1");
    // init was given /dev/ttyUSB0 and has to store the by-id name instead, so that the home still
    // finds its adapter after the numbers change.
    EXPECT_EQ(fs::read_symlink(home + "/dosdevices/com1"), m.at("/dev/serial/by-id/") + BY_ID);
    const std::string ini = TempHome::readFile(home + "/windows/tov.ini");
    // Without --device the first field is 9999, and the entry is otherwise the same as CUTTER with
    // the home's name in front.
    EXPECT_NE(ini.find("[plotters]\ncutter1=9999,0.0,0.0,0.0,0,0,COM1:\n"), std::string::npos)
        << ini;
    EXPECT_NE(ini.find("[tovinfo]\nvessaro=C:\\VESSAROS\n"), std::string::npos) << ini;
    EXPECT_TRUE(fs::is_directory(home + "/drive_c/VESSAROS"));
    EXPECT_NE(made.out.find("serve it: sudo systemctl enable --now vessaro@cutter1"),
              std::string::npos)
        << made.out;
    // What it made passes its own check of the configuration.
    const ToolResult checked = vxsetup(m, home, {"check", "cutter1"});
    // These rows cover what init wrote. The overall status is not tested, because the unit is not
    // enabled in this machine and check warns of that.
    EXPECT_TRUE(rowOf(checked.out, "OK", "plotter cutter1").has_value()) << checked.out;
    EXPECT_TRUE(rowOf(checked.out, "OK", "port entry").has_value()) << checked.out;
    EXPECT_TRUE(rowOf(checked.out, "OK", "job folder").has_value()) << checked.out;

    const ToolResult again =
        vxsetup(m, user.path(), {"init", "cutter1", "--port", "rfc2217://10.0.0.5:4001"});
    // The second init asks for another port on purpose: had it written anything, tov.ini would
    // differ or com1 would have become a file with a URL, and the two checks below would show it.
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("is a home already: nothing changed"), std::string::npos);
    EXPECT_EQ(TempHome::readFile(home + "/windows/tov.ini"), ini);
    EXPECT_TRUE(fs::is_symlink(home + "/dosdevices/com1"));

    // Another user makes their own home, on a network port, with a device
    // number and a job folder of their choosing.
    const std::string jobs = user.path() + "/shared-jobs";
    // OpenHome comes with the parts of a home already made, which init would refuse. Taking them
    // away leaves an empty folder, and 0777 lets nobody create a home in it.
    fs::remove_all(user.path() + "/windows");
    fs::remove_all(user.path() + "/dosdevices");
    fs::remove_all(user.path() + "/drive_c");
    fs::permissions(user.path(), fs::perms(0777));
    const ToolResult mine = vxsetup(
        m, user.path(),
        {"init", "Cutter", "--port", "rfc2217://10.0.0.5:4001", "--device", "5", "--folder", jobs},
        true);
    ASSERT_EQ(mine.status, 0) << mine.err;
    EXPECT_EQ(TempHome::readFile(user.path() + "/dosdevices/com1"), "rfc2217://10.0.0.5:4001\n");
    EXPECT_EQ(fs::read_symlink(user.path() + "/dosdevices/j:"), jobs);
    const std::string mineIni = TempHome::readFile(user.path() + "/windows/tov.ini");
    EXPECT_NE(mineIni.find("Cutter=5,0.0,0.0,0.0,0,0,COM1:"), std::string::npos);
    EXPECT_NE(mineIni.find("vessaro=J:\\"), std::string::npos);
    // An ordinary home is served by starting vessaro by hand, where the service home above was
    // told to enable a unit.
    EXPECT_NE(mine.out.find("serve it: vessaro"), std::string::npos);
}

// A service's job folder outside its home: a drop-in lets the service write
// there and a folder made for it is its user's, so the check finds it
// served; one the service could never see is refused, nothing made.
// A service home whose job folder lies outside it, on a port of a kind the
// unit does not open (a Raspberry Pi's ttyAMA0): a drop-in opens both to the
// service and a folder made for it is its user's, so the check finds it
// served; a folder the service could never see is refused, nothing made.
TEST(VxsetupInit, AServicesJobFolderAndPortAreOpenedToTheService) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: a service home and a folder given to its user";
    }
    Machine m;
    m.serviceUnit("nobody");
    vxtest::PtyPair pty;
    // Any user may open the terminal now, so the unit's list of device kinds is all that can keep
    // the service from its port.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
    fs::create_symlink(pty.slavePath(), m.at("/dev/ttyAMA0"));
    // The pseudo-terminal's major number, 136, is given the name ttyAMA, and from there it has to
    // find its way into the drop-in as char-ttyAMA.
    TempHome::writeFile(m.at("/proc/devices"), "Character devices:\n  4 ttyS\n136 ttyAMA\n");
    OpenHome user;
    const std::string jobs = user.path() + "/plotter-jobs";
    const ToolResult made = vxsetup(
        m, user.path(), {"init", "cutter1", "--port", m.at("/dev/ttyAMA0"), "--folder", jobs});
    ASSERT_EQ(made.status, 0) << made.err;
    // The whole file is compared, so one drop-in has to hold both permissions and nothing else.
    EXPECT_EQ(
        TempHome::readFile(m.at("/etc/systemd/system/vessaro@cutter1.service.d/vxsetup-init.conf")),
        "# Made by vxsetup init: what the unit's sandbox must let this home's\n"
        "# service do.\n[Service]\nReadWritePaths=" +
            jobs + "\nDeviceAllow=char-ttyAMA rw\n");
    struct stat st {};
    ASSERT_EQ(::stat(jobs.c_str(), &st), 0);
    // The folder did not exist before, so init made it and, running as root, gave it to the unit's
    // user. Left to root it would fail the check that follows.
    EXPECT_EQ(st.st_uid, ::getpwnam("nobody")->pw_uid);
    EXPECT_NE(made.out.find("the job folder is nobody's"), std::string::npos) << made.out;
    const ToolResult checked = vxsetup(m, user.path(), {"check", "cutter1"});
    EXPECT_TRUE(rowOf(checked.out, "OK", "service").has_value()) << checked.out;
    EXPECT_TRUE(rowOf(checked.out, "OK", "service port").has_value()) << checked.out;

    const ToolResult hidden = vxsetup(
        m, user.path(),
        {"init", "cutter2", "--port", "tcp://10.0.0.5:4001", "--folder", m.at("/home/alice/jobs")});
    // The folder is under /home, which ProtectHome=yes hides from the service whatever a drop-in
    // allows, so init can offer no remedy and refuses.
    EXPECT_EQ(hidden.status, 2);
    EXPECT_NE(hidden.err.find("the service does not see (ProtectHome=yes)"), std::string::npos)
        << hidden.err;
    // The refusal has to come before anything is created, so neither the home nor the parent of
    // the job folder may be left behind.
    EXPECT_FALSE(fs::exists(m.at("/var/lib/vessaro/cutter2")));
    EXPECT_FALSE(fs::exists(m.at("/home/alice")));
}

// An adapter without a serial number of its own is named by its socket:
// its by-id name would lead to whichever of its kind was plugged in last.
TEST(VxsetupInit, AnAdapterWithoutASerialNumberIsNamedByItsSocket) {
    Machine m;
    vxtest::PtyPair pty;
    m.usbAdapter("ttyUSB0", pty.slavePath(), CH340, "");
    m.byPath("ttyUSB0", SOCKET);
    OpenHome user;
    // As before, an empty folder that nobody may write in is what init needs to make a home as an
    // ordinary user.
    fs::remove_all(user.path() + "/windows");
    fs::remove_all(user.path() + "/dosdevices");
    fs::remove_all(user.path() + "/drive_c");
    fs::permissions(user.path(), fs::perms(0777));
    const ToolResult made =
        vxsetup(m, user.path(), {"init", "Cutter", "--port", m.at("/dev/ttyUSB0")}, true);
    ASSERT_EQ(made.status, 0) << made.err;
    // The by-id link exists in this machine too, so the choice of the by-path name comes from the
    // missing serial number and not from a lack of alternatives.
    EXPECT_EQ(fs::read_symlink(user.path() + "/dosdevices/com1"),
              m.at("/dev/serial/by-path/") + SOCKET);
    const ToolResult ports = vxsetup(m, user.path(), {"ports"});
    EXPECT_NE(
        ports.out.find(std::string("    no serial number: another of its kind takes the "
                                   "same by-id name; by its USB socket: /dev/serial/by-path/") +
                       SOCKET),
        std::string::npos)
        << ports.out;
}

TEST(VxsetupInit, RefusesWhatCouldNotServe) {
    Machine m;
    OpenHome user;
    struct Case {
        std::vector<std::string> args;
        // 2 is for a request that was understood but cannot be met, such as a bad name or a
        // missing device. 64 is the usual code for a wrong command line: an option missing,
        // misplaced, or a command that does not exist.
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"init", "a,b", "--port", "tcp://h:1"}, 2, "must be 1 to 40 letters"},
        {{"init", "c", "--port", m.at("/dev/ttyUSB7")}, 2, "no such device"},
        {{"init", "c", "--port", "rfc2217://nohost"}, 2, "cannot read rfc2217://nohost"},
        {{"init", "c", "--port", "tcp://h:1", "--device", "9999"}, 2, "0 to 9998"},
        {{"init", "c"}, 64, "init needs --port PATH"},
        {{"check", "--port", "x"}, 64, "go with init only"},
        {{"ports", "--seconds", "3"}, 64, "--seconds goes with listen only"},
        {{"frobnicate"}, 64, "unknown command frobnicate"},
    };
    for (const Case& c : cases) {
        const ToolResult r = vxsetup(m, user.path(), c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Looked at after all the cases, so not one of the refused calls may have left a service home
    // behind.
    EXPECT_TRUE(fs::is_empty(m.at("/var/lib/vessaro"))) << "nothing made";
}
