// What this machine has for serial lines: the devices, what sysfs says of
// them, who may open them and who holds them now, and the Vessaro homes that
// map ports. Every system path is read under machineRoot(), so that a test
// can stand a fixture machine in for the real one.
#pragma once

#include <string>
#include <vector>

namespace vxsetup {

// VESSARO_MACHINE_ROOT, else "" (the machine itself).
const std::string& machineRoot();
// The system path under the machine root: "/dev/serial/by-id" and so on.
std::string sys(const std::string& path);

struct UsbInfo {
    std::string vendorId, productId, vendor, model, serial;
};

struct Holder {
    long pid = 0;
    std::string name; // the process's name; "" when only a lock file names it
    std::string how;  // "open descriptor", "lock file /run/lock/LCK..ttyUSB0"
};

struct SerialDevice {
    std::string path;    // as listed: a by-id link, /dev/ttyS0
    std::string device;  // the device node it leads to
    std::string kernel;  // ttyUSB0
    UsbInfo usb;         // empty for an on-board UART
    bool exists = false; // the node is there
};

// /dev/serial/by-id links, then the on-board UARTs that are really there
// (sysfs gives them a port type), then other USB ttys without a by-id link.
std::vector<SerialDevice> serialDevices();
// The device as sysfs knows it: for a by-id link or a node path.
SerialDevice describeDevice(const std::string& path);
// A by-id link that leads to the node; "" for none.
std::string byIdLinkFor(const std::string& node);
// A by-path link (the USB socket it is plugged into) that leads to the
// node; "" for none.
std::string byPathLinkFor(const std::string& node);
// Whether the adapter's by-id name would be taken by another of its kind
// too: a USB adapter without a serial number of its own, or with the same
// one as another here (many CH340, PL2303 and CP210x adapters). udev then
// gives that name to the one plugged in last.
bool sharedByIdName(const SerialDevice& d);

// Whether this user may open the node for reading and writing; otherwise the
// group that would allow it ("dialout"), when the node's group grants it.
bool mayOpen(const std::string& node, std::string* group);
// The processes holding the node: open descriptors (of the processes this
// user may look at) and the lock files of the kernel's name for it.
std::vector<Holder> holdersOf(const std::string& node, const std::string& kernel);
// For a program known to get in the way of serial lines, what to do; "" for others.
std::string intruderFix(const std::string& name);

// The homes of this machine: the user's and /var/lib/vessaro/*.
std::vector<std::string> machineHomes();
// The user's home: VESSARO_HOME, else ~/.vessaro.
std::string userHome();

} // namespace vxsetup
