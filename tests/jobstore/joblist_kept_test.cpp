// The job list kept between rebuilds: after any change to the folder, a
// rebuild gives exactly what a rebuild from a fresh reading of the folder
// gives, whether it kept the list, mended the kept listing or read again.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/host.h"
#include "jobstore/joblist.h"
#include "support/home.h"
#include "testing/core.h"
#include "win/dos.h"
#include "win/kernel.h"

namespace {

namespace fs = std::filesystem;
using namespace vx::jobstore;
using vxtest::TempHome;

struct Snapshot {
    std::vector<std::string> lines; // number, named flag and text of each
    WORD nextFree = 0;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(WORD nextFree) {
    Snapshot s;
    s.nextFree = nextFree;
    for (HGLOBAL h = JobList.head; h != 0;) {
        const auto* entry = static_cast<const JobEntry*>(GlobalLock(h));
        if (entry == nullptr) {
            ADD_FAILURE() << "stale handle in the list";
            break;
        }
        s.lines.push_back(std::to_string(entry->number) + (entry->named ? " " : "~") +
                          std::string(entry->text, entry->length));
        const HGLOBAL next = entry->next;
        GlobalUnlock(h);
        h = next;
    }
    return s;
}

std::string describe(const Snapshot& s) {
    std::string text = "next free " + std::to_string(s.nextFree) + ":";
    for (const std::string& line : s.lines) {
        text += " [" + line + "]";
    }
    return text;
}

char label[] = "Directory";

class KeptList : public ::testing::Test {
  protected:
    void SetUp() override {
        reset();
        JobList.folderLabel = label;
        folder = TempHome::makeFolder(home.driveC() + "/VESSAROS");
        outside = TempHome::makeFolder(home.path() + "/outside");
        ASSERT_EQ(_chdir("C:\\VESSAROS"), 0);
    }
    void TearDown() override { reset(); }

    // What a rebuild from a fresh reading of the folder gives.
    Snapshot fresh() {
        platform::test::forgetFolderListing();
        clear();
        return snapshot(rebuild());
    }
    std::string path(const std::string& name) const { return folder + "/" + name; }

    TempHome home;
    std::string folder;
    std::string outside;
};

// One random change of the folder, of a kind a job list shows or hides.
std::string change(std::mt19937& rng, const std::string& folder, const std::string& outside) {
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    char job[16];
    std::snprintf(job, sizeof job, "%03d.vxo", 1 + pick(8));
    const std::string name = job;
    const std::string at = folder + "/" + name;
    const std::string title(static_cast<std::size_t>(1 + pick(12)),
                            static_cast<char>('A' + pick(26)));
    switch (pick(12)) {
    case 0:
    case 1:
        TempHome::writeJob(at, title);
        return "write " + name;
    case 2: {
        // The title rewritten in place: same length, same size, same inode.
        const int fd = ::open(at.c_str(), O_WRONLY);
        if (fd < 0) {
            return "no " + name + " to rewrite";
        }
        const char letter = static_cast<char>('a' + pick(26));
        const bool written = ::pwrite(fd, &letter, 1, 1) == 1;
        ::close(fd);
        EXPECT_TRUE(written);
        return "rewrite the title of " + name + " in place";
    }
    case 3:
        fs::remove(at);
        return "delete " + name;
    case 4: {
        char other[16];
        std::snprintf(other, sizeof other, "%03d.VXO", 1 + pick(8));
        std::error_code ec;
        fs::rename(at, folder + "/" + other, ec);
        return "rename " + name + " to " + other;
    }
    case 5:
        TempHome::writeFile(at, "");
        return "empty " + name;
    case 6:
        TempHome::writeFile(at, std::string(6000, 'x'));
        return "oversize " + name;
    case 7: {
        const std::string sub = folder + "/SUB" + std::to_string(pick(3));
        std::error_code ec;
        if (!fs::remove(sub, ec)) {
            fs::create_directory(sub, ec);
        }
        return "make or remove a folder";
    }
    case 8:
        TempHome::writeFile(folder + "/note" + std::to_string(pick(3)) + ".txt", "x");
        return "a file that is no job";
    case 9: {
        // A job whose contents live outside the folder, then change there.
        const std::string target = outside + "/" + name;
        TempHome::writeJob(target, title);
        std::error_code ec;
        fs::remove(at, ec);
        fs::create_symlink(target, at, ec);
        return "link " + name + " to a file outside";
    }
    case 10: {
        const std::string target = outside + "/" + name;
        if (!fs::exists(target)) {
            return "nothing outside for " + name;
        }
        TempHome::writeJob(target, title + "!");
        return "rewrite the file outside behind " + name;
    }
    default: {
        // A second name outside, written there.
        std::error_code ec;
        const std::string second = outside + "/hard-" + name;
        fs::remove(second, ec);
        fs::create_hard_link(at, second, ec);
        if (ec) {
            return "no " + name + " to link";
        }
        const int fd = ::open(second.c_str(), O_WRONLY);
        const bool written = fd >= 0 && ::pwrite(fd, "Q", 1, 1) == 1;
        ::close(fd);
        EXPECT_TRUE(written);
        return "rewrite " + name + " through a hard link outside";
    }
    }
}

TEST_F(KeptList, AfterAnyChangeARebuildGivesWhatAFreshReadingGives) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        for (int round = 0; round < 80; ++round) {
            // Twice first, so that the second keeps the list where it can:
            // the change must then be seen.
            rebuild();
            rebuild();
            std::string what;
            for (int i = 1 + static_cast<int>(rng() % 3); i > 0; --i) {
                what += change(rng, folder, outside) + "; ";
            }
            const Snapshot kept = snapshot(rebuild());
            const Snapshot expected = fresh();
            ASSERT_EQ(kept, expected) << "after: " << what << "\n kept:  " << describe(kept)
                                      << "\n fresh: " << describe(expected);
        }
    }
}

