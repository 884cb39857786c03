// The ports that the homes of this machine map: dosdevices/com1 … com9.
#pragma once

#include <string>
#include <vector>

namespace vxsetup {

struct MappedPort {
    std::string home;
    int com = 0;       // n of COMn
    std::string entry; // HOME/dosdevices/comN
    bool network = false;
    std::string target; // the device node it leads to, or the address
};

// Every entry of every home of the machine, in order.
std::vector<MappedPort> mappedPorts();
// The entry of one home's COMn: a link, a file with an address, or nothing
// (then target is /dev/ttyS<n-1>, as the program takes it).
MappedPort portEntry(const std::string& home, int com);

// The text a user types to add themselves to a group.
std::string joinGroupFix(const std::string& group);
// The path as the user knows it: without the fixture machine's root.
std::string shown(const std::string& path);

} // namespace vxsetup
