// Files on DOS paths: open modes, create and truncate, short reads, errors
// in OFSTRUCT, and stale handles; opens by name in a held folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/home.h"
#include "win/dos.h"
#include "win/kernel.h"

namespace {

using vxtest::TempHome;
namespace fs = std::filesystem;

// Checks the DOS-style file calls against real files on the host, inside a temporary home. The
// fixture puts one ten-byte file in C:\JOBS and makes that the current folder, so tests open it by
// bare DOS names and then judge the result twice: through the handle, and by reading the host file
// directly. The later tests open names through a folder handle instead, which follows stricter
// rules than a path does. A failed read or write comes back as HFILE_ERROR seen as unsigned, hence
// the cast here.
constexpr UINT FAILED = static_cast<UINT>(HFILE_ERROR);

// GoogleTest builds a new fixture object for each test, so a test may truncate, rename or add
// files without upsetting the next one.
class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        TempHome::makeFolder(home.driveC() + "/JOBS");
        // The mixed case makes a lookup such as old.vxo prove case-blind matching. Each digit
        // equals its own offset, so what a read returns also shows where it started.
        TempHome::writeFile(home.driveC() + "/JOBS/Old.VXO", "0123456789");
        ASSERT_EQ(_chdir("C:\\JOBS"), 0);
    }
    // Gives the host path with the name exactly as spelled, going round the DOS lookup, so a wrong
    // case here names a different file.
    std::string hostFile(const char* name) const { return home.driveC() + "/JOBS/" + name; }
    TempHome home;
};