// The start reads the folder before its watch is added, once the queue is
// idle: a change in between, to a name or to a title in place, must not be
// lost, whether the folder's stamps vouch for the listing (an old folder) or
// not; and the watch then reports what follows. Each round has a folder of
// its own, made (and aged) before any watch: the kernel's watch of a folder
// outlives its listing, and the watch of the folder above reports the making.
TEST_F(KeptList, AWatchAddedOnceIdleMissesNoChangeBeforeIt) {
    constexpr int ROUNDS = 80;
    const auto folderOf = [&](int round) { return home.driveC() + "/NEW" + std::to_string(round); };
    for (int round = 0; round <= ROUNDS; ++round) {
        for (const char* job : {"001.vxo", "002.vxo", "003.vxo"}) {
            TempHome::writeJob(folderOf(round) + "/" + job, job);
        }
        if (round % 2 == 0) {
            // Last changed well before it is read, so that its stamps vouch.
            const timespec past[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, folderOf(round).c_str(), past, 0), 0);
        }
    }
    const auto enter = [&](int round) {
        folder = folderOf(round);
        ASSERT_EQ(_chdir(("C:\\NEW" + std::to_string(round)).c_str()), 0);
    };
    enter(0);
    platform::watchFoldersOnceIdle();
    rebuild();
    EXPECT_EQ(DosFolderMark(), 0u) << "watched before the queue was idle";
    platform::test::folderSearchesIdle();
    const HGLOBAL head = JobList.head;
    rebuild();
    if (DosFolderMark() == 0) {
        GTEST_SKIP() << "the kernel does not report this file system's changes";
    }
    // Its titles read again once, then kept while nothing changes.
    EXPECT_NE(JobList.head, head);
    const HGLOBAL kept = JobList.head;
    rebuild();
    EXPECT_EQ(JobList.head, kept) << "read again with nothing changed";

    std::mt19937 rng(1);
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        enter(round);
        platform::watchFoldersOnceIdle();
        rebuild();
        rebuild();
        std::string what = change(rng, folder, outside) + "; ";
        platform::test::folderSearchesIdle();
        Snapshot kept = snapshot(rebuild());
        Snapshot expected = fresh();
        ASSERT_EQ(kept, expected) << "after: " << what << "\n kept:  " << describe(kept)
                                  << "\n fresh: " << describe(expected);
        what = change(rng, folder, outside);
        kept = snapshot(rebuild());
        expected = fresh();
        ASSERT_EQ(kept, expected) << "then: " << what << "\n kept:  " << describe(kept)
                                  << "\n fresh: " << describe(expected);
    }
}

