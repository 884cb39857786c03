// Temporary names of the job files' writers, the cleanup that removes only
// what a writer that is gone has left, and what a save does to a stored job.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "jobstore/history.h"
#include "jobstore/jobfile.h"
#include "support/faults/file_faults.h"
#include "support/home.h"
#include "testing/core.h"
#include "win/dos.h"

namespace fs = std::filesystem;
using namespace vx::jobstore;

namespace {

// Sorted because a directory iterator gives names in no set order, while the tests compare whole
// lists and take the front as the oldest kept version and the back as the newest. Names that begin
// with a dot and subfolders are listed too, but nothing inside those subfolders.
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
    // The child must be waited for: until then it stays a zombie whose number still names a
    // process. It leaves by _exit, which skips the exit handlers and buffered output copied from
    // the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(TemporaryNames, AreUniquePerWriterAndNameTheirWriter) {
    // The same job number twice in one process, so the two names can differ only in what follows
    // the process number.
    const std::string a = jobTempName(5);
    const std::string b = jobTempName(5);
    EXPECT_NE(a, b);
    const std::string prefix = ".005.vxo." + std::to_string(::getpid()) + "-";
    EXPECT_EQ(a.compare(0, prefix.size(), prefix), 0) << a;
    std::string tag;
    ASSERT_TRUE(temporaryWriter(a, tag));
    EXPECT_EQ(a, ".005.vxo." + tag + ".tmp");

    // Each refused name but ".notes.tmp" departs from an accepted form in one place: a letter as
    // the process number, a job number of two digits, no leading dot, a suffix in capitals. The
    // tag is not compared for refused names.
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
        // Starts with a value no case expects, so that a name accepted without its tag being set
        // fails even where the expected tag is empty.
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
    // This process runs, yet its file is expected to go: no save is under way in it when the
    // cleanup is called, so a file under its own number is a leftover.
    const std::string mine = std::to_string(::getpid()) + "-9" + host;
    const std::vector<std::string> gone = {".003.vxo.tmp", ".003.vxo." + ended + ".tmp",
                                           ".004.vxo." + mine + ".tmp"};
    // Four reasons to stay: the writer still runs; the writer is on another host, where process 1
    // is not this host's process 1; the name is no temporary name of these writers; the file is a
    // stored job.
    const std::vector<std::string> kept = {
        ".003.vxo." + running + ".tmp", ".003.vxo.1-1@another-host.tmp", ".notes.tmp", "003.vxo"};
    for (const auto& name : gone) {
        vxtest::TempHome::writeFile((folder / name).string(), "half");
    }
    for (const auto& name : kept) {
        vxtest::TempHome::writeFile((folder / name).string(), "stays");
    }
    // The history folder is cleaned by the same rule under the ".copy" names: the one without a
    // tag and the one of the ended process go, the one of the running process stays.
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
    // The name is one the cleanup removes from a real .history, as the test above shows, so its
    // survival here can only come from .history being a link.
    vxtest::TempHome::writeFile((outside / ".copy.tmp").string(), "not ours");
    fs::create_directory_symlink(outside, folder / ".history");
    removeLeftovers();
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{".copy.tmp"});
}

} // namespace

// ---- What a save does to the stored job, its history and its permissions ----

struct SaveCase {
    // Becomes the last part of the test's name, so it has to be unique among the cases and made of
    // letters, digits and underscores.
    const char* name;
    mode_t mode;   // of the stored 007.vxo, owned by root
    gid_t group;   // of the stored 007.vxo
    bool asNobody; // the save runs as uid/gid 65534, not root
    // Empty for a case that runs without an injected failure.
    std::optional<vxtest::FileFault> fault;
    int error; // errno of the failure; 0 for a save that stores
    mode_t modeAfter;
    gid_t groupAfter;
};

constexpr gid_t USERS = 100;
constexpr uid_t NOBODY = 65534;

class SaveOverStoredJob : public ::testing::TestWithParam<SaveCase> {};

