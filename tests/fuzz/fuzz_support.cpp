/*
 * Builds a throwaway home directory once per process and empties its job folder on request.
 * startOnce has to run first, because it fills in the two paths that the other functions work
 * from. filesOutsideJobFolder returns names with contents, so a target can compare two snapshots
 * taken around an input.
 */
#include "fuzz_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "win/dos.h"

namespace fs = std::filesystem;

namespace vxfuzz {

namespace {

std::string home;
std::string jobs;

void removeHome() {
    // With an error code remove_all reports failure quietly; an exception leaving an exit handler
    // would terminate the process.
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

} // namespace

void startOnce() {
    // A filled-in home doubles as the "already started" mark.
    if (!home.empty()) {
        return;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string pattern = (fs::temp_directory_path() / "vessaro-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    // mkdtemp has replaced the X's in place, so pattern now holds the real directory name.
    home = pattern;
    jobs = home + "/jobs";
    fs::create_directories(home + "/windows");
    fs::create_directories(home + "/dosdevices");
    fs::create_directories(home + "/drive_c/VESSAROS");
    fs::create_directories(jobs);
    fs::create_directory_symlink(jobs, home + "/dosdevices/j:");
    setenv("VESSARO_HOME", home.c_str(), 1);
    std::atexit(removeHome);

    // Comes after VESSARO_HOME is set, so that the services start with the temporary home in their
    // environment.
    startServices();
    clearJobFolder();
}

const std::string& homePath() {
    return home;
}

const std::string& jobFolder() {
    return jobs;
}

void clearJobFolder() {
    std::error_code ignored;
    fs::create_directories(jobs, ignored);
    for (const auto& entry : fs::directory_iterator(jobs, ignored)) {
        fs::remove_all(entry.path(), ignored);
    }
    // Drives count from 1 for A:, which makes J: 9 + 1 = 10.
    _chdrive('J' - 'A' + 1);
    _chdir("J:\\");
}

std::map<std::string, std::string> filesOutsideJobFolder() {
    std::map<std::string, std::string> files;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(home, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        const fs::path& path = it->path();
        if (path == jobs || path == home + "/dosdevices/j:") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ignored)) {
            std::ifstream in(path, std::ios::binary);
            files[path.string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return files;
}

void writeHostFile(const std::string& path, const Bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
}

} // namespace vxfuzz
