/*
 * Builds throwaway directory trees that serve as a home with a C drive, and fills folders in them
 * with reproducible job files. makeHome comes first: it creates the tree and points the
 * environment at it. driveFolder then only computes a path, and fillJobFolder writes there. Homes
 * passed to removeAtExit are deleted by a single exit handler; others stay on disk.
 */
#include "fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vxbench {

namespace {

std::vector<fs::path>& homesToRemove() {
    static std::vector<fs::path> homes;
    return homes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

fs::path makeHome(const std::string& jobFolder) {
    std::string pattern = (fs::temp_directory_path() / "vx-bench-XXXXXX").string();
    // Replaces the X's in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const fs::path home = pattern;
    fs::create_directories(home / "windows");
    fs::create_directories(home / "dosdevices");
    fs::create_directories(home / "drive_c" / jobFolder);
    writeFile(home / "windows" / "tov.ini", "[plotters]\n"
                                            "Bench A=-1,0,0,0,0,0,COM8:\n"
                                            "Bench B=-1,0,0,0,0,0,COM9:\n"
                                            "\n"
                                            "[tovinfo]\n"
                                            "vessaro=C:\\" +
                                                jobFolder + "\n");
    setenv("VESSARO_HOME", home.c_str(), 1);
    return home;
}

fs::path driveFolder(const fs::path& home, const std::string& name) {
    return home / "drive_c" / name;
}

void fillJobFolder(const fs::path& folder, int jobs, int subFolders, int otherFiles,
                   bool otherFilesHoldBytes) {
    fs::create_directories(folder);
    std::mt19937 random(20261222); // the same folder on every run
    for (int number = 1; number <= jobs; ++number) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%03d", number);
        std::string title = std::string(digits) + "-JOB";
        // Gives 8 to 40 characters: a remainder of 5 makes 13, "001-JOB" plus six T's.
        title.resize(8 + random() % 33, 'T');
        // Length byte, title, closing zero, then 1024 to 5119 random bytes. Each draw advances the
        // shared generator, so an extra one changes all later content.
        std::string bytes(1, static_cast<char>(title.size()));
        bytes += title;
        bytes += '\0';
        const std::size_t dataBytes = 1024 + random() % 4096;
        for (std::size_t i = 0; i < dataBytes; ++i) {
            bytes += static_cast<char>(random());
        }
        writeFile(folder / (std::string(digits) + ".vxo"), bytes);
    }
    for (int i = 1; i <= subFolders; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "D%04d", i);
        fs::create_directory(folder / name);
    }
    for (int i = 1; i <= otherFiles; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "F%05d.PLT", i);
        writeFile(folder / name, otherFilesHoldBytes ? "PD;PA100,100;PU;" : "");
    }
}

void removeAtExit(const fs::path& home) {
    // This first call constructs the static list before the handler is registered, so at exit the
    // handler runs before the list is destroyed. Later homes only join the list.
    if (homesToRemove().empty()) {
        std::atexit([] {
            std::error_code ignored;
            for (const auto& h : homesToRemove()) {
                fs::remove_all(h, ignored);
            }
        });
    }
    homesToRemove().push_back(home);
}

} // namespace vxbench
