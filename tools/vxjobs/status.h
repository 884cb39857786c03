// vxjobs status: one row per plotter this machine can see served, from the
// status records of the homes of this machine and the instance records of
// their job folders.
#pragma once

#include <string>

namespace vxjobs {

struct StatusOptions {
    bool json = false;
    bool watch = false; // again every WATCH_SECONDS until interrupted
    std::string html;   // a page to write as well; empty for none
    std::string folder; // --folder, whose instance records are read too
};

inline constexpr int WATCH_SECONDS = 2;
// A record of another host not written for this long is stale: a running
// program writes its record at least once a minute.
inline constexpr int STALE_AFTER_SECONDS = 180;

int showStatus(const StatusOptions& options);

// The job folder (host path) that a program running in the home on this host
// serves now: its window's folder commands may have moved it away from the
// configured one. Empty when none runs there.
std::string servedFolder(const std::string& home);

} // namespace vxjobs
