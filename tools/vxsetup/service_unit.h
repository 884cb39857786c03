// A service home's unit as systemd would run it: the package's unit (or the
// administrator's in its place) and its drop-ins, read under the machine
// root, and what its sandbox and its user let the service do in a folder.
#pragma once

#include <string>
#include <vector>

namespace vxsetup {

struct ServiceUnit {
    std::string name; // "vessaro@cutter1.service"
    std::string file; // the unit file read; "" when there is none
    std::string user; // User=; "" for root
    std::string protectSystem;
    std::string protectHome;
    bool privateTmp = false;
    std::vector<std::string> readWritePaths;
    std::vector<std::string> stateDirectories; // absolute: /var/lib/...
    std::string devicePolicy;
    std::vector<std::string> deviceAllow; // "char-ttyUSB", "/dev/ttyAMA0": the access dropped
    std::vector<std::string> supplementaryGroups;
};

// The unit of the home /var/lib/vessaro/INSTANCE.
ServiceUnit readServiceUnit(const std::string& instance);

// Why the unit's sandbox keeps the service from writing in `folder` (a
// resolved host path), with the fix; empty when it does not.
struct Refusal {
    std::string why;
    std::string fix;
    std::string setting; // the [Service] line of a drop-in that mends it; "" for none
};
Refusal sandboxRefusal(const ServiceUnit& unit, const std::string& folder);

// Why the unit keeps the service from opening the serial device node (its
// device policy, or its user's and groups' permission), with the fix;
// empty when it does not.
Refusal deviceRefusal(const ServiceUnit& unit, const std::string& node);

// Whether the unit's user may make a file in `folder`, tried as that user
// (root only): the errno of the refusal, 0 when it may, or one of these.
inline constexpr int PROBE_NOT_ROOT = -1;
inline constexpr int PROBE_NO_USER = -2;
int probeAsUser(const std::string& user, const std::string& folder);

} // namespace vxsetup