// The job's five kept versions and the job itself, then one save over it.
TEST_P(SaveOverStoredJob, ReplacesOnlyWhatAnOpenMayWriteAndFailsWithoutATrace) {
    const SaveCase& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: file owners, groups and a second user";
    }
    vxtest::TempHome home;
    const fs::path folder = vxtest::TempHome::makeFolder(home.driveC() + "/VESSAROS");
    ASSERT_EQ(_chdir("C:\\VESSAROS"), 0);
    fs::create_directory(folder / ".history");
    // The user without rights must be able to pass through each folder on the way to the job, so
    // these two get mode 0755.
    for (const fs::path& p : {fs::path(home.path()), fs::path(home.driveC())}) {
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    }
    // Replacing a file by a rename asks for write permission on the folder, not on the file. With
    // both folders open to everyone, the EACCES expected for a read-only job has to come from the
    // job's own mode.
    fs::permissions(folder, fs::perms::all);
    fs::permissions(folder / ".history", fs::perms::all);
    // The day is a single digit in the name, 20261201 to 20261205 for a depth of five, which keeps
    // the order of the names the order of the dates. A depth above nine would need another way to
    // build them.
    for (int day = 1; day <= HISTORY_DEPTH; ++day) {
        vxtest::TempHome::writeFile(
            (folder / ".history" / ("007-2026120" + std::to_string(day) + "-080000.vxo")).string(),
            vxtest::TempHome::jobBytes("007-DAY" + std::to_string(day)));
    }
    const std::string old = vxtest::TempHome::jobBytes("007-OLD", "PD;");
    const fs::path job = folder / "007.vxo";
    vxtest::TempHome::writeFile(job.string(), old);
    ASSERT_EQ(::chown(job.c_str(), 0, c.group), 0);
    // Set by chmod because a mode given when a file is created is cut by the umask; 0664 and 0666
    // have to stand exactly as the case says.
    ASSERT_EQ(::chmod(job.c_str(), c.mode), 0);
    const auto before = namesIn(folder / ".history");
    // Armed after the setup, so that the files written above do not meet the fault.
    if (c.fault) {
        vxtest::injectFileFault(*c.fault);
    }

    const std::string replacement = vxtest::TempHome::jobBytes("007-NEW", "PU;PD;");
    // Gives 0 or the errno as a plain number, so that the same result can be returned here or
    // passed on as a child's exit status, which holds values up to 255.
    const auto save = [&] {
        SaveOptions options;
        options.keepHistory = true;
        // 08:00 UTC on that day, later than the days written above, so the version this save
        // replaces sorts last in the history.
        options.stamp = 1798444800; // 2026-12-28
        const SaveResult result = writeJobFile(7, reinterpret_cast<const BYTE*>(replacement.data()),
                                               static_cast<UINT>(replacement.size()), options);
        return result ? 0 : result.fault.code;
    };
    int error = 0;
    if (c.asNobody) {
        // Root given up with setuid cannot be taken back, so the save runs in a child and the
        // parent keeps the rights it needs for the checks and the next cases.
        const pid_t child = ::fork();
        if (child == 0) {
            // The order matters: once the user id has changed, the process may no longer change
            // its groups. The extra groups are emptied so that none inherited from root lets the
            // save keep the job's group. A failed drop exits with 99, which no case expects.
            const bool dropped =
                ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0;
            ::_exit(dropped ? save() : 99);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit status to read as an errno.
        ASSERT_TRUE(WIFEXITED(status));
        error = WEXITSTATUS(status);
    } else {
        error = save();
    }
    // Cleared before the checks, which read the same files.
    vxtest::clearFileFaults();

    EXPECT_EQ(error, c.error) << std::strerror(error);
    // The word struct is needed, since a function of the same name hides the type.
    struct stat after {};
    ASSERT_EQ(::stat(job.c_str(), &after), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, c.modeAfter);
    EXPECT_EQ(after.st_gid, c.groupAfter);
    const std::vector<std::string> history = namesIn(folder / ".history");
    if (c.error != 0) {
        EXPECT_EQ(vxtest::TempHome::readFile(job.string()), old);
        EXPECT_EQ(history, before) << "a failed save changes no history, prunes none";
    } else {
        EXPECT_EQ(vxtest::TempHome::readFile(job.string()), replacement);
        // Five versions stood there and the replaced job makes six, so one has to be pruned: day 1
        // goes, day 2 is now in front, and the old job is at the back.
        ASSERT_EQ(history.size(), static_cast<std::size_t>(HISTORY_DEPTH));
        EXPECT_EQ(history.front(), "007-20261202-080000.vxo") << "the oldest went";
        EXPECT_EQ(vxtest::TempHome::readFile((folder / ".history" / history.back()).string()), old);
    }
    // Holds for both outcomes: a failed save has to remove its temporary file, a successful one
    // has to have renamed it.
    for (const std::string& name : namesIn(folder)) {
        EXPECT_FALSE(name.ends_with(JOB_TEMP_SUFFIX)) << name;
    }
}

