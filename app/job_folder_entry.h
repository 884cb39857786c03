// The job folder tov.ini names, and the drive the program enters it on. Needs
// nothing of the program but the DOS services, so that the tools that look
// after the folder find it exactly where the program does.
#pragma once

#include <array>

namespace vx::app {

inline constexpr const char* TOVINFO_SECTION = "tovinfo";
inline constexpr const char* JOB_FOLDER_KEY = "vessaro";

// [tovinfo] vessaro= of tov.ini, C:\VESSAROS when the key or the file is
// missing; at most 79 characters.
std::array<char, 80> configuredJobFolder();

// Makes current the drive that the configured folder is entered on: the one
// its first character names, whatever that character is ("JOBS" is looked
// for on J:), unless that is C's; one that names no drive leaves the current
// drive as it is.
void enterJobFolderDrive(const char* folder);

} // namespace vx::app
