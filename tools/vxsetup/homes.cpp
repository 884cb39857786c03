/*
 * Turns the dosdevices/comN entries of a home into MappedPort records and builds a few texts for
 * the user. mappedPorts runs portEntry over COM1 to COM9 of each home and keeps the records whose
 * entry is set, so an empty entry is the sign that a port is not mapped.
 */
#include "homes.h"

#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine.h"

namespace vxsetup {

namespace fs = std::filesystem;

MappedPort portEntry(const std::string& home, int com) {
    MappedPort p;
    p.home = home;
    p.com = com;
    p.entry = home + "/dosdevices/com" + std::to_string(com);
    struct stat st {};
    // lstat looks at the link itself, so an entry whose device is unplugged still counts as
    // mapped.
    if (::lstat(p.entry.c_str(), &st) != 0) {
        p.target = sys("/dev/ttyS" + std::to_string(com - 1));
        p.entry.clear();
        return p;
    }
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(p.entry);
        std::getline(in, p.target);
        while (!p.target.empty() && std::isspace(static_cast<unsigned char>(p.target.back()))) {
            p.target.pop_back();
        }
        p.network = true;
        return p;
    }
    std::error_code ec;
    // canonical fails when the device is gone; the link's own text is then the target.
    const fs::path target = fs::canonical(p.entry, ec);
    p.target = ec ? fs::read_symlink(p.entry, ec).string() : target.string();
    return p;
}

std::vector<MappedPort> mappedPorts() {
    std::vector<MappedPort> all;
    for (const std::string& home : machineHomes()) {
        for (int com = 1; com <= 9; ++com) {
            MappedPort p = portEntry(home, com);
            if (!p.entry.empty()) {
                all.push_back(std::move(p));
            }
        }
    }
    return all;
}

std::string joinGroupFix(const std::string& group) {
    const passwd* pw = ::getpwuid(::getuid());
    const std::string user = pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "$USER";
    return "sudo usermod -aG " + group + " " + user + ", then log out and back in";
}

std::string shown(const std::string& path) {
    const std::string& root = machineRoot();
    // The added slash keeps a root of /tmp/m from matching /tmp/machine/dev.
    if (!root.empty() && path.starts_with(root + "/")) {
        return path.substr(root.size());
    }
    return path;
}

} // namespace vxsetup
