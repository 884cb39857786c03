// Job history: before a save replaces a stored job, the job file as it was is
// copied into the hidden folder .history of the job folder, as
// NNN-YYYYMMDD-HHMMSS.vxo (local time; -2, -3, ... before the extension for
// further copies within the same second). The newest HISTORY_DEPTH copies of
// each job are kept. Hidden names are never listed nor served to the plotter.
#pragma once

#include <ctime>
#include <string>
#include <vector>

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

// Keeps the current folder's job file of that number, if it holds anything.
// Never fails the caller: every error only means that no copy is kept.
void keepJobHistory(int jobNumber);
// The same, stamping the copy with the given time.
void keepJobHistory(int jobNumber, std::time_t now);

} // namespace vx::jobstore
