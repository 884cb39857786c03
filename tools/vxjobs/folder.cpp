/*
 * Turns a DOS path, a host path or an empty string into the current DOS drive and folder.
 * enterJobFolder picks the route by the form of the text; a host path is first mapped back to a
 * DOS path, so that each route ends in _chdir. When a route fails it reports the reason, mostly
 * worked out by whyNotEntered, and the caller gets only false. The result is the current folder
 * itself, which is read back at the end to fill JobFolder.
 */
#include "folder.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/device_entry.h"
#include "app/job_folder_entry.h"
#include "host/host.h"
#include "report.h"
#include "win/dos.h"

namespace vxjobs {

namespace {

namespace fs = std::filesystem;

using vx::app::DEFAULT_JOB_FOLDER;
constexpr int DRIVE_COUNT = 26;

// "D:" and "D:JOBS" count as well as "D:\JOBS"; "/srv/jobs" does not. The cast is needed because
// isalpha is undefined for negative char values.
bool hasDriveLetter(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// Why a DOS folder cannot be entered, in the host's words.
std::string whyNotEntered(const std::string& dos) {
    // Asked after entering has failed, this goes from the outside in: the drive, then the path,
    // then its kind.
    const std::optional<std::string> host = platform::hostPath(dos);
    std::error_code ec;
    if (!host && hasDriveLetter(dos) && std::toupper(static_cast<unsigned char>(dos[0])) == 'C' &&
        !fs::exists(fs::symlink_status(platform::homeDir() + "/dosdevices/c:", ec))) {
        // Only a command that writes makes drive C: in the home.
        return platform::homeDir() +
               "/drive_c: " + std::make_error_code(std::errc::no_such_file_or_directory).message();
    }
    if (!host) {
        return "no such drive in " + platform::homeDir() + "/dosdevices";
    }
    const fs::file_status st = fs::status(*host, ec);
    if (ec) {
        return *host + ": " + ec.message();
    }
    if (!fs::is_directory(st)) {
        return *host + ": " + std::make_error_code(std::errc::not_a_directory).message();
    }
    return *host + ": cannot be entered";
}

// As the program does: the drive of the path first, then its folder.
bool enterDos(const std::string& dos) {
    if (hasDriveLetter(dos)) {
        // D:\JOBS gives 'D' - 'A' + 1 = 4. The drive stays changed when _chdir then fails.
        const int drive = std::toupper(static_cast<unsigned char>(dos[0])) - 'A' + 1;
        if (_chdrive(drive) != 0) {
            return false;
        }
    }
    return _chdir(dos.c_str()) == 0;
}

// The DOS path of a host folder that lies on one of the home's drives (the
// drive whose folder holds it most closely); empty when none does.
std::string dosPathOf(const fs::path& hostFolder) {
    // Drive roots may nest. With C: on /h/c and D: on /h/c/jobs, the folder /h/c/jobs/a becomes
    // D:\a, because D:'s root has more components.
    std::string best;
    std::size_t bestDepth = 0;
    for (int drive = 1; drive <= DRIVE_COUNT; ++drive) {
        const std::string letter{static_cast<char>('A' + drive - 1), ':', '\\'};
        if (!DosDriveExists(drive)) {
            continue;
        }
        const std::optional<std::string> root = platform::hostPath(letter);
        std::error_code ec;
        // The caller's folder is canonical too; the comparison below is purely textual and would
        // miss a root reached through a link.
        const fs::path rootPath = root ? fs::canonical(*root, ec) : fs::path();
        if (!root || ec) {
            continue;
        }
        const fs::path inside = hostFolder.lexically_relative(rootPath);
        // A relative path that starts with ".." leaves the root. Whole components are compared, so
        // /srv/jobs2 is not inside /srv/jobs.
        if (inside.empty() || *inside.begin() == "..") {
            continue;
        }
        const std::size_t depth =
            static_cast<std::size_t>(std::distance(rootPath.begin(), rootPath.end()));
        // On equal depth the earlier letter stays.
        if (!best.empty() && depth <= bestDepth) {
            continue;
        }
        std::string dos = letter;
        for (const fs::path& part : inside) {
            // The relative path is "." when the folder is the root itself, which leaves just
            // "D:\".
            if (part == ".") {
                continue;
            }
            if (dos.back() != '\\') {
                dos += '\\';
            }
            dos += part.string();
        }
        best = dos;
        bestDepth = depth;
    }
    return best;
}

bool enterHostFolder(const std::string& given) {
    std::error_code ec;
    // Also makes a relative path absolute, and fails when the folder does not exist.
    const fs::path folder = fs::canonical(given, ec);
    if (ec) {
        report(given + ": " + ec.message());
        return false;
    }
    if (!fs::is_directory(folder, ec)) {
        report(given + ": " + std::make_error_code(std::errc::not_a_directory).message());
        return false;
    }
    const std::string dos = dosPathOf(folder);
    if (dos.empty()) {
        report(given + ": not on a drive of the Vessaro home " + platform::homeDir());
        return false;
    }
    if (!enterDos(dos)) {
        report(dos + ": " + whyNotEntered(dos));
        return false;
    }
    return true;
}

bool enterConfiguredFolder() {
    const std::string folder = vx::app::configuredJobFolder().data();
    // No result is looked at here: the _chdir that follows decides.
    vx::app::enterJobFolderDrive(folder.c_str());
    if (_chdir(folder.c_str()) == 0) {
        return true;
    }
    const std::string reason = whyNotEntered(folder);
    // The default folder has just failed, so there is nothing left to fall back to.
    if (folder == DEFAULT_JOB_FOLDER) {
        report("job folder " + folder + ": " + reason);
        return false;
    }
    // Vessaro itself falls back to the default folder.
    report("job folder " + folder + ": " + reason + "; using " + DEFAULT_JOB_FOLDER);
    if (!enterDos(DEFAULT_JOB_FOLDER)) {
        report(std::string("job folder ") + DEFAULT_JOB_FOLDER + ": " +
               whyNotEntered(DEFAULT_JOB_FOLDER));
        return false;
    }
    return true;
}

} // namespace

bool enterJobFolder(const std::string& given, JobFolder& folder) {
    bool entered;
    if (given.empty()) {
        entered = enterConfiguredFolder();
    } else if (hasDriveLetter(given)) {
        entered = enterDos(given);
        if (!entered) {
            report(given + ": " + whyNotEntered(given));
        }
    } else {
        entered = enterHostFolder(given);
    }
    if (!entered) {
        return false;
    }
    std::array<char, 512> dos{};
    // The 512 bytes include the closing null; a longer name gives a null pointer.
    if (_getcwd(dos.data(), static_cast<int>(dos.size())) == nullptr) {
        report("the job folder's name is too long");
        return false;
    }
    folder.dos = dos.data();
    // "." means the folder just entered, so this must come after entering. An empty host means
    // that no host path was found.
    folder.host = platform::hostPath(".").value_or("");
    return true;
}

} // namespace vxjobs
