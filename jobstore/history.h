// Job history: before a save replaces a stored job, the job file as it was is
// copied into the hidden folder .history of the job folder, as
// NNN-YYYYMMDD-HHMMSS.vxo (local time; -2, -3, ... before the extension for
// further copies within the same second; never named older than a kept
// copy, whatever the clock says). The newest HISTORY_DEPTH copies of
// each job are kept. Hidden names are never listed nor served to the plotter.
// Only a real folder .history inside the job folder is used: never one
// behind a symbolic link, for copies and pruning alike.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "win/types.h"

namespace vx::jobstore {

inline constexpr int HISTORY_DEPTH = 5;
inline constexpr const char* HISTORY_FOLDER = ".history";

struct HistoryCopy {
    std::string name;  // in .history
    std::string stamp; // YYYYMMDD-HHMMSS
    int sequence;      // 1 for the first copy of its second
};

// The kept copies of the job in the current folder, oldest first. Names
// that do not follow the pattern are not copies.
std::vector<HistoryCopy> jobHistory(int jobNumber);

// Whether .history can take copies: absent (it is made when needed) or a
// real folder, not a symbolic link to one elsewhere.
bool historyUsable();

// What keepOldVersion did with the version a save replaces.
struct KeptVersion {
    std::string name; // the copy (".history\\NNN-...vxo"); empty when none was made
    // Why a version worth keeping was not kept ("cannot write ...: No space
    // left on device"); empty when it was kept or nothing was due.
    std::string missed;
};

// Keeps the current folder's job file of that number, if it holds anything
// and differs from the replacement (when one is given). The old file gets a
// second name in .history (a hard link: nothing is read or written but the
// name); where the file system has no hard links, a job's worth of it is
// copied, and a file larger than a job is not kept. Never fails the caller:
// a copy that cannot be made is only said, in `missed`. Prunes nothing: a
// save prunes once it has replaced the job, and removes the copy when it has
// not.
KeptVersion keepOldVersion(int jobNumber, std::time_t now, const BYTE* replacement = nullptr,
                           UINT size = 0);
// Removes the oldest copies of the job beyond HISTORY_DEPTH.
void pruneJobHistory(int jobNumber);
// keepOldVersion, then pruneJobHistory when a copy was made.
void keepJobHistory(int jobNumber, const BYTE* replacement = nullptr, UINT size = 0);
void keepJobHistory(int jobNumber, std::time_t now, const BYTE* replacement = nullptr,
                    UINT size = 0);

} // namespace vx::jobstore