// The last two columns are the mode and group expected afterwards, also for saves that fail. In
// the last case a job of group 100 is saved by a user whose one group is 65534: the mode stays
// 0666 while the group becomes 65534.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveOverStoredJob,
    ::testing::Values(
        SaveCase{"RenameFails", 0644, 0, false,
                 vxtest::FileFault{vxtest::FileCall::Rename, EIO, "/007.vxo"}, EIO, 0644, 0},
        SaveCase{"ReadOnlyForTheUser", 0444, 0, true, {}, EACCES, 0444, 0},
        // Root's open for writing succeeds: so does its save, which keeps the mode.
        SaveCase{"ReadOnlyButRoot", 0444, 0, false, {}, 0, 0444, 0},
        SaveCase{"GroupWritableKeepsModeAndGroup", 0664, USERS, false, {}, 0, 0664, USERS},
        SaveCase{"PrivateModeKept", 0600, 0, false, {}, 0, 0600, 0},
        // A group the user is not in cannot be given: the file takes the user's.
        SaveCase{"GroupTheUserIsNotIn", 0666, USERS, true, {}, 0, 0666, NOBODY}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder whose saves cannot be locked (here a lock file this user may not
// open; alike for a file system without locks) is said once, and saves go on
// as they did before there were locks.
TEST(SaveLocks, AFolderWithoutThemIsSaidOnceAndSavesGoOn) {
    vxtest::TempHome home;
    const fs::path folder = vxtest::TempHome::makeFolder(home.driveC() + "/VESSAROS");
    ASSERT_EQ(_chdir("C:\\VESSAROS"), 0);
    vxtest::TempHome::writeFile((folder / JOB_LOCK_FILE).string(), "");
    vxtest::injectFileFault({vxtest::FileCall::Open, EACCES, std::string("/") + JOB_LOCK_FILE, -1});
    // Has to stand before the first cleanup, which already tries the lock and gives the warning.
    platform::test::LogCapture log;
    // Two cleanups and a save in the same folder, yet the log below must hold exactly one line: a
    // warning repeated by any of them fails the comparison.
    removeLeftovers();
    removeLeftovers();
    const std::string bytes = vxtest::TempHome::jobBytes("004-FREE");
    const SaveResult result = writeJobFile(4, reinterpret_cast<const BYTE*>(bytes.data()),
                                           static_cast<UINT>(bytes.size()));
    vxtest::clearFileFaults();
    EXPECT_TRUE(result);
    EXPECT_EQ(vxtest::TempHome::readFile((folder / "004.vxo").string()), bytes);
    EXPECT_EQ(log.take(),
              std::vector<std::string>{
                  "vessaro: warn: saves in C:\\VESSAROS are not locked against other programs on "
                  "the folder: " +
                  (folder / JOB_LOCK_FILE).string() +
                  ": Permission denied; two saves of one job at the same moment can lose one"});
}

// ---- A replaced version that the history cannot take ----

struct MissedCase {
    const char* name;
    std::vector<vxtest::FileFault> faults;
    // For "folder" the test creates nothing, so the save itself has to make .history.
    const char* history; // what stands as .history: "folder", "file" or "link"
    // With 6000 the old file is larger than a job may be, which rules out keeping it by a copy and
    // leaves the hard link as the one way.
    std::size_t oldSize; // of the stored job's data
    const char* missed;  // a pattern ({folder} the job folder); "" for a copy kept
};

class SaveWhoseOldVersionIsNotKept : public ::testing::TestWithParam<MissedCase> {};

// The save stores all the same, and says why the version it replaced is gone.
TEST_P(SaveWhoseOldVersionIsNotKept, StoresAndSaysWhy) {
    const MissedCase& c = GetParam();
    vxtest::TempHome home;
    const fs::path folder = vxtest::TempHome::makeFolder(home.driveC() + "/VESSAROS");
    ASSERT_EQ(_chdir("C:\\VESSAROS"), 0);
    const std::string kind = c.history;
    if (kind == "file") {
        vxtest::TempHome::writeFile((folder / ".history").string(), "not a folder");
    } else if (kind == "link") {
        // The link leads to a real, empty folder, so the save could write there if it followed the
        // link.
        fs::create_directory_symlink(vxtest::TempHome::makeFolder(home.path() + "/elsewhere"),
                                     folder / ".history");
    }
    const std::string old = vxtest::TempHome::jobBytes("007-OLD", std::string(c.oldSize, 'x'));
    vxtest::TempHome::writeFile((folder / "007.vxo").string(), old);
    // Armed after the old job is in place, so that the faults meet the save alone.
    for (const vxtest::FileFault& f : c.faults) {
        vxtest::injectFileFault(f);
    }
    const std::string replacement = vxtest::TempHome::jobBytes("007-NEW", "PU;PD;");
    SaveOptions options;
    options.keepHistory = true;
    const SaveResult result = writeJobFile(7, reinterpret_cast<const BYTE*>(replacement.data()),
                                           static_cast<UINT>(replacement.size()), options);
    vxtest::clearFileFaults();

    ASSERT_TRUE(result) << result.fault.text();
    EXPECT_EQ(vxtest::TempHome::readFile((folder / "007.vxo").string()), replacement);
    std::string pattern = c.missed;
    // The 8 is the length of "{folder}". The path becomes part of the pattern, so it must hold
    // none of the characters fnmatch treats specially, such as '*' or '['.
    if (const std::size_t at = pattern.find("{folder}"); at != std::string::npos) {
        pattern.replace(at, 8, folder.string());
    }
    // fnmatch gives 0 for a match. The '*' stands for parts that differ from run to run, such as
    // the writer's tag in ".copy.*.tmp". An empty pattern matches only an empty text, so the cases
    // that keep a copy also check that no reason is given.
    EXPECT_EQ(::fnmatch(pattern.c_str(), result.historyMissed.c_str(), 0), 0)
        << result.historyMissed;
    const fs::path history = folder / ".history";
    // is_directory follows a link, so for "link" this lists the folder behind it and shows that
    // nothing was written there. For "file" the list is left empty, since iterating over a file
    // would throw.
    const std::vector<std::string> kept =
        fs::is_directory(history) ? namesIn(history) : std::vector<std::string>{};
    if (pattern.empty()) {
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(vxtest::TempHome::readFile((history / kept[0]).string()), old);
    } else {
        EXPECT_TRUE(kept.empty()) << testing::PrintToString(kept);
    }
    for (const std::string& name : namesIn(folder)) {
        EXPECT_FALSE(name.ends_with(JOB_TEMP_SUFFIX)) << name;
    }
}

// EPERM is what Linux gives for a hard link on a file system that has none; its text is the
// "Operation not permitted" expected below.
const vxtest::FileFault noHardLinks{vxtest::FileCall::Link, EPERM, ".vxo", -1};

// Without hard links the old version is copied to a temporary name and then renamed, and the
// faults stop one step or the other. In the ENOSPC case the fault has to hit the naming of the
// copy and leave the job's own rename alone, since the save must still store.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveWhoseOldVersionIsNotKept,
    ::testing::Values(
        MissedCase{"KeptByASecondName", {}, "folder", 100, ""},
        MissedCase{"KeptByACopyWithoutHardLinks", {noHardLinks}, "folder", 100, ""},
        // A copy needs room that a second name does not (FAT, sshfs, SMB).
        MissedCase{"ACopyThatFindsNoRoom",
                   {noHardLinks, {vxtest::FileCall::Rename, ENOSPC, ".vxo"}},
                   "folder",
                   100,
                   "cannot name the copy {folder}/.history/007-*.vxo: No space left on device"},
        // The job's own temporary file is made first, then the copy's.
        MissedCase{"ACopyThatCannotBeMade",
                   {noHardLinks, {vxtest::FileCall::Open, EMFILE, ".tmp", 1, 0, 1}},
                   "folder",
                   100,
                   "cannot create {folder}/.history/.copy.*.tmp: Too many open files"},
        MissedCase{"LargerThanAJobWithoutHardLinks",
                   {noHardLinks},
                   "folder",
                   6000,
                   "it is larger than a job, so it is kept only by a second name: cannot link "
                   "{folder}/.history/007-*.vxo: Operation not permitted"},
        MissedCase{"HistoryIsAFile", {}, "file", 100, "{folder}/.history is not a folder"},
        MissedCase{"HistoryIsALink",
                   {},
                   "link",
                   100,
                   "{folder}/.history is a symbolic link: copies are kept only in a folder of its "
                   "own"}),
    [](const auto& info) { return std::string(info.param.name); });
