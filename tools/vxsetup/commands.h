// The commands of vxsetup; each gives the exit status.
#pragma once

#include <string>

#include "rows.h"

namespace vxsetup {

int listPorts();
// Prints where the user may open the node and who holds it, as lines of a
// device's description.
void describeAccess(const std::string& node, const std::string& kernel);

// HOME as given: a folder, a name of /var/lib/vessaro, or "" for the user's
// home. Sets VESSARO_HOME to it, so that the platform reads that home.
std::string chooseHome(const std::string& given);

int checkHome(const std::string& given);
int listen(const std::string& given, int seconds);

struct InitOptions {
    std::string name;
    std::string port;
    int device = -1; // -1: none (9999 in tov.ini)
    std::string folder;
};
int initHome(const InitOptions& options);

// The network rows of a port behind rfc2217:// or tcp://, for a plotter at
// `settings` ("9600,e,8,1"); false when one failed.
bool checkNetwork(const std::string& url, const std::string& settings, Rows& rows);

} // namespace vxsetup
