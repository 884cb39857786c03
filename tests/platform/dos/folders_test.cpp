// DOS drives and paths on the host: the drive table of the home, the C:
// fallback, case-insensitive components, the current drive and folders, and
// directory search.
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/host.h"
#include "support/home.h"
#include "win/dos.h"

namespace {

using vxtest::TempHome;
namespace fs = std::filesystem;

// Builds small disk trees in a temporary home and checks that DOS paths, drive and folder calls,
// file operations and searches reach the right host files. Path tests use C:, a linked D: and a
// folder E:, while most search tests fill one folder, make it current and collect the results of a
// pattern through a find-first, find-next loop. The current drive and each drive's current folder
// carry over between calls, so the steps inside a test build on one another and their order
// matters. Results are compared in the spelling found on the host, whatever case the DOS path
// used.
std::string cwd() {
    char buffer[260];
    const char* got = _getcwd(buffer, sizeof buffer);
    return got != nullptr ? got : "<null>";
}

class Dos : public ::testing::Test {
  protected:
    // The folders and the file have mixed-case names on purpose: the tests ask for them in other
    // cases and expect this spelling back.
    void SetUp() override {
        diskD = home.linkDrive('d', home.path() + "/disks/d");
        diskE = home.folderDrive('e');
        TempHome::makeFolder(home.driveC() + "/VessaroS/Old");
        TempHome::makeFolder(diskD + "/Jobs/March");
        TempHome::writeFile(diskD + "/Jobs/001.VXO", "x");
    }
    TempHome home;
    std::string diskD;
    std::string diskE;
};

// hostPath also answers for names that do not exist, so a caller can create them; in this table
// only a missing drive gives no value. In D:\JOBS\New\Deeper, JOBS is found as Jobs, New is
// missing, and New/Deeper is appended as written. With four .. after JOBS, the first returns to
// the root and the other three stay there.
TEST_F(Dos, HostPaths) {
    struct Case {
        const char* dos;
        std::string host; // empty: no such drive
    } cases[] = {
        {"C:\\", home.driveC()},
        {"c:\\vessaros\\old", home.driveC() + "/VessaroS/Old"},
        {"D:\\JOBS\\MARCH", diskD + "/Jobs/March"},
        {"d:/jobs/001.vxo", diskD + "/Jobs/001.VXO"},
        // From the first missing component on, names are taken as given.
        {"D:\\JOBS\\New\\Deeper", diskD + "/Jobs/New/Deeper"},
        {"E:\\A", diskE + "/A"},
        {"D:\\JOBS\\..\\..\\..\\..", diskD}, // never above the drive's root
        {"D:\\.\\JOBS\\.\\MARCH\\..", diskD + "/Jobs"},
        {"D:\\\\JOBS\\\\", diskD + "/Jobs"},
        {"Q:\\JOBS", ""},
        {"B:\\", ""},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> host = platform::hostPath(c.dos);
        if (c.host.empty()) {
            EXPECT_FALSE(host.has_value()) << c.dos;
        } else {
            // value_or turns a missing path into a text that matches no expected one, so the case
            // fails with a readable message instead of throwing.
            EXPECT_EQ(host.value_or("<none>"), c.host) << c.dos;
        }
    }
}

TEST_F(Dos, ExactSpellingPreferredOverOtherCases) {
    // Together with Jobs from the fixture, D: now holds three spellings of one name, which needs a
    // host file system that tells cases apart. In byte order JOBS comes first, then Jobs, then
    // jobs, as capitals have lower codes; JoBs matches none exactly and so gets JOBS.
    TempHome::makeFolder(diskD + "/JOBS");
    TempHome::makeFolder(diskD + "/jobs");
    EXPECT_EQ(platform::hostPath("D:\\jobs").value_or(""), diskD + "/jobs");
    EXPECT_EQ(platform::hostPath("D:\\JOBS").value_or(""), diskD + "/JOBS");
    // No exact match: the first in byte order, so the choice is stable.
    EXPECT_EQ(platform::hostPath("D:\\JoBs").value_or(""), diskD + "/JOBS");
}

// Drives are numbered from 1 for A:, so 3, 4 and 5 are the C:, D: and E: of the fixture. 0 and 27
// lie just outside the alphabet and must be answered as missing drives.
TEST_F(Dos, DriveTable) {
    struct Case {
        int drive;
        bool exists;
    } cases[] = {{1, false}, {3, true},   {4, true},  {5, true},
                 {6, false}, {26, false}, {0, false}, {27, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(DosDriveExists(c.drive), c.exists ? TRUE : FALSE) << c.drive;
    }
}

TEST_F(Dos, DriveCFallsBackToDriveCAndCreatesIt) {
    fs::remove_all(home.driveC());
    // Asking whether C: exists is what creates the folder, so this call has to come before the
    // check on the host.
    ASSERT_TRUE(DosDriveExists(3));
    EXPECT_TRUE(fs::is_directory(home.driveC()));
    EXPECT_EQ(platform::hostPath("C:\\X").value_or(""), home.driveC() + "/X");
}

TEST_F(Dos, DriveCEntryInDosdevicesWins) {
    const std::string target = home.linkDrive('c', home.path() + "/realc");
    EXPECT_EQ(platform::hostPath("C:\\A").value_or(""), target + "/A");
    // A link to nothing is a drive that does not exist, not the fallback.
    fs::remove_all(target);
    EXPECT_FALSE(DosDriveExists(3));
    EXPECT_FALSE(platform::hostPath("C:\\A").has_value());
}

TEST_F(Dos, ChdriveAndGetdrive) {
    EXPECT_EQ(_getdrive(), 3); // a fresh home starts at C:
    EXPECT_EQ(cwd(), "C:\\");
    EXPECT_EQ(_chdrive(4), 0);
    EXPECT_EQ(_getdrive(), 4);
    EXPECT_EQ(cwd(), "D:\\");
    // A refused change leaves the current drive as it was, so the next line still finds 4.
    EXPECT_EQ(_chdrive(6), -1); // no F:
    EXPECT_EQ(_getdrive(), 4);
}

TEST_F(Dos, ChdirFollowsDos) {
    struct Step {
        const char* path;
        int rc;
        const char* cwdAfter; // with the current drive
        int driveAfter;
    } steps[] = {
        {"\\vessaros", 0, "C:\\VessaroS", 3},
        {"OLD", 0, "C:\\VessaroS\\Old", 3},
        {"..", 0, "C:\\VessaroS", 3},
        {"..\\..\\..", 0, "C:\\", 3}, // .. at the root stays there
        {"NOSUCH", -1, "C:\\", 3},
        {"C:VESSAROS\\OLD", 0, "C:\\VessaroS\\Old", 3},
        {".", 0, "C:\\VessaroS\\Old", 3},
        // Another drive's folder changes; the current drive does not.
        {"D:\\JOBS\\MARCH", 0, "C:\\VessaroS\\Old", 3},
        {"D:..", 0, "C:\\VessaroS\\Old", 3},
        {"Q:\\", -1, "C:\\VessaroS\\Old", 3},
        {"D:\\JOBS\\001.VXO", -1, "C:\\VessaroS\\Old", 3}, // a file is no folder
        {"", -1, "C:\\VessaroS\\Old", 3},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(_chdir(s.path), s.rc) << s.path;
        EXPECT_EQ(cwd(), s.cwdAfter) << s.path;
        EXPECT_EQ(_getdrive(), s.driveAfter) << s.path;
    }
    // The steps aimed at D: showed no effect on C:, so their result is read here. D: went to
    // \Jobs\March, D:.. took it up to \Jobs, and the failed change to a file left it there.
    ASSERT_EQ(_chdrive(4), 0);
    EXPECT_EQ(cwd(), "D:\\Jobs");
    ASSERT_EQ(_chdrive(3), 0);
    EXPECT_EQ(cwd(), "C:\\VessaroS\\Old");
}

TEST_F(Dos, ProcessWorkingDirectoryNeverChanges) {
    // The DOS current folder is kept apart from the working directory of the process, so relative
    // host paths used elsewhere in the program keep their meaning.
    const fs::path before = fs::current_path();
    ASSERT_EQ(_chdir("D:\\JOBS"), 0);
    ASSERT_EQ(_chdrive(4), 0);
    EXPECT_EQ(fs::current_path(), before);
    // A relative DOS path goes through the current folder.
    EXPECT_EQ(platform::hostPath("march").value_or(""), diskD + "/Jobs/March");
}

TEST_F(Dos, GetcwdNeedsRoomForTheWholePath) {
    ASSERT_EQ(_chdir("\\VESSAROS"), 0);
    char buffer[16];
    // The size passed in decides, not the 16 bytes of the array: the path has 11 characters, so 12
    // is just enough and 11 must fail.
    EXPECT_EQ(_getcwd(buffer, 12), buffer); // "C:\VessaroS" and its zero
    EXPECT_STREQ(buffer, "C:\\VessaroS");
    EXPECT_EQ(_getcwd(buffer, 11), nullptr);
}

TEST_F(Dos, MkdirRenameDelete) {
    // Changing D:'s folder does not make D: current, so both calls are needed before plain names
    // refer to D:\Jobs.
    ASSERT_EQ(_chdir("D:\\JOBS"), 0);
    ASSERT_EQ(_chdrive(4), 0);
    EXPECT_EQ(_mkdir("April"), 0);
    EXPECT_TRUE(fs::is_directory(diskD + "/Jobs/April"));
    EXPECT_EQ(_mkdir("APRIL"), -1); // there already, in another case
    // Only the last component is created; a missing parent is an error, and no chain of folders is
    // made.
    EXPECT_EQ(_mkdir("NoParent\\Child"), -1);

    TempHome::writeFile(diskD + "/Jobs/new.tmp", "new");
    // The new name is matched without regard to case, so 001.vxo lands on the existing 001.VXO and
    // replaces it. Taken literally, it would leave two files that DOS programs could not tell
    // apart.
    EXPECT_EQ(DosRename("NEW.TMP", "001.vxo"), 0); // replaces 001.VXO
    EXPECT_EQ(TempHome::readFile(diskD + "/Jobs/001.VXO"), "new");
    EXPECT_FALSE(fs::exists(diskD + "/Jobs/new.tmp"));
    EXPECT_EQ(DosRename("missing", "x"), -1);

    EXPECT_EQ(DosDelete("001.vxo"), 0);
    EXPECT_FALSE(fs::exists(diskD + "/Jobs/001.VXO"));
    EXPECT_EQ(DosDelete("001.vxo"), -1);
    EXPECT_EQ(DosDelete("MARCH"), -1); // folders are not deleted
}

// Runs a search to its end and returns the names in the order they came. attribs, if given,
// receives one entry per name at the same index. A search with no match, a missing folder or a
// missing drive ends the loop before its first round and gives an empty list; the handle must be 0
// in that case as well.
std::vector<std::string> findAll(const char* pattern, unsigned attributes,
                                 std::vector<unsigned char>* attribs = nullptr) {
    std::vector<std::string> names;
    find_t found;
    for (unsigned rc = _dos_findfirst(pattern, attributes, &found); rc == 0;
         rc = _dos_findnext(&found)) {
        names.emplace_back(found.name);
        if (attribs != nullptr) {
            attribs->push_back(found.attrib);
        }
    }
    EXPECT_EQ(found.handle, 0) << "a finished search is closed";
    return names;
}

class Find : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = home.driveC() + "/F";
        // Each name probes a rule: vxo has no dot before it, 003.vxo.bak has the extension in the
        // middle, .hidden.vxo counts as hidden, and a.b.vxo has two dots. The files hold four
        // bytes, the size checked later.
        for (const char* name : {"001.vxo", "002.VXO", "10.vxo", "a.b.vxo", "vxo", "readme",
                                 ".hidden.vxo", "003.vxo.bak", "b"}) {
            TempHome::writeFile(dir + "/" + name, "data");
        }
        for (const char* name : {"Archive", "2024.03", ".history", "zeta.vxo"}) {
            TempHome::makeFolder(dir + "/" + name);
        }
        // The link targets are relative, so the host resolves them from the folder that holds the
        // links. The dangling link and the pipe are there to be left out of the results.
        ASSERT_EQ(::symlink("001.vxo", (dir + "/link.vxo").c_str()), 0);
        ASSERT_EQ(::symlink("Archive", (dir + "/linkdir").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", (dir + "/dangling.vxo").c_str()), 0);
        ::mkfifo((dir + "/pipe.vxo").c_str(), 0644);
        ASSERT_EQ(_chdir("C:\\F"), 0);
    }
    TempHome home;
    std::string dir;
};

TEST_F(Find, PatternsAndMasks) {
    using Names = std::vector<std::string>;
    // _A_SUBDIR adds folders to the files; it does not select folders alone. For ?0*, 10.vxo
    // matches with ? as 1, and 2024.03 would match too but is a folder and the mask does not ask
    // for folders. An empty folder gives an empty list, without . or .. entries.
    struct Case {
        const char* pattern;
        unsigned attributes;
        Names expected;
    } cases[] = {
        {"*.vxo", _A_NORMAL, {"001.vxo", "002.VXO", "10.vxo", "a.b.vxo", "link.vxo"}},
        {"*.VXO", _A_NORMAL, {"001.vxo", "002.VXO", "10.vxo", "a.b.vxo", "link.vxo"}},
        {"*.vxo", _A_SUBDIR, {"001.vxo", "002.VXO", "10.vxo", "a.b.vxo", "link.vxo", "zeta.vxo"}},
        {"???.vxo", _A_NORMAL, {"001.vxo", "002.VXO", "a.b.vxo"}}, // ? matches a dot too
        {"*",
         _A_SUBDIR,
         {"001.vxo", "002.VXO", "003.vxo.bak", "10.vxo", "2024.03", "a.b.vxo", "Archive", "b",
          "link.vxo", "linkdir", "readme", "vxo", "zeta.vxo"}},
        {"*",
         _A_NORMAL,
         {"001.vxo", "002.VXO", "003.vxo.bak", "10.vxo", "a.b.vxo", "b", "link.vxo", "readme",
          "vxo"}},
        {"a*", _A_SUBDIR, {"a.b.vxo", "Archive"}},
        {"0*.VXO", _A_NORMAL, {"001.vxo", "002.VXO"}},
        {".*.vxo", _A_NORMAL | _A_HIDDEN, {".hidden.vxo"}},
        {"b*b", _A_NORMAL, {}}, // head and tail may not share the name's one letter
        {"?0*", _A_NORMAL, {"001.vxo", "002.VXO", "003.vxo.bak", "10.vxo"}},
        {"README", _A_NORMAL, {"readme"}}, // a plain name, found in its own case
        {"archive", _A_NORMAL, {}},        // a folder, not asked for
        {"archive", _A_SUBDIR, {"Archive"}},
        {".hidden.vxo", _A_NORMAL, {}},
        {".history", _A_SUBDIR, {}},
        {"*.nothing", _A_SUBDIR, {}},
        {"C:\\F\\0*", _A_NORMAL, {"001.vxo", "002.VXO", "003.vxo.bak"}},
        {"c:\\f\\archive\\*", _A_SUBDIR, {}},
        {"C:\\NOSUCH\\*", _A_SUBDIR, {}},
        {"Q:\\*", _A_SUBDIR, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findAll(c.pattern, c.attributes), c.expected)
            << c.pattern << " mask " << c.attributes;
    }
}

// Case folded first, then bytes: names that fold alike, that share their
// first eight bytes, that hold bytes from 0x80 up, or a '_' between the
// cases. A few matching names are sorted alone, most of a folder in place.
TEST(FindOrder, FoldedThenByteOrder) {
    TempHome home;
    const std::string dir = home.driveC() + "/S";
    for (const char* name : {"Mixed", "mixed", "MIXED", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89",
                             "z", "longprefix_b", "LONGPREFIX_a", "longprefix", "longpref",
                             "longpre", "LONGPREF", "_x", "Ax", "ax", "0", "longprefiX_b"}) {
        TempHome::writeFile(dir + "/" + name, "");
    }
    ASSERT_EQ(_chdir("C:\\S"), 0);
    using Names = std::vector<std::string>;
    // _x before Ax shows that names are folded to lower case: _ is 0x5F, below a at 0x61 but above
    // A at 0x41. Names that fold alike go by their bytes, so longprefiX_b precedes longprefix_b.
    // The accented names come after z, so bytes from 0x80 up count as large values, not negative
    // ones, and are not folded.
    const struct {
        const char* pattern;
        Names expected;
    } cases[] = {
        {"longpref*",
         {"LONGPREF", "longpref", "longprefix", "LONGPREFIX_a", "longprefiX_b", "longprefix_b"}},
        {"*",
         {"0", "_x", "Ax", "ax", "longpre", "LONGPREF", "longpref", "longprefix", "LONGPREFIX_a",
          "longprefiX_b", "longprefix_b", "MIXED", "Mixed", "mixed", "z", "\xC3\x89T\xC3\x89",
          "\xC3\xA9t\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findAll(c.pattern, _A_NORMAL), c.expected) << c.pattern;
    }
}

TEST_F(Find, FolderAttributeAndSize) {
    std::vector<unsigned char> attribs;
    // dangling.vxo, pipe.vxo, .hidden.vxo and .history contain an i as well, so the pattern also
    // proves that they are left out.
    const std::vector<std::string> names = findAll("*i*", _A_SUBDIR, &attribs);
    // A fatal check, because the lines below index three attributes and a shorter list would be
    // read past its end.
    ASSERT_EQ(names, (std::vector<std::string>{"Archive", "link.vxo", "linkdir"}));
    EXPECT_EQ(attribs[0] & _A_SUBDIR, _A_SUBDIR);
    EXPECT_EQ(attribs[1] & _A_SUBDIR, 0);
    EXPECT_EQ(attribs[2] & _A_SUBDIR, _A_SUBDIR); // links are followed
    find_t found;
    ASSERT_EQ(_dos_findfirst("001.VXO", _A_NORMAL, &found), 0u);
    EXPECT_STREQ(found.name, "001.vxo");
    EXPECT_EQ(found.size, 4);
    EXPECT_NE(found.wr_date, 0u);
    _dos_findclose(&found);
    EXPECT_EQ(found.handle, 0);
}

TEST_F(Find, SearchesAreIndependentAndCloseEarly) {
    find_t a;
    find_t b;
    ASSERT_EQ(_dos_findfirst("00*", _A_NORMAL, &a), 0u);
    ASSERT_EQ(_dos_findfirst("*.vxo", _A_NORMAL, &b), 0u);
    EXPECT_STREQ(a.name, "001.vxo");
    EXPECT_STREQ(b.name, "001.vxo");
    ASSERT_EQ(_dos_findnext(&a), 0u);
    EXPECT_STREQ(a.name, "002.VXO");
    ASSERT_EQ(_dos_findnext(&b), 0u);
    EXPECT_STREQ(b.name, "002.VXO");
    // The first search is closed while 003.vxo.bak is still to come, so the failure of the next
    // call is due to the closing and not to a search that had run out. The second search keeps its
    // own place and goes on to 10.vxo.
    _dos_findclose(&a);
    EXPECT_NE(_dos_findnext(&a), 0u); // closed: nothing more
    ASSERT_EQ(_dos_findnext(&b), 0u);
    EXPECT_STREQ(b.name, "10.vxo");
    _dos_findclose(&b);
}

// Searches of an unchanged folder may share one reading of it; any change
// to the folder must show in the next search all the same.
TEST_F(Find, ChangesShowInTheNextSearch) {
    // Sets the folder's access and modification times an hour back, so the folder looks long
    // unchanged. The host's change time cannot be set this way and moves to the present with each
    // call.
    const auto setOldStamps = [&] {
        const timespec hourAgo{::time(nullptr) - 3600, 0};
        const timespec stamps[2] = {hourAgo, hourAgo};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), stamps, 0), 0);
    };
    using Names = std::vector<std::string>;
    setOldStamps();
    // This first search gives the driver a reading it could reuse; without it, the search after
    // the new file would prove nothing about stale results.
    EXPECT_EQ(findAll("0*", _A_NORMAL), (Names{"001.vxo", "002.VXO", "003.vxo.bak"}));
    TempHome::writeFile(dir + "/004.vxo", "new");
    EXPECT_EQ(findAll("0*", _A_NORMAL), (Names{"001.vxo", "002.VXO", "003.vxo.bak", "004.vxo"}));
    setOldStamps();
    EXPECT_EQ(findAll("0*", _A_NORMAL).size(), 4u);
    ASSERT_EQ(::unlink((dir + "/001.vxo").c_str()), 0);
    EXPECT_EQ(findAll("0*", _A_NORMAL), (Names{"002.VXO", "003.vxo.bak", "004.vxo"}));
    // A change whose folder stamp is put back is still a change.
    setOldStamps();
    EXPECT_EQ(findAll("0*", _A_NORMAL).size(), 3u);
    TempHome::writeFile(dir + "/005.vxo", "new");
    // Now the folder's modification time may look just as it did before the file was added. A
    // reading judged by that time alone would miss 005.vxo.
    setOldStamps();
    EXPECT_EQ(findAll("0*", _A_NORMAL), (Names{"002.VXO", "003.vxo.bak", "004.vxo", "005.vxo"}));
    // Moving the file into a subfolder takes its name out of this folder while the file itself
    // lives on, so the change shows only in the folder's listing.
    ASSERT_EQ(::rename((dir + "/005.vxo").c_str(), (dir + "/Archive/005.vxo").c_str()), 0);
    EXPECT_EQ(findAll("0*", _A_NORMAL), (Names{"002.VXO", "003.vxo.bak", "004.vxo"}));
}

TEST_F(Find, FolderSearchGivesNamesAndAttributesOnly) {
    find_t found;
    ASSERT_EQ(_dos_findfirst("*.vxo", _A_NORMAL, &found), 0u);
    EXPECT_EQ(found.size, 4); // ordinary files only: every detail
    _dos_findclose(&found);
    // The same file is found as before, but a mask that includes folders leaves size and date at
    // 0. A caller that needs them has to search with _A_NORMAL.
    ASSERT_EQ(_dos_findfirst("*.vxo", _A_SUBDIR, &found), 0u);
    EXPECT_STREQ(found.name, "001.vxo");
    EXPECT_EQ(found.attrib, _A_NORMAL);
    EXPECT_EQ(found.size, 0);
    EXPECT_EQ(found.wr_date, 0u);
    _dos_findclose(&found);
}

TEST(WildcardName, LongNamesFitTheResult) {
    TempHome home;
    // 255 bytes is the longest file name common Linux file systems allow, so the name field must
    // hold that and its closing zero without cutting anything off.
    const std::string name(255, 'n');
    TempHome::writeFile(home.driveC() + "/" + name, "");
    EXPECT_EQ(findAll("C:\\n*", _A_NORMAL), std::vector<std::string>{name});
}

} // namespace
