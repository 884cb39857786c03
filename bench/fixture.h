// Temporary Vessaro homes and job folders for the benchmarks.
#pragma once

#include <filesystem>
#include <string>

namespace vxbench {

// Makes a fresh Vessaro home in the temporary folder and points VESSARO_HOME
// at it: windows/tov.ini offers two plotters, so no link starts by itself,
// and names C:\<jobFolder> as the job folder. Gives the home's path.
std::filesystem::path makeHome(const std::string& jobFolder);

// The host folder behind C:\<name> of the home.
std::filesystem::path driveFolder(const std::filesystem::path& home, const std::string& name);

// Fills a folder with the job files 001.vxo to <jobs>.vxo (titles of 8 to 40
// characters, 1 to 5 KB each), <subFolders> sub-folders and <otherFiles>
// ordinary files that are not job files (empty unless otherFilesHoldBytes).
void fillJobFolder(const std::filesystem::path& folder, int jobs, int subFolders, int otherFiles,
                   bool otherFilesHoldBytes = true);

// Removes the home when the process ends normally.
void removeAtExit(const std::filesystem::path& home);

} // namespace vxbench