// Nothing changed: the list is kept as it stands, where the kernel reports
// the folder's changes; a label of its own or an edit of the list is read
// again.
TEST_F(KeptList, NothingChangedKeepsTheListAndAnEditReadsAgain) {
    TempHome::writeJob(path("001.vxo"), "ONE");
    TempHome::makeFolder(path("SUB"));
    rebuild();
    rebuild();
    if (DosFolderMark() == 0) {
        GTEST_SKIP() << "the kernel does not report this file system's changes";
    }
    const HGLOBAL head = JobList.head;
    const unsigned builtEdits = JobList.builtEdits;
    rebuild();
    EXPECT_EQ(JobList.head, head);
    EXPECT_EQ(JobList.builtEdits, builtEdits) << "read again with nothing changed";

    removeJob(1);
    EXPECT_EQ(snapshot(rebuild()).lines.size(), 2u) << "an edit of the list must be read again";
    char other[] = "Folder";
    JobList.folderLabel = other;
    const Snapshot relabelled = snapshot(rebuild());
    ASSERT_EQ(relabelled.lines.size(), 2u);
    EXPECT_EQ(relabelled.lines[1], "254~SUB       - Folder -");
}

} // namespace

// The folder's path changes under it: the folder or one on the way to it is
// moved away and another takes its place. The list is read from the folder
// the path now names.
TEST_F(KeptList, AFolderReplacedOnTheWayIsReadAgain) {
    struct Case {
        const char* what;
        const char* moved; // below drive_c
        const char* movedTo;
    } cases[] = {
        {"the job folder", "OUTER/JOBS", "OUTER/OLD"},
        {"the folder above it", "OUTER", "GONE"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string drive = home.driveC();
        std::error_code ec;
        fs::remove_all(drive + "/OUTER", ec);
        fs::remove_all(drive + "/GONE", ec);
        TempHome::makeFolder(drive + "/OUTER/JOBS");
        TempHome::writeJob(drive + "/OUTER/JOBS/001.vxo", "BEFORE");
        ASSERT_EQ(_chdir("C:\\OUTER\\JOBS"), 0);
        rebuild();
        rebuild();
        fs::rename(drive + "/" + c.moved, drive + "/" + c.movedTo);
        TempHome::makeFolder(drive + "/OUTER/JOBS");
        TempHome::writeJob(drive + "/OUTER/JOBS/00" + std::to_string(2 + round++) + ".vxo",
                           "AFTER");
        const Snapshot kept = snapshot(rebuild());
        EXPECT_EQ(kept, fresh()) << describe(kept);
        ASSERT_EQ(kept.lines.size(), 1u);
        EXPECT_EQ(kept.lines[0].substr(1), " AFTER");
    }
}

// A start takes the listing the start before remembered, and only while the
// folder is as that start left it: after any changes between two starts (no
// program running to see them), the list is what a fresh reading gives, and
// a start after none reads nothing of the folder. A change soon before a
// start is within the file system's stamp of the folder: nothing is
// remembered of such a start.
TEST_F(KeptList, AStartTakesWhatTheLastRememberedOnlyWhileTheFolderIsAsItWasLeft) {
    const auto start = [&] {
        platform::test::forgetFolderListing(); // the last process ended
        clear();
        platform::watchFoldersOnceIdle();
        const Snapshot started = snapshot(rebuild());
        platform::test::folderSearchesIdle();
        return started;
    };
    const auto settle = [] { ::usleep(150'000); };
    for (const char* job : {"001.vxo", "002.vxo", "007.vxo", "010.vxo"}) {
        TempHome::writeJob(path(job), job);
    }
    TempHome::makeFolder(path("SUB0"));
    TempHome::writeFile(path("note0.txt"), "x");
    settle();
    start();
    if (!fs::exists(home.path() + "/run/listing")) {
        GTEST_SKIP() << "the kernel does not report this file system's changes";
    }
    std::uint64_t readings = platform::test::folderReadings();
    EXPECT_EQ(start(), fresh());
    EXPECT_EQ(platform::test::folderReadings(), readings + 1) << "an unchanged folder read again";

    std::mt19937 rng(5);
    int recalled = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string what = "nothing";
        if (round % 4 != 0) {
            what.clear();
            for (int i = 1 + static_cast<int>(rng() % 2); i > 0; --i) {
                what += change(rng, folder, outside) + "; ";
            }
        }
        if (round % 2 == 0) {
            settle();
        }
        readings = platform::test::folderReadings();
        const Snapshot started = start();
        recalled += platform::test::folderReadings() == readings ? 1 : 0;
        const Snapshot expected = fresh();
        ASSERT_EQ(started, expected) << "after: " << what << "\n start: " << describe(started)
                                     << "\n fresh: " << describe(expected);
    }
    EXPECT_GT(recalled, 0) << "no start took the remembered listing";
}
