// The job list: which files and folders become lines, their numbers, texts
// and order, the next free number, and the blocks behind the entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "jobstore/joblist.h"
#include "support/home.h"
#include "testing/testing.h"
#include "win/dos.h"
#include "win/kernel.h"

namespace {

using namespace vx::jobstore;
using platform::test::liveGlobalBlocks;
using vxtest::TempHome;

// Defaulted equality lets EXPECT_EQ compare whole vectors of lines, so number, text and order are
// checked in one go.
struct Line {
    int number;
    std::string text;
    bool operator==(const Line&) const = default;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Line;
// without it a failed comparison would print raw bytes instead of numbers and texts.
std::ostream& operator<<(std::ostream& out, const Line& line) {
    return out << "{" << line.number << ", \"" << line.text << "\"}";
}

// Walks the list as the view and the printout do.
std::vector<Line> lines() {
    std::vector<Line> result;
    for (HGLOBAL h = JobList.head; h != 0;) {
        // The entry may be read only between lock and unlock, so text and next handle are copied
        // out before GlobalUnlock. A handle that cannot be locked ends the walk, because the way
        // to the next entry is lost with it; the lines gathered so far are still returned.
        const auto* entry = static_cast<const JobEntry*>(GlobalLock(h));
        if (entry == nullptr) {
            ADD_FAILURE() << "stale handle in the list";
            break;
        }
        result.push_back({entry->number, std::string(entry->text, entry->length)});
        const HGLOBAL next = entry->next;
        GlobalUnlock(h);
        h = next;
    }
    return result;
}

// A handle that cannot be locked gives "<stale>" rather than a crash, so the comparison in the
// test fails with a readable text.
std::string titleOf(HGLOBAL h) {
    const auto* entry = static_cast<const JobEntry*>(GlobalLock(h));
    if (entry == nullptr) {
        return "<stale>";
    }
    std::string text(entry->text, entry->length);
    GlobalUnlock(h);
    return text;
}

// A writable array, not a literal, because the list is handed a plain char pointer to it. It is
// static, so the pointer stays valid for every test.
std::array<char, 16> label{"Directory"};

class Jobs : public ::testing::Test {
  protected:
    // The block count is taken after reset() and before the first entry exists, so it is the
    // baseline for the leak check in TearDown. The folder is made by its host path and entered by
    // its DOS path; rebuild() takes no path and reads the current directory, hence the ASSERT on
    // _chdir.
    void SetUp() override {
        reset();
        JobList.folderLabel = label.data();
        blocksBefore = liveGlobalBlocks();
        folder = TempHome::makeFolder(home.driveC() + "/VESSAROS");
        ASSERT_EQ(_chdir("C:\\VESSAROS"), 0);
    }
    // The order matters: clear() has to give back the entries before the blocks are counted.
    void TearDown() override {
        clear();
        EXPECT_EQ(liveGlobalBlocks(), blocksBefore) << "entries leaked";
        reset();
    }
    void job(const std::string& name, std::string_view title) const {
        TempHome::writeJob(folder + "/" + name, title);
    }
    void raw(const std::string& name, std::string_view bytes) const {
        TempHome::writeFile(folder + "/" + name, bytes);
    }
    void sub(const std::string& name) const { TempHome::makeFolder(folder + "/" + name); }

