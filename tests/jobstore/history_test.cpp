// Job history: the copy kept before a save replaces a job, its name, the
// five-copy limit, and that nothing about it can fail or change the save.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "jobstore/history.h"
#include "jobstore/jobfile.h"
#include "jobstore/joblist.h"
#include "support/home.h"
#include "win/dos.h"
#include "win/kernel.h"

namespace fs = std::filesystem;
using vx::jobstore::keepJobHistory;

namespace {

std::string readFile(const fs::path& path) {
    return vxtest::TempHome::readFile(path.string());
}

// A new file in the name's place, as a save leaves it: a copy kept by a hard
// link must not change with a later write.
void writeFile(const fs::path& path, const std::string& content) {
    std::error_code ignored;
    fs::remove(path, ignored);
    vxtest::TempHome::writeFile(path.string(), content);
}

// A job file as the plotter sends it: length byte, title, zero, data.
std::string job(const std::string& title, const std::string& data) {
    return vxtest::TempHome::jobBytes(title, data);
}

// 2026-12-22 04:15:03 local time.
std::time_t at(int secondsLater = 0) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 22;
    t.tm_hour = 4;
    t.tm_min = 15;
    t.tm_sec = 3;
    t.tm_isdst = -1;
    return std::mktime(&t) + secondsLater;
}

