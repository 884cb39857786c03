// vxsetup ports: every serial line of this machine, what it is, whether this
// user may open it, who holds it, and which home maps it.
#include <cstdio>
#include <set>

#include "commands.h"
#include "homes.h"
#include "machine.h"

namespace vxsetup {

namespace {

void line(const std::string& text) {
    std::printf("    %s\n", text.c_str());
}

// Compares targets as exact text: a device line is asked for by its resolved node, a network port
// by its address. Several homes may map the same target, and each gets a line.
void usedBy(const std::vector<MappedPort>& mapped, const std::string& target) {
    for (const MappedPort& p : mapped) {
        if (p.target == target) {
            line("used by: home " + shown(p.home) + " as COM" + std::to_string(p.com) + ":");
        }
    }
}

} // namespace

void describeAccess(const std::string& node, const std::string& kernel) {
    std::string group;
    if (mayOpen(node, &group)) {
        line("open: yes");
    } else if (!group.empty()) {
        // mayOpen() names a group only when membership would be enough; the last branch is for
        // nodes where joining a group would not help.
        line("open: no, the group " + group + " may; fix: " + joinGroupFix(group));
    } else {
        line("open: no, not for this user");
    }
    for (const Holder& h : holdersOf(node, kernel)) {
        std::string text = "held by: " + (h.name.empty() ? "process" : h.name) + " (pid " +
                           std::to_string(h.pid) + ", " + h.how + ")";
        if (const std::string fix = intruderFix(h.name); !fix.empty()) {
            text += "; fix: " + fix;
        }
        line(text);
    }
}

// Returns EXIT_OK whatever it finds: a port that is held or may not be opened is told in its
// lines, not in the exit status.
int listPorts() {
    const std::vector<MappedPort> mapped = mappedPorts();
    const std::vector<SerialDevice> devices = serialDevices();
    for (const SerialDevice& d : devices) {
        std::string head = shown(d.path);
        // A node listed by its own path resolves to itself and gets no arrow. A dangling link has
        // an empty device, so it differs and shows "(nothing)".
        if (d.device != d.path) {
            head += " -> " + (d.exists ? shown(d.device) : std::string("(nothing)"));
        }
        if (d.usb.vendorId.empty()) {
            head += d.kernel.starts_with("ttyS") ? "  (on-board UART)" : "";
        }
        std::printf("%s\n", head.c_str());
        if (!d.usb.vendorId.empty()) {
            std::string what = d.usb.vendor + " " + d.usb.model;
            if (!d.usb.serial.empty()) {
                what += ", serial " + d.usb.serial;
            }
            line(what + " (" + d.usb.vendorId + ":" + d.usb.productId + ")");
            if (sharedByIdName(d)) {
                const std::string byPath = byPathLinkFor(d.path);
                line(std::string(d.usb.serial.empty() ? "no serial number"
                                                      : "the serial number of another here") +
                     ": another of its kind takes the same by-id name; by its USB socket: " +
                     (byPath.empty() ? std::string("no /dev/serial/by-path link") : shown(byPath)));
            }
        }
        // Without a node there is nothing to open or hold, so a dangling link gets no access
        // lines.
        if (d.exists) {
            describeAccess(d.device, d.kernel);
        }
        usedBy(mapped, d.device);
    }
    // insert().second is true only the first time an address is seen. An address mapped by two
    // homes is thus printed once, and usedBy() lists both homes under it.
    std::set<std::string> addresses;
    for (const MappedPort& p : mapped) {
        if (p.network && addresses.insert(p.target).second) {
            std::printf("%s  (network)\n", p.target.c_str());
            usedBy(mapped, p.target);
        }
    }
    if (devices.empty() && addresses.empty()) {
        std::printf("no serial port found: no /dev/serial/by-id link, no on-board UART, no "
                    "network port in a home\n");
    }
    return EXIT_OK;
}

} // namespace vxsetup