    TempHome home;
    std::string folder;
    int blocksBefore = 0;
};

TEST_F(Jobs, EmptyFolder) {
    // A value that no empty folder could produce, so the 1 checked below must have been written by
    // rebuild().
    JobList.nextFree = 77;
    EXPECT_EQ(rebuild(), 1);
    EXPECT_EQ(JobList.head, 0u);
    EXPECT_EQ(JobList.lineCount, 0);
    EXPECT_EQ(JobList.longestLine, 0);
    EXPECT_EQ(JobList.nextFree, 1);
}

TEST_F(Jobs, FileNameRules) {
    // The number comes from the first three digits of the name, reduced to 8 bits: "0057.vxo"
    // gives 005, so 5, and "300.vxo" gives 300 - 256 = 44. Fewer than three leading digits, or an
    // extension other than vxo in whatever case, keeps a file off the list.
    struct Case {
        const char* name;
        bool listed;
        int number;
    } cases[] = {
        {"005.vxo", true, 5},  {"7.vxo", false, 0},    {"12.vxo", false, 0},
        {"A12.vxo", false, 0}, {"1a2.vxo", false, 0},  {"00.vxo", false, 0},
        {"0012.vxo", true, 1}, {"0057.vxo", true, 5},  {"300.vxo", true, 44},
        {"256.vxo", true, 0},  {"000.vxo", true, 0},   {"255.vxo", true, 255},
        {"001.VXO", true, 1},  {"120.Vxo", true, 120}, {"001.vxo.bak", false, 0},
        {"001.vx", false, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a folder of its own, so no file of an earlier case can add a line. The
        // title begins with 999 to show that the number is taken from the name and not from the
        // title.
        const std::string dir = std::string("C:\\CASE") + c.name;
        TempHome::makeFolder(home.driveC() + "/CASE" + c.name);
        TempHome::writeJob(home.driveC() + "/CASE" + c.name + "/" + c.name, "999 own title");
        ASSERT_EQ(_chdir(dir.c_str()), 0);
        rebuild();
        const std::vector<Line> expected =
            c.listed ? std::vector<Line>{{c.number, "999 own title"}} : std::vector<Line>{};
        EXPECT_EQ(lines(), expected) << c.name;
    }
}

TEST_F(Jobs, FileContentRules) {
    // The first byte of a file is the length of its title, and the file is listed if that many
    // bytes follow. Strings with zero bytes inside need their explicit size, and the length byte
    // is a separate literal because a hex escape would otherwise swallow the digits after it.
    struct Case {
        std::string bytes;
        bool listed;
        std::string text;
    } cases[] = {
        {"", false, ""},                  // 0 bytes
        {std::string("\0", 1), true, ""}, // empty title
        {std::string("\0\0data", 6), true, ""},
        {"\x0a"
         "001 short",
         false, ""}, // promises 10, holds 9
        {"\x09"
         "001 exact",
         true, "001 exact"}, // nothing behind the title
        {std::string("\x03"
                     "001\0"
                     "\x01\x02",
                     7),
         true, "001"},
        {std::string("\x02"
                     "00"
                     "1"
                     "rest",
                     8),
         true, "00"}, // title shorter than three
        // More than a job holds is listed all the same (its recall is refused).
        {"\x03"
         "001" +
             std::string(5129 - 4, 'x'),
         true, "001"},
    };
    for (const Case& c : cases) {
        raw("001.vxo", c.bytes);
        rebuild();
        const std::vector<Line> expected =
            c.listed ? std::vector<Line>{{1, c.text}} : std::vector<Line>{};
        EXPECT_EQ(lines(), expected) << "file of " << c.bytes.size() << " bytes";
    }
    raw("001.vxo", std::string("\0", 1));
    rebuild();
    // The longest line counts two more than the text, so even an empty title gives 0 + 2 = 2.
    EXPECT_EQ(JobList.longestLine, 2);
}

TEST_F(Jobs, NumbersSortTheList) {
    // The files are created out of order on purpose. 300 becomes 44 and sorts before 50, and 256
    // becomes 0 and lands behind 000, which comes first in the search.
    job("050.vxo", "050 fifty");
    job("300.vxo", "300 is 44");
    job("001.vxo", "001 one");
    job("256.vxo", "256 is 0");
    job("000.vxo", "000 zero");
    job("002.vxo", "002 two");
    EXPECT_EQ(rebuild(), 3); // job 0 is no job the plotter asks for: 1 and 2 are taken
    EXPECT_EQ(lines(), (std::vector<Line>{{0, "000 zero"},
                                          {0, "256 is 0"},
                                          {1, "001 one"},
                                          {2, "002 two"},
                                          {44, "300 is 44"},
                                          {50, "050 fifty"}}));
    EXPECT_EQ(JobList.lineCount, 6);
}

TEST_F(Jobs, JobsAroundTheFolderLines) {
    // Folder lines carry the number 254, so job 254 stands before them and job 255 after them.
    job("255.vxo", "255 last");
    job("254.vxo", "254 job");
    job("001.vxo", "001 first");
    sub("ARCHIVE");
    // Making files does not touch the list; it changes when rebuild() reads the folder.
    EXPECT_EQ(lines(), std::vector<Line>{});
    rebuild();
    EXPECT_EQ(lines(), (std::vector<Line>{{1, "001 first"},
                                          {254, "254 job"},
                                          {254, "ARCHIVE   - Directory -"},
                                          {255, "255 last"}}));
}

TEST_F(Jobs, FolderLines) {
    sub("ARCHIVE");
    sub("VERYLONGFOLDERNAME");
    sub("2024.03");  // a name with an extension is listed
    sub("005.vxo");  // a folder, though named as a job
    sub(".history"); // hidden
    raw("notes.txt", "an ordinary file");
    raw(".001.vxo", std::string("\x03"
                                "001",
                                4)); // hidden job file
    rebuild();
    // A folder name is padded to nine characters before " - Directory -" is added: ARCHIVE takes 9
    // + 14 = 23. A longer name is kept whole: VERYLONGFOLDERNAME has 18, so 18 + 14 = 32, and the
    // longest line is 32 + 2 = 34.
    EXPECT_EQ(lines(), (std::vector<Line>{{254, "005.vxo   - Directory -"},
                                          {254, "2024.03   - Directory -"},
                                          {254, "ARCHIVE   - Directory -"},
                                          {254, "VERYLONGFOLDERNAME - Directory -"}}));
    const std::vector<Line> got = lines();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].text.size(), 23u);
    EXPECT_EQ(JobList.longestLine, 34);
    // Neither the hidden .001.vxo nor the folder lines use up a job number, so 1 is still free.
    EXPECT_EQ(JobList.nextFree, 1);
}

TEST_F(Jobs, OverlongFolderLineIsCutToWhatLengthHolds) {
    // 250 characters plus the 14 of " - Directory -" make 264, more than the one-byte length can
    // hold. The text is cut at 255 with its zero at index 255, while the longest line, 255 + 2 =
    // 257, needs a wider field.
    const std::string name(250, 'F');
    sub(name);
    rebuild();
    const std::vector<Line> got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, (name + " - Directory -").substr(0, 255));
    const auto* entry = static_cast<const JobEntry*>(GlobalLock(JobList.head));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->length, 255);
    EXPECT_EQ(entry->text[255], '\0');
    GlobalUnlock(JobList.head);
    EXPECT_EQ(JobList.longestLine, 257);
}