class JobHistory : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = vxtest::TempHome::makeFolder(home.driveC() + "/VESSAROS");
        ASSERT_EQ(_chdir("C:\\VESSAROS"), 0);
    }
    void TearDown() override { vx::jobstore::clear(); }
    // The names in .history, sorted.
    std::vector<std::string> kept() const {
        std::vector<std::string> names;
        if (fs::is_directory(folder / ".history")) {
            for (const auto& e : fs::directory_iterator(folder / ".history")) {
                names.push_back(e.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string keptContent(const std::string& name) const {
        return readFile(folder / ".history" / name);
    }

    vxtest::TempHome home;
    fs::path folder;
};

TEST_F(JobHistory, KeepsAnExactCopyNamedByJobAndTime) {
    // Longer than the job buffer: the copy is of the whole file.
    std::string data(6000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7);
    }
    const std::string old = job("007-BANNER", data);
    writeFile(folder / "007.vxo", old);

    keepJobHistory(7, at());

    EXPECT_EQ(kept(), std::vector<std::string>{"007-20261222-041503.vxo"});
    EXPECT_EQ(keptContent("007-20261222-041503.vxo"), old);
    EXPECT_EQ(readFile(folder / "007.vxo"),
              old); // the job itself is left to the save
}

TEST_F(JobHistory, NothingIsKeptWhenThereIsNoStoredJob) {
    writeFile(folder / "009.vxo", ""); // an empty file holds no job
    writeFile(folder / "010.vxo", job("010-X", "PU;"));
    const int numbers[] = {8, 9, 0, -1, 1000};
    for (int number : numbers) {
        keepJobHistory(number, at());
        EXPECT_FALSE(fs::exists(folder / ".history")) << "job " << number;
    }
}

TEST_F(JobHistory, SavesWithinOneSecondGetTheirOwnCopies) {
    const char* versions[] = {"first", "second", "third"};
    for (const char* v : versions) {
        writeFile(folder / "012.vxo", job("012-SIGN", v));
        keepJobHistory(12, at());
    }
    const std::vector<std::string> expected = {
        "012-20261222-041503-2.vxo", "012-20261222-041503-3.vxo", "012-20261222-041503.vxo"};
    ASSERT_EQ(kept(), expected);
    EXPECT_EQ(keptContent(expected[2]), job("012-SIGN", "first"));
    EXPECT_EQ(keptContent(expected[0]), job("012-SIGN", "second"));
    EXPECT_EQ(keptContent(expected[1]), job("012-SIGN", "third"));
}

// A copy freed by pruning must not be taken again: it would sort as the
// oldest and go at once, losing the version just replaced.
TEST_F(JobHistory, ManySavesWithinOneSecondKeepTheNewestFive) {
    for (int i = 0; i < 8; ++i) {
        writeFile(folder / "007.vxo", job("007-LOGO", "version " + std::to_string(i)));
        keepJobHistory(7, at());
    }
    std::vector<std::string> expected;
    for (int k = 4; k <= 8; ++k) {
        expected.push_back("007-20261222-041503-" + std::to_string(k) + ".vxo");
    }
    ASSERT_EQ(kept(), expected);
    for (int k = 4; k <= 8; ++k) {
        EXPECT_EQ(keptContent(expected[k - 4]),
                  job("007-LOGO", "version " + std::to_string(k - 1)));
    }
}

// A clock that goes back must not name a copy older than those kept: pruning
// would take the version just replaced first.
TEST_F(JobHistory, ACopyIsTheNewestWhateverTheClockSays) {
    struct Case {
        const char* name;
        std::vector<int> clock; // each save's time, in seconds after at()
    };
    std::vector<int> manyInOneSecond = {0};
    manyInOneSecond.insert(manyInOneSecond.end(), 120, -3600);
    const Case cases[] = {
        {"the clock goes back an hour (summer time ends)", {0, 1, 2, 3, 4, -3600, -3599}},
        {"another PC on the share runs ten minutes behind", {0, -600, 1, -599, 2, -598, 3}},
        {"more saves behind the newest copy than one second takes", manyInOneSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder / ".history");
        const int saves = static_cast<int>(c.clock.size());
        for (int i = 0; i < saves; ++i) {
            writeFile(folder / "007.vxo", job("007-LOGO", "version " + std::to_string(i)));
            keepJobHistory(7, at(c.clock[static_cast<std::size_t>(i)]));
        }
        const std::vector<vx::jobstore::HistoryCopy> copies = vx::jobstore::jobHistory(7);
        ASSERT_EQ(copies.size(), 5u);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(keptContent(copies[static_cast<std::size_t>(k)].name),
                      job("007-LOGO", "version " + std::to_string(saves - 5 + k)))
                << "copy " << k << ": " << copies[static_cast<std::size_t>(k)].name;
        }
    }
}

// Past the last copy a second may take, the next second: across the end of a
// day and of a year too.
TEST_F(JobHistory, ACopyBeyondTheNewestsLastSequenceTakesTheNextSecond) {
    fs::create_directories(folder / ".history");
    writeFile(folder / ".history" / "007-20261231-235959-99.vxo", "kept");
    writeFile(folder / "007.vxo", job("007-LOGO", "new"));
    keepJobHistory(7, at());
    const std::vector<std::string> expected = {"007-20261231-235959-99.vxo",
                                               "007-20270101-000000.vxo"};
    EXPECT_EQ(kept(), expected);
}

TEST_F(JobHistory, KeepsTheNewestFivePerJobAndLeavesOtherFilesAlone) {
    fs::create_directories(folder / ".history");
    writeFile(folder / ".history" / "017-20200101-000000.vxo", "other job");
    writeFile(folder / ".history" / "007-notes.vxo", "the user's own file");
    // Three saves in the first second, two in each of the next: the order
    // within a second must count, not the spelling of the names.
    const int seconds[] = {0, 0, 0, 1, 1, 2, 2};
    for (int i = 0; i < 7; ++i) {
        writeFile(folder / "007.vxo", job("007-LOGO", "version " + std::to_string(i)));
        keepJobHistory(7, at(seconds[i]));
    }
    std::vector<std::string> contents;
    for (const std::string& name : kept()) {
        contents.push_back(keptContent(name));
    }
    std::sort(contents.begin(), contents.end());
    std::vector<std::string> expected = {"other job", "the user's own file"};
    for (int i = 2; i < 7; ++i) {
        expected.push_back(job("007-LOGO", "version " + std::to_string(i)));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contents, expected);
    EXPECT_EQ(kept().size(), 7u);
}

TEST_F(JobHistory, AHistoryThatCannotBeWrittenChangesNothing) {
    writeFile(folder / ".history", "a file where the folder would be");
    const std::string old = job("003-A", "PD;");
    writeFile(folder / "003.vxo", old);
    keepJobHistory(3, at());
    EXPECT_EQ(readFile(folder / ".history"), "a file where the folder would be");
    EXPECT_EQ(readFile(folder / "003.vxo"), old);
}

// A save that copies nothing: the old file gets its history name by a hard
// link (the same file), and the replacement leaves it whole.
TEST_F(JobHistory, TheOldFileIsKeptByASecondNameNotACopy) {
    const std::string old = job("005-OLD", std::string(6000, 'o')); // larger than a job
    writeFile(folder / "005.vxo", old);
    struct stat before {};
    ASSERT_EQ(::stat((folder / "005.vxo").c_str(), &before), 0);
    const BYTE replacement[] = {3, '0', '0', '5', 0, 'n'};
    vx::jobstore::SaveOptions options;
    options.keepHistory = true;
    options.stamp = at();
    ASSERT_TRUE(vx::jobstore::writeJobFile(5, replacement, sizeof replacement, options));
    struct stat copy {};
    ASSERT_EQ(::stat((folder / ".history" / "005-20261222-041503.vxo").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_ino, before.st_ino);
    ASSERT_EQ(kept(), std::vector<std::string>{"005-20261222-041503.vxo"});
    EXPECT_EQ(keptContent("005-20261222-041503.vxo"), old);
    EXPECT_EQ(fs::hard_link_count(folder / ".history" / "005-20261222-041503.vxo"), 1u);
    EXPECT_EQ(readFile(folder / "005.vxo"),
              std::string(reinterpret_cast<const char*>(replacement), sizeof replacement));
}

TEST_F(JobHistory, KeepsChangesOnly) {
    const std::string stored = job("006-SAME", "PD;PU;");
    writeFile(folder / "006.vxo", stored);
    const auto* bytes = reinterpret_cast<const BYTE*>(stored.data());
    keepJobHistory(6, at(), bytes, static_cast<UINT>(stored.size()));
    EXPECT_TRUE(kept().empty()) << "the same bytes again";
    keepJobHistory(6, at(), bytes, static_cast<UINT>(stored.size() - 1));
    EXPECT_EQ(kept().size(), 1u) << "one byte fewer is a change";
}

// A folder outside reached through .history is never written nor pruned.
TEST_F(JobHistory, AHistoryBehindALinkIsNotUsed) {
    const fs::path outside = vxtest::TempHome::makeFolder(home.path() + "/outside");
    for (int i = 0; i < 7; ++i) {
        writeFile(outside / ("007-2020010" + std::to_string(i) + "-000000.vxo"), "theirs");
    }
    fs::create_directory_symlink(outside, folder / ".history");
    writeFile(folder / "007.vxo", job("007-OLD", "PD;"));
    keepJobHistory(7, at());
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 7);
    EXPECT_TRUE(vx::jobstore::jobHistory(7).empty());
}

TEST_F(JobHistory, IsNeverListed) {
    writeFile(folder / "004.vxo", job("004-CUT", "PD;"));
    fs::create_directories(folder / "ARCHIVE");
    keepJobHistory(4, at());
    ASSERT_EQ(kept().size(), 1u);

    vx::jobstore::rebuild();
    std::vector<std::string> lines;
    for (HGLOBAL h = vx::jobstore::JobList.head; h;) {
        const auto* entry = static_cast<const vx::jobstore::JobEntry*>(GlobalLock(h));
        ASSERT_NE(entry, nullptr);
        lines.emplace_back(entry->text, entry->length);
        const HGLOBAL next = entry->next;
        GlobalUnlock(h);
        h = next;
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "004-CUT");
    EXPECT_NE(lines[1].find("ARCHIVE"), std::string::npos);
    EXPECT_EQ(vx::jobstore::JobList.nextFree, 1);
}

} // namespace
