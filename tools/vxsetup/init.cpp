// vxsetup init: a new home with one plotter, its port entry (the stable
// by-id name where there is one) and its job folder. An existing home is
// never touched.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "comm/network.h"
#include "commands.h"
#include "homes.h"
#include "host/records.h"
#include "machine.h"
#include "service_unit.h"

namespace vxsetup {

namespace {

namespace fs = std::filesystem;

constexpr const char* DROP_IN = "vxsetup-init.conf";

// The name goes unescaped into the home's path, a key of tov.ini, the unit's name and the commands
// printed for the user. So '/', '.', '=', spaces and quotes must stay out: "cutter-2" passes,
// "../x" does not.
bool plainName(const std::string& name) {
    if (name.empty() || name.size() > 40) {
        return false;
    }
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// Hands back the exit status, so that a caller prints and leaves in one statement.
int refuse(const std::string& message) {
    std::fprintf(stderr, "vxsetup: %s\n", message.c_str());
    return EXIT_FAIL;
}

// The drop-in with what the unit's sandbox needs for this home (a job
// folder outside it, a kind of device it does not open), and the folder
// given to the service's user when init made it. Gives what to print.
std::string openSandbox(const std::string& name, const ServiceUnit& unit,
                        const std::vector<std::string>& settings, const std::string& folder,
                        bool madeFolder) {
    const std::string user = unit.user.empty() ? "vessaro" : unit.user;
    std::string notes;
    if (!settings.empty()) {
        const std::string dropIn = sys("/etc/systemd/system/vessaro@" + name + ".service.d");
        const std::string file = dropIn + "/" + DROP_IN;
        std::error_code ec;
        fs::create_directories(dropIn, ec);
        std::ofstream conf(file);
        conf << "# Made by vxsetup init: what the unit's sandbox must let this home's\n"
             << "# service do.\n[Service]\n";
        std::string lines;
        for (const std::string& setting : settings) {
            conf << setting << "\n";
            lines += (lines.empty() ? "" : ", ") + setting;
        }
        // Closing flushes the buffer, so a write that fails only now (on a full disk, say) still
        // shows in the test below. The user then gets the same settings to add by hand.
        conf.close();
        if (ec || !conf) {
            notes += "  note: " + file + " cannot be written: add " + lines +
                     " with: sudo systemctl edit vessaro@" + name + "\n";
        } else {
            notes += "  the service's sandbox: " + lines + " (" + shown(file) + ")\n";
        }
    }
    if (folder.empty()) {
        return notes;
    }
    const passwd* pw = ::getpwnam(user.c_str());
    // Only a folder that init made changes its owner; one that was there before keeps it and is
    // merely probed. The probe also runs when the user is unknown or chown failed. A positive
    // result is an errno value and PROBE_NO_USER means there is no such user; a result that is
    // neither prints nothing.
    if (madeFolder && pw != nullptr && ::chown(folder.c_str(), pw->pw_uid, pw->pw_gid) == 0) {
        notes += "  the job folder is " + user + "'s, as the service writes there\n";
    } else if (const int refused = probeAsUser(user, folder); refused > 0) {
        notes += "  note: " + user + " may not write in " + folder + " (" + std::strerror(refused) +
                 "): sudo chown " + user + ": " + folder + "\n";
    } else if (refused == PROBE_NO_USER) {
        notes += "  note: no user " + user + " here yet (the package makes it); then: sudo chown " +
                 user + ": " + folder + "\n";
    }
    return notes;
}

} // namespace

int initHome(const InitOptions& o) {
    if (!plainName(o.name)) {
        return refuse("the name \"" + o.name +
                      "\" must be 1 to 40 letters, digits, '-' or '_' (it names the plotter "
                      "and its unit)");
    }
    // -1 passes because it stands for "no number given". 9999 is refused since tov.ini uses that
    // value for "none", and a real device could not be told from it.
    if (o.device < -1 || o.device > 9998) {
        return refuse("--device takes a device number from 0 to 9998");
    }
    const bool network = o.port.starts_with("rfc2217://") || o.port.starts_with("tcp://");
    std::string port = o.port;
    std::error_code ec;
    if (network) {
        // Only the form of the address is tested here; no connection is tried.
        if (!platform::comm::parseNetworkAddress(o.port)) {
            return refuse("cannot read " + o.port + " as rfc2217://HOST:PORT or tcp://HOST:PORT");
        }
    } else {
        if (!fs::exists(o.port, ec)) {
            return refuse(o.port + ": no such device (vxsetup ports lists them)");
        }
        if (o.port.find("/serial/by-id/") == std::string::npos &&
            o.port.find("/serial/by-path/") == std::string::npos) {
            // A name that stays when adapters are plugged in another order:
            // the adapter's own, or where it has none, its USB socket's.
            const std::string byId = byIdLinkFor(o.port);
            const std::string byPath = byPathLinkFor(o.port);
            const SerialDevice adapter = describeDevice(byId.empty() ? o.port : byId);
            // The by-path name wins where adapters share one by-id name, since that link could
            // lead to either of them. Otherwise the by-id name is taken, and with no by-id name
            // the port stays as typed: /dev/ttyUSB0 is then written as it is.
            if (!byPath.empty() && sharedByIdName(adapter)) {
                port = byPath;
            } else if (!byId.empty()) {
                port = byId;
            }
        }
    }
    const bool service = ::geteuid() == 0;
    // Root makes a service's home, named after the plotter. Any other user gets their own home,
    // and the name then serves only as the plotter's key in tov.ini.
    const std::string home = service ? sys("/var/lib/vessaro/" + o.name) : userHome();
    // One of the three folders is enough to make it a home, as is a path that is not a folder. An
    // existing folder with none of them passes and is filled.
    if (fs::exists(home + "/windows", ec) || fs::exists(home + "/dosdevices", ec) ||
        fs::exists(home + "/drive_c", ec) || (fs::exists(home, ec) && !fs::is_directory(home))) {
        return refuse(home + " is a home already: nothing changed (vxsetup check " + home +
                      " looks at it)");
    }
    std::string folderDos = "C:\\VESSAROS";
    std::string folderHost = home + "/drive_c/VESSAROS";
    // A service's sandbox lets it write in its home only and open the usual
    // serial devices: a drop-in adds a job folder elsewhere, another kind of
    // device or the device's group.
    const ServiceUnit unit = service ? readServiceUnit(o.name) : ServiceUnit{};
    std::vector<std::string> settings;
    std::string sandboxNote;
    bool madeFolder = false;
    if (!o.folder.empty()) {
        // The path becomes the target of the j: link, and a relative target would be read from
        // dosdevices, not from where the user stands. "../jobs" typed in /home/a/b becomes
        // /home/a/jobs.
        folderHost = fs::absolute(o.folder, ec).lexically_normal().string();
        if (const Refusal r = unit.file.empty()
                                  ? Refusal{}
                                  : sandboxRefusal(unit, platform::resolvedPath(folderHost));
            !r.why.empty()) {
            // A refusal with no setting is one that a drop-in cannot lift, so init stops here,
            // before it has made anything. With a setting, the line waits for openSandbox to write
            // it.
            if (r.setting.empty()) {
                return refuse("the service cannot use " + folderHost + ": " + r.why + " (" + r.fix +
                              ")");
            }
            settings.push_back(r.setting);
        }
    }
    if (!network && !unit.file.empty()) {
        // A port the service cannot open does not stop init, unlike the folder above: it becomes a
        // setting for the drop-in or, where there is none, a note printed at the end.
        if (const Refusal r = deviceRefusal(unit, port); !r.setting.empty()) {
            settings.push_back(r.setting);
        } else if (!r.why.empty()) {
            sandboxNote =
                "  note: the service cannot open the port: " + r.why + ": " + r.fix + "\n";
        }
    }
    // The first change to the disk. Tests of what the user typed belong above this line, so that a
    // refusal leaves nothing behind.
    fs::create_directories(home + "/windows", ec);
    fs::create_directories(home + "/dosdevices", ec);
    if (!o.folder.empty()) {
        // This must be asked before the folder is created; afterwards a new folder and an old one
        // look alike, and openSandbox would not know whether it may change the owner.
        madeFolder = !fs::exists(folderHost, ec);
        fs::create_directories(folderHost, ec);
        fs::create_symlink(folderHost, home + "/dosdevices/j:", ec);
        folderDos = "J:\\";
    } else {
        fs::create_directories(folderHost, ec);
    }
    if (ec) {
        return refuse(home + ": " + ec.message());
    }
    std::string serviceNotes = sandboxNote;
    if (service) {
        // An empty folder tells openSandbox that the jobs stay inside the home, so it leaves
        // ownership alone.
        serviceNotes +=
            openSandbox(o.name, unit, settings, o.folder.empty() ? "" : folderHost, madeFolder);
    }
    const std::string entry = home + "/dosdevices/com1";
    // The kind of entry carries the meaning: portEntry takes a regular file as a network address,
    // read from its first line, and a link as a device.
    if (network) {
        std::ofstream(entry) << port << "\n";
    } else {
        fs::create_symlink(port, entry, ec);
    }
    // The number also decides the parity reported below. For a plotter "cutter", --device 5 gives
    // "cutter=5,0.0,0.0,0.0,0,0,COM1:" and 9600,n,8,1; without the option the value is 9999 and
    // the parity even.
    const int number = o.device == -1 ? 9999 : o.device;
    std::ofstream ini(home + "/windows/tov.ini");
    ini << "; made by vxsetup init; each key of [plotters] is one plotter:\n"
        << "; DEVICE NUMBER (9999: none),X,Y,Z,N,0 (offered),PORT\n"
        << "[plotters]\n"
        << o.name << "=" << number << ",0.0,0.0,0.0,0,0,COM1:\n\n"
        << "[tovinfo]\n"
        << "vessaro=" << folderDos << "\n";
    // Closed before the test, so that an error in the last flush is seen as well.
    ini.close();
    if (ec || !ini) {
        return refuse(home + ": " + (ec ? ec.message() : "tov.ini cannot be written"));
    }
    std::printf("made the home %s\n", shown(home).c_str());
    std::printf("  plotter %s on COM1: (%s), %s\n", o.name.c_str(), shown(port).c_str(),
                number == 9999
                    ? "no device number: 9600,e,8,1"
                    : ("device number " + std::to_string(number) + ": 9600,n,8,1").c_str());
    std::printf("  job folder %s (%s)\n", folderDos.c_str(), shown(folderHost).c_str());
    std::printf("check it: vxsetup check %s\n", shown(home).c_str());
    std::printf("%s", serviceNotes.c_str());
    if (service) {
        std::printf("serve it: sudo systemctl enable --now vessaro@%s\n", o.name.c_str());
    } else {
        std::printf("serve it: vessaro (this home is %s)\n", shown(home).c_str());
    }
    return EXIT_OK;
}

} // namespace vxsetup