TEST_F(Jobs, DuplicatesInSearchOrder) {
    // Both names give number 5. "005.vxo" comes first because '.' sorts before '7', and entries of
    // equal number keep the order in which they were added.
    job("005.vxo", "005 first");
    job("0057.vxo", "005 second");
    job("006.vxo", "006");
    rebuild();
    EXPECT_EQ(lines(), (std::vector<Line>{{5, "005 first"}, {5, "005 second"}, {6, "006"}}));
    EXPECT_EQ(titleOf(findByNumber(5)), "005 first");
    EXPECT_EQ(titleOf(findByNumber(5 + 256)), "005 first"); // low 8 bits count
    // Only the first entry of the number goes; its twin moves up and is the one found next.
    removeByNumber(5);
    EXPECT_EQ(JobList.lineCount, 2);
    EXPECT_EQ(titleOf(findByNumber(5)), "005 second");
    removeByNumber(77); // no such entry: nothing changes
    EXPECT_EQ(JobList.lineCount, 2);
    EXPECT_EQ(findByNumber(77), 0u);
}

TEST_F(Jobs, SaveReplacesTheEntryBehindOthersOfItsNumber) {
    job("003.vxo", "003 old");
    job("0031.vxo", "003 twin");
    job("004.vxo", "004");
    rebuild();
    // These are the steps of a save: the file is rewritten, its old line removed, a new one added
    // and the free number worked out again. The new entry goes behind the others of its number, so
    // the twin now comes first, and its title is read from the disk when it is added.
    job("003.vxo", "003 new");
    removeByNumber(3);
    addEntry("003.vxo", EntryKind::JobFile);
    updateNextFree();
    EXPECT_EQ(JobList.lineCount, 3);
    EXPECT_EQ(lines(), (std::vector<Line>{{3, "003 twin"}, {3, "003 new"}, {4, "004"}}));
    // The tail is kept right through removals: appends still land last.
    removeByNumber(4);
    addEntry("004.vxo", EntryKind::JobFile);
    addEntry("NEWDIR", EntryKind::Folder);
    EXPECT_EQ(lines(),
              (std::vector<Line>{
                  {3, "003 twin"}, {3, "003 new"}, {4, "004"}, {254, "NEWDIR    - Directory -"}}));
}

