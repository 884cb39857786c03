#include "app/job_folder_entry.h"

#include <cctype>

#include "app/device_entry.h"
#include "win/dos.h"
#include "win/kernel.h"

namespace vx::app {

std::array<char, 80> configuredJobFolder() {
    std::array<char, 80> folder{};
    GetPrivateProfileString(TOVINFO_SECTION, JOB_FOLDER_KEY, DEFAULT_JOB_FOLDER, folder.data(),
                            static_cast<int>(folder.size()), PROFILE_FILE);
    return folder;
}

void enterJobFolderDrive(const char* folder) {
    const int letter = std::toupper(static_cast<unsigned char>(folder[0]));
    if (letter == DEFAULT_JOB_FOLDER[0]) {
        return; // a folder on drive C: never changes the current drive
    }
    const int drive = letter - 'A' + 1;
    if (drive >= 1 && drive <= 26) {
        _chdrive(drive); // a drive that does not exist leaves the current one
    }
}

} // namespace vx::app
