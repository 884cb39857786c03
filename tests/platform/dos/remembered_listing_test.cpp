// The listing a start remembers in the home for the next one: believed only
// when the file is wholly as a start wrote it, of the folder searched, in a
// folder of the home that no one else may write in; anything else is read
// from the folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/host.h"
#include "support/home.h"
#include "testing/core.h"
#include "win/dos.h"

namespace {

using vxtest::TempHome;
namespace fs = std::filesystem;

class Remembered : public ::testing::Test {
  protected:
    void SetUp() override {
        jobs = TempHome::makeFolder(home.driveC() + "/JOBS");
        TempHome::makeFolder(home.driveC() + "/OTHER");
        for (const char* name : {"001.vxo", "002.VXO", "notes.txt", ".hidden"}) {
            TempHome::writeFile(jobs + "/" + name, name);
        }
        TempHome::makeFolder(jobs + "/SUB");
        listing = home.path() + "/run/listing";
        settle();
    }
    void TearDown() override { platform::test::forgetFolderListing(); }

    // The folder's last change well before the next start reads it.
    static void settle() { ::usleep(150'000); }

    // What a start's search of the folder finds, and whether it read the
    // folder for it.
    struct Start {
        std::vector<std::string> names;
        bool read = false;
    };
    Start start(const char* dosFolder, const std::function<void()>& beforeIdle = {}) {
        platform::test::forgetFolderListing(); // the last process ended
        platform::watchFoldersOnceIdle();
        EXPECT_EQ(_chdir(dosFolder), 0);
        const std::uint64_t readings = platform::test::folderReadings();
        Start started;
        find_t found;
        for (unsigned rc = _dos_findfirst("*", _A_SUBDIR | _A_HIDDEN, &found); rc == 0;
             rc = _dos_findnext(&found)) {
            started.names.emplace_back(found.name);
        }
        started.read = platform::test::folderReadings() != readings;
        if (beforeIdle) {
            beforeIdle();
        }
        platform::test::folderSearchesIdle();
        return started;
    }

    TempHome home;
    std::string jobs;
    std::string listing;
};

const std::vector<std::string> EXPECTED = {".hidden", "001.vxo", "002.VXO", "notes.txt", "SUB"};

TEST_F(Remembered, OnlyAFileWhollyAsWrittenOfThisFolderIsBelieved) {
    start("C:\\JOBS");
    if (!fs::exists(listing)) {
        GTEST_SKIP() << "the kernel does not report this file system's changes";
    }
    const Start again = start("C:\\JOBS");
    EXPECT_FALSE(again.read) << "the remembered listing was not taken";
    EXPECT_EQ(again.names, EXPECTED);
    const std::string good = TempHome::readFile(listing);
    const auto flipped = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        TempHome::writeFile(listing, bytes);
    };
    const struct Case {
        const char* what;
        std::function<void()> mangle;
    } cases[] = {
        {"empty", [&] { TempHome::writeFile(listing, ""); }},
        {"cut short", [&] { TempHome::writeFile(listing, good.substr(0, good.size() / 2)); }},
        {"its last byte gone",
         [&] { TempHome::writeFile(listing, good.substr(0, good.size() - 1)); }},
        {"a byte more", [&] { TempHome::writeFile(listing, good + "x"); }},
        {"a byte of the magic", [&] { flipped(0); }},
        {"a byte of the folder's state", [&] { flipped(12); }},
        {"a byte of a name", [&] { flipped(good.size() - 12); }},
        {"the listing of another folder",
         [&] {
             settle();
             start("C:\\OTHER");
         }},
        {"a link to a good copy",
         [&] {
             TempHome::writeFile(listing + ".copy", good);
             fs::remove(listing);
             fs::create_symlink(listing + ".copy", listing);
         }},
        {"a run folder that others may write in",
         [&] { ::chmod((home.path() + "/run").c_str(), 0777); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod((home.path() + "/run").c_str(), 0700);
        fs::remove(listing);
        TempHome::writeFile(listing, good);
        c.mangle();
        const Start started = start("C:\\JOBS");
        EXPECT_TRUE(started.read) << "a listing not as written was believed";
        EXPECT_EQ(started.names, EXPECTED);
    }
}

// What changes between a start's reading and its idle queue is in no
// listing remembered for the next start.
TEST_F(Remembered, AChangeBeforeTheFirstIdleIsNotLost) {
    start("C:\\JOBS");
    if (!fs::exists(listing)) {
        GTEST_SKIP() << "the kernel does not report this file system's changes";
    }
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> names;
    } cases[] = {
        {"a file added",
         [&] { TempHome::writeFile(jobs + "/003.vxo", "3"); },
         {".hidden", "001.vxo", "002.VXO", "003.vxo", "notes.txt", "SUB"}},
        {"a file removed", [&] { fs::remove(jobs + "/003.vxo"); }, EXPECTED},
        {"a folder renamed",
         [&] { fs::rename(jobs + "/SUB", jobs + "/SUB2"); },
         {".hidden", "001.vxo", "002.VXO", "notes.txt", "SUB2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settle();
        start("C:\\JOBS", c.change);
        settle();
        const Start next = start("C:\\JOBS");
        EXPECT_EQ(next.names, c.names);
    }
}

// A change soon before a start may share the folder's stamp with one after
// the reading: such a reading is not remembered, even when the folder's
// modification stamp was set back since (as a copy that keeps times does).
TEST_F(Remembered, AReadingSoonAfterAChangeIsNotRemembered) {
    const struct Case {
        const char* what;
        bool setBack;
    } cases[] = {{"a file added", false}, {"a file added, the stamp set back", true}};
    int added = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(listing);
        TempHome::writeFile(jobs + "/00" + std::to_string(added++) + ".vxo", "x");
        if (c.setBack) {
            const timespec past[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, jobs.c_str(), past, 0), 0);
        }
        start("C:\\JOBS");
        EXPECT_FALSE(fs::exists(listing));
    }
    settle();
    start("C:\\JOBS");
    if (!fs::exists(listing)) {
        GTEST_SKIP() << "the kernel does not report this file system's changes";
    }
}

} // namespace
