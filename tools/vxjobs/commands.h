// The commands, each run in the job folder (the current DOS folder); each
// gives the exit status.
#pragma once

#include <string>

#include "folder.h"

namespace vxjobs {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1; // also: problems found
inline constexpr int EXIT_USAGE = 2;

// The numbers a plotter saves and recalls.
inline constexpr int FIRST_JOB = 1;
inline constexpr int LAST_JOB = 120;

int listJobs(bool json);
int showHistory(int number);
// version: a name in .history or an index that showHistory prints.
int restoreJob(int number, const std::string& version);
int checkFolder(const JobFolder& folder);
int exportJob(const JobFolder& folder, int number, const std::string& file);
// number 0: the lowest number that no stored job holds.
int importJob(const std::string& file, int number);

} // namespace vxjobs