TEST_F(Files, ReadReportsShortCountsTruthfully) {
    OFSTRUCT of;
    const HFILE file = OpenFile("old.vxo", &of, OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    // The path reported is the spelling found on disk, not the one asked for.
    EXPECT_STREQ(of.szPathName, "C:\\JOBS\\Old.VXO");
    char buffer[32] = {};
    EXPECT_EQ(_lread(file, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // The first read moved the position to 4, so a request for 32 gets 10 - 4 = 6 bytes. The read
    // after that returns 0, which means end of file and is distinct from FAILED.
    EXPECT_EQ(_lread(file, buffer, 32), 6u); // only six are left
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(_lread(file, buffer, 32), 0u);
    EXPECT_EQ(_lwrite(file, "x", 1), FAILED); // opened for reading only
    EXPECT_EQ(_lclose(file), 0);
}

TEST_F(Files, CreateMakesOrTruncates) {
    OFSTRUCT of;
    // The first name matches the fixture's file in another case and takes the truncating path; the
    // second has no match and is created.
    for (const char* name : {"OLD.vxo", "new.vxo"}) {
        const HFILE file = OpenFile(name, &of, OF_CREATE | OF_WRITE);
        ASSERT_NE(file, HFILE_ERROR) << name;
        // Three bytes over ten tell truncation from overwriting: without it the old file would end
        // up as abc3456789.
        EXPECT_EQ(_lwrite(file, "abc", 3), 3u);
        EXPECT_EQ(_lcommit(file), 0);
        EXPECT_EQ(_lclose(file), 0);
    }
    // The existing file is found in its own case and emptied; the new one
    // is made as named.
    EXPECT_EQ(TempHome::readFile(hostFile("Old.VXO")), "abc");
    EXPECT_FALSE(fs::exists(hostFile("OLD.vxo")));
    EXPECT_EQ(TempHome::readFile(hostFile("new.vxo")), "abc");
    struct stat st {};
    ASSERT_EQ(::stat(hostFile("new.vxo").c_str(), &st), 0);
    // The umask can only be read by setting it, so it is set to 0 for a moment and put back by the
    // next call.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The expected mode follows the mask of whoever runs the test: 022 gives 0644, 077 gives 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_F(Files, ReadWriteKeepsTheRest) {
    OFSTRUCT of;
    const HFILE file = OpenFile("Old.vxo", &of, OF_READWRITE);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(_lwrite(file, "AB", 2), 2u);
    char rest[8] = {};
    // Reads and writes share one position. Writing two bytes leaves it at 2, so the next three
    // bytes are 234.
    EXPECT_EQ(_lread(file, rest, 3), 3u);
    EXPECT_EQ(std::string(rest, 3), "234");
    _lclose(file);
    EXPECT_EQ(TempHome::readFile(hostFile("Old.VXO")), "AB23456789");
}

TEST_F(Files, OpenFailures) {
    TempHome::makeFolder(hostFile("Folder"));
    // The codes tell apart what went wrong: 2 for a name missing from an existing folder, 3 when a
    // folder on the way is missing or is really a file, 5 for a folder opened as a file, 15 for a
    // drive that does not exist.
    struct Case {
        const char* name;
        UINT style;
        WORD error;
    } cases[] = {
        {"missing.vxo", OF_READ, 2},  {"missing.vxo", OF_EXIST, 2},
        {"NoDir\\x.vxo", OF_READ, 3}, {"NoDir\\x.vxo", OF_CREATE | OF_WRITE, 3},
        {"Q:\\x.vxo", OF_READ, 15},   {"folder", OF_READ, 5},
        {"Old.VXO\\x", OF_READ, 3},
    };
    for (const Case& c : cases) {
        OFSTRUCT of;
        EXPECT_EQ(OpenFile(c.name, &of, c.style), HFILE_ERROR) << c.name;
        EXPECT_EQ(of.nErrCode, c.error) << c.name;
    }
    // OF_CREATE makes the file only; it must not make the folder leading to it.
    EXPECT_FALSE(fs::exists(hostFile("NoDir")));
}

TEST_F(Files, ExistOpensNothing) {
    OFSTRUCT of;
    const HFILE probe = OpenFile("OLD.VXO", &of, OF_EXIST);
    // Success is a value other than HFILE_ERROR, yet it is no usable handle: reading from it and
    // closing it both fail below.
    EXPECT_NE(probe, HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, 0);
    char byte;
    EXPECT_EQ(_lread(probe, &byte, 1), FAILED);
    EXPECT_EQ(_lclose(probe), HFILE_ERROR);
}

TEST_F(Files, ClosedHandleIsStale) {
    OFSTRUCT of;
    const HFILE first = OpenFile("Old.vxo", &of, OF_READ);
    ASSERT_EQ(_lclose(first), 0);
    // A later open must not bring the old handle back to life.
    const HFILE second = OpenFile("Old.vxo", &of, OF_READ);
    // If the number were handed out again at once, the calls on the old handle below would act on
    // the second file.
    EXPECT_NE(second, first);
    char byte;
    EXPECT_EQ(_lread(first, &byte, 1), FAILED);
    EXPECT_EQ(_lwrite(first, &byte, 1), FAILED);
    EXPECT_EQ(_lcommit(first), -1);
    EXPECT_EQ(_lclose(first), HFILE_ERROR);
    // The refused calls on the old handle must not have closed the new one or moved its position.
    EXPECT_EQ(_lread(second, &byte, 1), 1u);
    EXPECT_EQ(_lclose(second), 0);
    for (const HFILE bad : {0, -1, 123456}) {
        EXPECT_EQ(_lread(bad, &byte, 1), FAILED) << bad;
    }
}

TEST_F(Files, AbsolutePathsOnOtherDrives) {
    // Returns the host folder behind D:, which lets the file be checked without the DOS calls. The
    // current drive stays C: throughout.
    const std::string d = home.linkDrive('d', home.path() + "/d");
    OFSTRUCT of;
    const HFILE file = OpenFile("D:\\OUT.TXT", &of, OF_CREATE | OF_WRITE);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_STREQ(of.szPathName, "D:\\OUT.TXT");
    _lwrite(file, "z", 1);
    _lclose(file);
    EXPECT_EQ(TempHome::readFile(d + "/OUT.TXT"), "z");
}

// What a held folder opens: one name as spelled on disk, a regular file or
// a link to one, nothing that leads out by its name, nothing that could
// block or act on a device.
TEST_F(Files, OpenInFolder) {
    TempHome::makeFolder(hostFile("Folder"));
    // A plain blocking open of a pipe for reading waits for a writer, so a wrong order of checks
    // would hang here, not just fail.
    ASSERT_EQ(::mkfifo(hostFile("pipe.vxo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", hostFile("zero.vxo"));
    fs::create_symlink("Folder", hostFile("linkdir"));
    fs::create_symlink("nowhere", hostFile("gone.vxo"));
    fs::create_symlink("Old.VXO", hostFile("link.vxo"));
    const HDOSFOLDER folder = DosOpenFolder("C:\\JOBS");
    ASSERT_NE(folder, 0);
    // Unlike OpenFile, the lookup is by exact spelling, so old.vxo gives 2. Names that are dots or
    // hold a separator give 3, even when they would lead back to the same file, and whatever
    // exists but is not a regular file gives 5.
    struct Case {
        const char* name;
        WORD error; // 0: opens
    } cases[] = {
        {"Old.VXO", 0},  {"link.vxo", 0},  {"old.vxo", 2},         {"missing.vxo", 2},
        {"gone.vxo", 2}, {"", 2},          {nullptr, 2},           {".", 3},
        {"..", 3},       {"Folder\\x", 3}, {"../JOBS/Old.VXO", 3}, {"/etc/hostname", 3},
        {"Folder", 5},   {"linkdir", 5},   {"pipe.vxo", 5},        {"zero.vxo", 5},
    };
    for (const Case& c : cases) {
        const char* shown = c.name != nullptr ? c.name : "(null)";
        OFSTRUCT of;
        // The start value cannot be a real size, which shows that a failing call leaves the
        // caller's variable alone.
        LONG size = -2;
        const HFILE file = DosOpenInFolder(folder, c.name, &of, &size);
        EXPECT_EQ(of.nErrCode, c.error) << shown;
        if (c.error != 0) {
            EXPECT_EQ(file, HFILE_ERROR) << shown;
            EXPECT_EQ(size, -2) << shown;
            continue;
        }
        ASSERT_NE(file, HFILE_ERROR) << shown;
        // For link.vxo this is the name of the link, while the size and the bytes are those of the
        // file it points to.
        EXPECT_EQ(std::string(of.szPathName), std::string("C:\\JOBS\\") + c.name);
        EXPECT_EQ(size, 10) << shown;
        char bytes[16] = {};
        EXPECT_EQ(_lread(file, bytes, sizeof bytes), 10u) << shown;
        EXPECT_EQ(std::string(bytes, 10), "0123456789");
        EXPECT_EQ(_lwrite(file, "x", 1), FAILED) << "opened for reading only";
        EXPECT_EQ(_lclose(file), 0);
    }
    DosCloseFolder(folder);
    OFSTRUCT of;
    // The closed handle, zero and a number never handed out must all fail with the same code.
    for (const HDOSFOLDER stale : {folder, 0, 12345}) {
        EXPECT_EQ(DosOpenInFolder(stale, "Old.VXO", &of, nullptr), HFILE_ERROR) << stale;
        EXPECT_EQ(of.nErrCode, 6) << stale;
    }
    for (const char* notAFolder :
         {"C:\\MISSING", "Old.VXO", "Q:\\", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(DosOpenFolder(notAFolder), 0) << (notAFolder != nullptr ? notAFolder : "(null)");
    }
}

// Names open in the folder that was held, though its path now names another.
TEST_F(Files, HeldFolderOutlivesItsPath) {
    const HDOSFOLDER folder = DosOpenFolder(".");
    ASSERT_NE(folder, 0);
    fs::rename(home.driveC() + "/JOBS", home.driveC() + "/MOVED");
    // The old path now holds a file of the same name but with eight other bytes, so both length
    // and content tell which folder was used.
    TempHome::writeFile(hostFile("Old.VXO"), "impostor");
    // Both outputs are optional and may be null.
    const HFILE file = DosOpenInFolder(folder, "Old.VXO", nullptr, nullptr);
    ASSERT_NE(file, HFILE_ERROR);
    char bytes[16] = {};
    EXPECT_EQ(_lread(file, bytes, sizeof bytes), 10u);
    EXPECT_EQ(std::string(bytes, 10), "0123456789");
    _lclose(file);
    DosCloseFolder(folder);
}

// A size past what LONG holds must not wrap into one that looks small.
TEST_F(Files, OpenInFolderCapsTheSize) {
    const int fd = ::open(hostFile("huge.vxo").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file without writing data gives it a length of 2^32 + 100; cut to 32 bits,
    // that would read as 100.
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 32) + 100), 0) << "no sparse files here";
    ::close(fd);
    const HDOSFOLDER folder = DosOpenFolder(".");
    LONG size = 0;
    const HFILE file = DosOpenInFolder(folder, "huge.vxo", nullptr, &size);
    ASSERT_NE(file, HFILE_ERROR);
    // The largest value a 32-bit LONG holds stands for anything bigger.
    EXPECT_EQ(size, 0x7FFFFFFF);
    _lclose(file);
    DosCloseFolder(folder);
}

} // namespace