TEST_F(Jobs, NextFreeRuns) {
    using Names = std::vector<std::string>;
    struct Case {
        Names jobs;
        Names folders;
        int nextFree;
    } cases[] = {
        {{"001.vxo", "002.vxo", "003.vxo", "005.vxo"}, {}, 4},
        {{"002.vxo", "003.vxo"}, {}, 1},
        {{}, {}, 1},
        {{"001.vxo", "002.vxo", "003.vxo"}, {"A", "B"}, 4},
        {{}, {"A"}, 1},
        // The classic walk gave a stored number here: 2, then 1, 1 and 1.
        {{"001.vxo", "0012.vxo", "002.vxo"}, {}, 3},
        {{"000.vxo", "001.vxo"}, {}, 2},
        {{"256.vxo", "001.vxo", "002.vxo"}, {}, 3},
        {{"001.vxo", "001.VXO", "002.vxo"}, {}, 3},
        {{"000.vxo", "002.vxo"}, {}, 1},
    };
    for (const Case& c : cases) {
        // The list is emptied but the files of earlier cases stay in the folder, so entries are
        // added by name here; a rebuild() would pick up the old files too. Folder entries need no
        // folder on the disk.
        clear();
        for (const std::string& name : c.jobs) {
            job(name, name);
            addEntry(name.c_str(), EntryKind::JobFile);
        }
        for (const std::string& name : c.folders) {
            addEntry(name.c_str(), EntryKind::Folder);
        }
        // The result is the first number from 1 upwards that no job line has. Numbers 1, 1 and 2
        // give 3, since a repeated number does not stop the run, and 0 and 2 give 1, since job 0
        // does not count.
        EXPECT_EQ(updateNextFree(), c.nextFree) << ::testing::PrintToString(c.jobs);
        EXPECT_EQ(JobList.nextFree, c.nextFree);
    }
}

TEST_F(Jobs, LongestLineNeverShrinksOnRemoval) {
    job("001.vxo", std::string(200, 'T'));
    job("002.vxo", "002");
    rebuild();
    EXPECT_EQ(JobList.longestLine, 202);
    // Removal leaves the width at 200 + 2 = 202 though the longest title is gone; the rebuild
    // below measures afresh and gets 3 + 2 = 5.
    removeByNumber(1);
    EXPECT_EQ(JobList.longestLine, 202);
    EXPECT_EQ(JobList.lineCount, 1);
    DosDelete("001.vxo");
    rebuild();
    EXPECT_EQ(JobList.longestLine, 5);
}

TEST_F(Jobs, EntryBlocks) {
    job("001.vxo", "001 title");
    sub("ARCHIVE");
    rebuild();
    for (HGLOBAL h = JobList.head; h != 0;) {
        auto* bytes = static_cast<const unsigned char*>(GlobalLock(h));
        ASSERT_NE(bytes, nullptr);
        // A block is locked only during an operation: this lock is the only one.
        ASSERT_EQ(GlobalUnlock(h), FALSE);
        // The pointer from the first lock is not to be used after the unlock, so the block is
        // locked again for reading.
        bytes = static_cast<const unsigned char*>(GlobalLock(h));
        const auto* entry = reinterpret_cast<const JobEntry*>(bytes);
        // `length` is followed at once by `text`, then a zero.
        EXPECT_EQ(reinterpret_cast<const char*>(&entry->length) + 1, entry->text);
        EXPECT_EQ(entry->text[entry->length], '\0');
        EXPECT_GE(GlobalSize(h), entry->length + 5u);
        const HGLOBAL next = entry->next;
        GlobalUnlock(h);
        h = next;
    }
    // One block for each entry and none besides.
    EXPECT_EQ(liveGlobalBlocks(), blocksBefore + 2);
}

