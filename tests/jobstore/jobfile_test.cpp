// Temporary names of the job files' writers, and the cleanup that removes
// only what a writer that is gone has left.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "jobstore/jobfile.h"
#include "support/home.h"
#include "win/dos.h"

namespace fs = std::filesystem;
using namespace vx::jobstore;

namespace {

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "@HOST" of this host's tags.
std::string thisHost() {
    char tag[DOS_WRITER_TAG_SIZE];
    DosWriterTag(tag, sizeof tag);
    return std::string(tag).substr(std::string(tag).find('@'));
}

// The number of a process that has ended.
long endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(TemporaryNames, AreUniquePerWriterAndNameTheirWriter) {
    const std::string a = jobTempName(5);
    const std::string b = jobTempName(5);
    EXPECT_NE(a, b);
    const std::string prefix = ".005.vxo." + std::to_string(::getpid()) + "-";
    EXPECT_EQ(a.compare(0, prefix.size(), prefix), 0) << a;
    std::string tag;
    ASSERT_TRUE(temporaryWriter(a, tag));
    EXPECT_EQ(a, ".005.vxo." + tag + ".tmp");

    struct Case {
        const char* name;
        bool ours;
        const char* tag;
    } cases[] = {
        {".005.vxo.12-3@h.example.tmp", true, "12-3@h.example"},
        {".copy.7-1@cutter-2.tmp", true, "7-1@cutter-2"},
        {".005.vxo.tmp", true, ""}, // earlier versions wrote these
        {".copy.tmp", true, ""},
        {".notes.tmp", false, ""},
        {".005.vxo.x-1@h.tmp", false, ""},
        {".05.vxo.1-1@h.tmp", false, ""},
        {"005.vxo.1-1@h.tmp", false, ""},
        {".005.vxo.1-1@h.TMP", false, ""},
    };
    for (const Case& c : cases) {
        std::string found = "unset";
        EXPECT_EQ(temporaryWriter(c.name, found), c.ours) << c.name;
        if (c.ours) {
            EXPECT_EQ(found, c.tag) << c.name;
        }
    }
}

TEST(Leftovers, OnlyThoseOfWritersThatAreGoneAreRemoved) {
    vxtest::TempHome home;
    const fs::path folder = vxtest::TempHome::makeFolder(home.driveC() + "/VESSAROS");
    ASSERT_EQ(_chdir("C:\\VESSAROS"), 0);
    const std::string host = thisHost();
    const std::string ended = std::to_string(endedProcess()) + "-4" + host;
    const std::string running = "1-4" + host; // process 1 always runs
    const std::string mine = std::to_string(::getpid()) + "-9" + host;
    const std::vector<std::string> gone = {".003.vxo.tmp", ".003.vxo." + ended + ".tmp",
                                           ".004.vxo." + mine + ".tmp"};
    const std::vector<std::string> kept = {
        ".003.vxo." + running + ".tmp", ".003.vxo.1-1@another-host.tmp", ".notes.tmp", "003.vxo"};
    for (const auto& name : gone) {
        vxtest::TempHome::writeFile((folder / name).string(), "half");
    }
    for (const auto& name : kept) {
        vxtest::TempHome::writeFile((folder / name).string(), "stays");
    }
    fs::create_directory(folder / ".history");
    vxtest::TempHome::writeFile((folder / ".history/.copy.tmp").string(), "half");
    vxtest::TempHome::writeFile((folder / (".history/.copy." + ended + ".tmp")).string(), "half");
    vxtest::TempHome::writeFile((folder / (".history/.copy." + running + ".tmp")).string(),
                                "stays");

    removeLeftovers();

    std::vector<std::string> expected = kept;
    expected.push_back(".history");
    expected.push_back(JOB_LOCK_FILE); // tried on entering the folder
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder), expected);
    EXPECT_EQ(namesIn(folder / ".history"), std::vector<std::string>{".copy." + running + ".tmp"});
}

TEST(Leftovers, AHistoryBehindALinkIsLeftAlone) {
    vxtest::TempHome home;
    const fs::path folder = vxtest::TempHome::makeFolder(home.driveC() + "/VESSAROS");
    const fs::path outside = vxtest::TempHome::makeFolder(home.path() + "/outside");
    ASSERT_EQ(_chdir("C:\\VESSAROS"), 0);
    vxtest::TempHome::writeFile((outside / ".copy.tmp").string(), "not ours");
    fs::create_directory_symlink(outside, folder / ".history");
    removeLeftovers();
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{".copy.tmp"});
}

} // namespace