TEST_F(Jobs, RebuildAndClearFreeEveryBlock) {
    job("001.vxo", "001");
    job("002.vxo", "002");
    sub("A");
    rebuild();
    const HGLOBAL old = findByNumber(1);
    rebuild();
    // Three blocks and not six: the second rebuild() frees the old entries before or while it
    // makes the new ones.
    EXPECT_EQ(liveGlobalBlocks(), blocksBefore + 3);
    // A handle from before the rebuild is stale, not another entry.
    EXPECT_EQ(GlobalLock(old), nullptr);
    clear();
    EXPECT_EQ(liveGlobalBlocks(), blocksBefore);
    EXPECT_EQ(JobList.head, 0u);
    EXPECT_EQ(JobList.lineCount, 0);
    EXPECT_EQ(JobList.longestLine, 0);
    EXPECT_EQ(JobList.nextFree, 1);
}

// Search, recall and save of a number act on the file the DOS name reaches:
// the exact spelling, else the first in byte order. Its case twins are never
// reached, so they are not listed; a name that only begins with the number
// is listed (and found by a search), but a save replaces only the line of
// the number's own file.
TEST_F(Jobs, ThePlotterIsServedTheFileNamedAfterTheNumber) {
    // In byte order 'V' sorts before 'v' and 'X' before 'x'. 001.vxo wins over 001.VXO as the
    // exact spelling; for job 2 no exact spelling exists, so 002.VXO wins over 002.Vxo.
    job("001.VXO", "001 capitals");
    job("001.vxo", "001 exact");
    job("002.Vxo", "002 second");
    job("002.VXO", "002 first");
    job("0031.vxo", "003 longer name");
    job("004.vxo", "004");
    rebuild();
    EXPECT_EQ(lines(),
              (std::vector<Line>{
                  {1, "001 exact"}, {2, "002 first"}, {3, "003 longer name"}, {4, "004"}}));
    EXPECT_EQ(titleOf(findJob(1)), "001 exact");
    EXPECT_EQ(titleOf(findJob(2)), "002 first");
    EXPECT_EQ(findJob(3), 0u);
    EXPECT_NE(findByNumber(3), 0u);
    removeJob(3); // no line of that file: nothing changes
    EXPECT_EQ(JobList.lineCount, 4);
    job("0041.vxo", "004 longer name");
    addEntry("0041.vxo", EntryKind::JobFile);
    // Two lines now have number 4, and the one made from 004.vxo has to go. The line of 0041.vxo
    // stays, yet findJob(4) does not accept it.
    removeJob(4);
    EXPECT_EQ(lines().back(), (Line{4, "004 longer name"}));
    EXPECT_EQ(findJob(4), 0u);
}

// A save without a number takes nothing that is there, listed or not.
TEST_F(Jobs, AFreeNumberIsFreeOnTheDiskToo) {
    job("001.vxo", "001");
    job("003.vxo", "003");
    rebuild();
    EXPECT_EQ(JobList.nextFree, 2);
    EXPECT_EQ(freeJobNumber(), 2);
    job("002.vxo", "002 copied in after the list was read");
    // Whatever occupies the name counts: a listable file at 2, job 3 in the list, a folder with a
    // capital extension at 4, a pipe at 5 and a file too empty to be listed at 6. The first free
    // number is therefore 7.
    sub("004.VXO");
    ASSERT_EQ(::mkfifo((folder + "/005.vxo").c_str(), 0600), 0);
    raw("006.vxo", "");
    EXPECT_EQ(freeJobNumber(), 7);
    // The disk is asked without reading the new files into the list.
    EXPECT_EQ(lines().size(), 2u);
}

TEST_F(Jobs, MissingFileAddsNothing) {
    addEntry("009.vxo", EntryKind::JobFile);
    EXPECT_EQ(JobList.lineCount, 0);
    EXPECT_EQ(JobList.longestLine, 0);
}

TEST_F(Jobs, LineCountStopsAtItsLargestValue) {
    // One more than the largest signed 16-bit value. The last entry is refused as a whole: the
    // count stays at 32767 and no block is left behind for it.
    for (int i = 0; i < 32768; ++i) {
        addEntry("D", EntryKind::Folder);
    }
    EXPECT_EQ(JobList.lineCount, 32767);
    EXPECT_EQ(liveGlobalBlocks(), blocksBefore + 32767);
}

} // namespace
