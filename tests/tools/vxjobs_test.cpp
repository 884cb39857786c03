// vxjobs over a job folder in a temporary home: what each command prints and
// gives as exit status, that it lists what Vessaro lists, that check finds
// each kind of damage, that import and restore write as a save does, and
// that a restore killed at any moment leaves the job whole.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/host.h"
#include "host/records.h"
#include "jobstore/joblist.h"
#include "support/home.h"
#include "support/paths.h"
#include "win/dos.h"
#include "win/kernel.h"

namespace fs = std::filesystem;
using vxtest::TempHome;

namespace {

// The status stays -1 when the tool could not be started or was ended by a signal, and so matches
// none of the statuses the tests expect.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts vxjobs with the arguments, without any display, its output going to
// the files (or nowhere when they are empty).
pid_t start(const std::vector<std::string>& args, const std::string& in, const std::string& out,
            const std::string& err) {
    // The parent returns at once, and the caller has to reap the child with waitpid. This lets
    // some tests kill the tool or limit its time.
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    // Puts a file in the place of a standard descriptor. An empty path means /dev/null, which
    // gives an immediate end of input when read and drops what is written.
    const auto redirect = [](const std::string& path, int fd, int flags) {
        const int opened = ::open(path.empty() ? "/dev/null" : path.c_str(), flags, 0644);
        if (opened >= 0) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    };
    redirect(in, 0, O_RDONLY);
    // Truncating matters because run() uses the same files each time: a shorter output must not
    // end in the rest of an earlier one.
    redirect(out, 1, O_WRONLY | O_CREAT | O_TRUNC);
    redirect(err, 2, O_WRONLY | O_CREAT | O_TRUNC);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    // The pointers lead into the strings of args and exe, which both live until execv has replaced
    // the process.
    std::vector<char*> argv;
    const std::string exe = vxtest::vxjobsExe();
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    // execv finds the end of the list by this null. It returns only when it fails; the child then
    // leaves with 127, a status the tool's rows never expect, and does not go on running the tests
    // as a second copy.
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
}

// A fixed moment, 2026-12-22 04:15:03 UTC, so listed times can be compared as text. An offset of
// 60 gives 04:16:03 and 3600 gives 05:15:03.
std::chrono::sys_seconds at(int secondsLater = 0) {
    using namespace std::chrono;
    return sys_days{year{2026} / 12 / 22} + hours{4} + minutes{15} + seconds{3 + secondsLater};
}

// Gives each test a home with an empty C:\VESSAROS and runs vxjobs on it as a process of its own.
// The child inherits the environment of the test process, and that is how the time zone and the
// home reach it.
class Vxjobs : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        folder = TempHome::makeFolder(home.driveC() + "/VESSAROS");
    }
    void TearDown() override {
        // The program's job list is global to the test process. ListsWhatVessaroLists fills it,
        // and the entries must not reach the next test.
        vx::jobstore::clear();
        ::unsetenv("TZ");
        ::tzset();
    }

    // Runs the tool to its end and returns its status and both outputs. An input that is given but
    // empty is still a file of its own; without one, standard input is /dev/null.
    Result run(const std::vector<std::string>& args, const std::optional<std::string>& input = {}) {
        const std::string in = home.path() + "/stdin";
        if (input) {
            TempHome::writeFile(in, *input);
        }
        const std::string out = home.path() + "/stdout";
        const std::string err = home.path() + "/stderr";
        const pid_t pid = start(args, input ? in : "", out, err);
        int status = 0;
        Result result;
        // Only a normal exit sets the status; after a signal it stays -1.
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        }
        result.out = TempHome::readFile(out);
        result.err = TempHome::readFile(err);
        return result;
    }

    // The name may hold a folder part, as in .history/007-20261222-041503.vxo. The time is set
    // last because writing the file changes it.
    void writeJob(const std::string& name, const std::string& bytes, int secondsLater = 0) {
        const fs::path path = folder / name;
        TempHome::writeFile(path.string(), bytes);
        fs::last_write_time(path, std::chrono::file_clock::from_sys(at(secondsLater)));
    }
    std::string job(const std::string& name) const {
        return TempHome::readFile((folder / name).string());
    }
    // The copies in .history, by name.
    std::vector<std::string> history() const {
        std::vector<std::string> names;
        // With an error code a missing .history gives an empty list and no exception. Names that
        // begin with a dot are included, so an unfinished copy is seen too.
        std::error_code ec;
        for (fs::directory_iterator it(folder / ".history", ec), end; !ec && it != end; ++it) {
            names.push_back(it->path().filename().string());
        }
        // A folder is read in no fixed order, and tests compare two of these lists. This is not
        // the order of age: '-' sorts before '.', so 041503-2.vxo comes ahead of the older
        // 041503.vxo.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Three jobs (one of them in upper case), a sub-folder and two kept
    // versions of job 7.
    void soundFolder() {
        // A file is two bytes longer than its title and content together: 8 + 6 + 2 = 16 here and
        // 10 + 6 + 2 = 18 for job 7, the sizes that list prints.
        writeJob("001.vxo", TempHome::jobBytes("001-LOGO", "PU;PD;"));
        writeJob("007.vxo", TempHome::jobBytes("007-BANNER", "PU0,0;"), 60);
        // The title ends in the single byte C4, which list must print as the UTF-8 pair C3 84,
        // while export must give back the byte as stored.
        writeJob("012.VXO", TempHome::jobBytes("012-SIGN \xC4", "PA;"), 3600);
        fs::create_directories(folder / "ARCHIVE");
        // Both names carry the same second, and the suffix -2 marks the later one. The history
        // command must number them in that order.
        writeJob(".history/007-20261222-041503.vxo", TempHome::jobBytes("007-FIRST", "A"));
        writeJob(".history/007-20261222-041503-2.vxo", TempHome::jobBytes("007-SECOND", "BB"));
    }

    TempHome home;
    fs::path folder;
};

struct Row {
    std::vector<std::string> args;
    int status;
    // Left out where only the status matters, as for --help.
    std::optional<std::string> out; // exact, when given
    std::string err;                // contained in stderr; empty: stderr is empty
};

// Runs all rows on one folder, since none of them may change it; the checks after the loop hold
// them to that. The statuses are 0 for success, 1 for a failure and 2 for wrong usage.
TEST_F(Vxjobs, CommandsGiveTheirOutputAndStatus) {
    soundFolder();
    const std::string jobsFolder = folder.string();
    // A second way into the job folder. Exporting through it must be refused too, so comparing the
    // paths as text would not be enough.
    fs::create_directory_symlink(folder, home.path() + "/jobs-link");
    const Row rows[] = {
        {{"list"},
         0,
         "  1     16 2026-12-22 04:15:03 001-LOGO\n"
         "  7     18 2026-12-22 04:16:03 007-BANNER\n"
         " 12     15 2026-12-22 05:15:03 012-SIGN \xC3\x84\n",
         ""},
        {{"list", "--json"},
         0,
         "[\n"
         "  {\"number\": 1, \"file\": \"001.vxo\", \"title\": \"001-LOGO\", \"size\": 16, "
         "\"modified\": \"2026-12-22T04:15:03+00:00\", \"recallable\": true},\n"
         "  {\"number\": 7, \"file\": \"007.vxo\", \"title\": \"007-BANNER\", \"size\": 18, "
         "\"modified\": \"2026-12-22T04:16:03+00:00\", \"recallable\": true},\n"
         "  {\"number\": 12, \"file\": \"012.VXO\", \"title\": \"012-SIGN \xC3\x84\", \"size\": "
         "15, \"modified\": \"2026-12-22T05:15:03+00:00\", \"recallable\": true}\n"
         "]\n",
         ""},
        {{"history", "7"},
         0,
         "1 007-20261222-041503.vxo 12 007-FIRST\n2 007-20261222-041503-2.vxo 14 007-SECOND\n",
         ""},
        {{"history", "8"}, 0, "", ""},
        {{"check"}, 0, "", ""},
        {{"--folder", "C:\\VESSAROS", "export", "12", "-"},
         0,
         TempHome::jobBytes("012-SIGN \xC4", "PA;"),
         ""},
        {{"--folder=" + jobsFolder, "history", "007"}, 0, std::nullopt, ""},
        {{"--help"}, 0, std::nullopt, ""},
        {{"--version"}, 0, "vxjobs (Vessaro) 3.51\n", ""},
        // Usage.
        {{}, 2, "", "vxjobs: no command given"},
        {{"frobnicate"}, 2, "", "vxjobs: unknown command frobnicate"},
        {{"--bogus", "list"}, 2, "", "vxjobs: unknown option --bogus"},
        {{"history"}, 2, "", "vxjobs: wrong number of arguments for history"},
        {{"list", "extra"}, 2, "", "vxjobs: wrong number of arguments for list"},
        {{"check", "--json"}, 2, "", "vxjobs: --json goes with list and status only"},
        {{"history", "0"}, 2, "", "vxjobs: not a job number (1 to 120): 0"},
        {{"export", "121", "-"}, 2, "", "vxjobs: not a job number (1 to 120): 121"},
        {{"import", "x", "7a"}, 2, "", "vxjobs: not a job number (1 to 120): 7a"},
        {{"list", "--folder"}, 2, "", "vxjobs: --folder needs a folder"},
        // Failures.
        {{"export", "8", "-"},
         1,
         "",
         "vxjobs: " + jobsFolder + "/008.vxo: No such file or directory"},
        {{"export", "7", "/nonexistent/out"}, 1, "", "vxjobs: /nonexistent/out: No such file"},
        // Only a save writes in the job folder.
        {{"export", "12", jobsFolder + "/007.vxo"}, 1, "", "007.vxo: in the job folder"},
        {{"export", "12", home.path() + "/jobs-link/.history/x.vxo"},
         1,
         "",
         "x.vxo: in the job folder"},
        {{"restore", "7", "3"}, 1, "", "vxjobs: job 7 has no version 3 (2 kept)"},
        {{"restore", "7", "007-20200101-000000.vxo"}, 1, "", "vxjobs: job 7 has no kept version"},
        {{"restore", "1", "1"}, 1, "", "vxjobs: job 1 has no version 1 (0 kept)"},
        {{"--folder", "C:\\NOPE", "list"}, 1, "", "C:\\NOPE: " + home.driveC() + "/NOPE: No such"},
        {{"--folder", "D:\\JOBS", "list"}, 1, "", "D:\\JOBS: no such drive"},
        {{"--folder", "/", "list"}, 1, "", "vxjobs: /: not on a drive of the Vessaro home"},
    };
    for (const Row& row : rows) {
        std::string command;
        for (const std::string& a : row.args) {
            // Only for the trace, so a failing row shows the command it ran.
            command += " " + a;
        }
        SCOPED_TRACE("vxjobs" + command);
        const Result result = run(row.args);
        EXPECT_EQ(result.status, row.status);
        if (row.out) {
            EXPECT_EQ(result.out, *row.out);
        }
        if (row.err.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the message begins with the tool's name.
            EXPECT_EQ(result.err.rfind("vxjobs: ", 0), 0u) << result.err;
        }
    }
    // Nothing above changed a job or its history.
    EXPECT_EQ(job("007.vxo"), TempHome::jobBytes("007-BANNER", "PU0,0;"));
    EXPECT_EQ(history().size(), 2u);
}

// Every kind of damage at once, each reported on a line of its own.
TEST_F(Vxjobs, CheckReportsEachProblem) {
    writeJob("001.vxo", TempHome::jobBytes("001-GOOD"));
    // A sound file under the wrong name: the title carries another job's number.
    writeJob("002.vxo", TempHome::jobBytes("003-MOVED"));
    writeJob("003.vxo", TempHome::jobBytes("03"));
    // 7 + 5121 + 2 = 5130 bytes, two more than a job may hold.
    writeJob("004.vxo", TempHome::jobBytes("004-BIG", std::string(5121, 'x'))); // 5130 bytes
    writeJob("005.vxo", "");
    // The first byte announces a title of 9 characters, but only 4 follow.
    writeJob("006.vxo", std::string("\x09") + "006-");
    // The check has to tell a pipe by its type: opening it for reading would wait for a writer
    // that never comes.
    ASSERT_EQ(::mkfifo((folder / "008.vxo").c_str(), 0644), 0);
    fs::create_symlink(folder / "gone", folder / "009.vxo");
    fs::create_directories(folder / "010.vxo");
    // A temporary file without a writer's name is plainly left over. One that names another host
    // may still be in use there, so the report leaves both possibilities open.
    writeJob(".011.vxo.tmp", "half a job");
    writeJob(".012.vxo.1-1@another-host.tmp", "another host's save");
    writeJob(".history/.copy.tmp", "half a copy");
    // DOS names do not differ by case, so these two are one job to the program, and only one of
    // them can be served.
    writeJob("014.VXO", TempHome::jobBytes("014-SHADOWED"));
    writeJob("014.vxo", TempHome::jobBytes("014-SERVED"));
    // Only the first three digits count, so 0013.vxo is job 1, which a recall would look for in
    // 001.vxo.
    writeJob("0013.vxo", TempHome::jobBytes("001-OLD"));
    // Listed as 44, that is 300 - 256. The title is then held against 044 as well, which is why
    // this file gets two lines.
    writeJob("300.vxo", TempHome::jobBytes("300-FAR"));
    // Keeps its number when listed, but lies above 120, the highest job number.
    writeJob("200.vxo", TempHome::jobBytes("200-FAR"));
    writeJob("7.vxo", TempHome::jobBytes("007-SHORT"));
    // Neither this file nor the ARCHIVE folder may give a line: only names that look like a job's
    // are judged.
    writeJob("notes.txt", "not a job");
    fs::create_directories(folder / "ARCHIVE");

    const Result result = run({"check"});
    // Problems found give status 1, but they are the command's result and go to standard output;
    // standard error stays empty.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    // The lines follow the byte order of the names, so those with a leading dot come first. The
    // whole text is compared, so an extra report would fail as well.
    EXPECT_EQ(result.out, ".011.vxo.tmp: left over from an interrupted save\n"
                          ".012.vxo.1-1@another-host.tmp: being written by 1-1@another-host, or "
                          "left over from an interrupted save there\n"
                          ".history/.copy.tmp: left over from an interrupted history copy\n"
                          "0013.vxo: listed as job 1, whose file is 001.vxo\n"
                          "002.vxo: the title \"003-MOVED\" does not begin with 002\n"
                          "003.vxo: the title \"03\" does not begin with 003\n"
                          "004.vxo: 5130 bytes, more than a job holds (5128): listed, but never "
                          "recalled\n"
                          "005.vxo: empty: not listed\n"
                          "006.vxo: the title is cut short: not listed\n"
                          "008.vxo: a named pipe\n"
                          "009.vxo: a link to nothing: No such file or directory\n"
                          "010.vxo: a folder under a job file's name\n"
                          "014.VXO: not listed: job 14 is 014.vxo, the same name but for case\n"
                          "200.vxo: listed as job 200, which no plotter can recall\n"
                          "300.vxo: listed as job 44, whose file is 044.vxo\n"
                          "300.vxo: the title \"300-FAR\" does not begin with 044\n"
                          "7.vxo: not listed: the name does not begin with a three-digit job "
                          "number\n");
}

TEST_F(Vxjobs, CheckReportsAnUnreadableJob) {
    // For root the missing permission has no effect, so there would be nothing to report.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    writeJob("001.vxo", TempHome::jobBytes("001-LOCKED"));
    fs::permissions(folder / "001.vxo", fs::perms::none);
    const Result result = run({"check"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "001.vxo: unreadable: Permission denied\n");
}

// The jobs, numbers and titles of list are those of the program's own list;
// those whose recall does not send them are marked.
TEST_F(Vxjobs, ListsWhatVessaroLists) {
    // The files cover names with too many digits, a number past 255, upper case, two names that
    // differ only by case, a letter among the digits, a leading dot, a folder, and content that is
    // empty, cut short or too large.
    writeJob("001.vxo", TempHome::jobBytes("001-A"));
    writeJob("0012.vxo", TempHome::jobBytes("012-B"));
    writeJob("300.vxo", TempHome::jobBytes("300-C"));
    writeJob("000.vxo", TempHome::jobBytes(""));
    writeJob("005.VXO", TempHome::jobBytes("005-D"));
    writeJob("006.vxo", "");
    writeJob("007.vxo", std::string("\x09") + "007-");
    writeJob("008.vxo", TempHome::jobBytes("008-HUGE", std::string(6000, 'h')));
    writeJob("009.VXO", TempHome::jobBytes("009-SHADOWED"));
    writeJob("009.vxo", TempHome::jobBytes("009-SERVED"));
    writeJob("A12.vxo", TempHome::jobBytes("A12-E"));
    writeJob(".010.vxo", TempHome::jobBytes("010-HIDDEN"));
    fs::create_directories(folder / "020.vxo");

    const Result result = run({"list"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::pair<int, std::string>> listed;
    std::vector<std::string> marks;
    std::size_t line = 0;
    // Cuts the output at each newline and sets the mark of a job that cannot be recalled apart, so
    // the rest of the line can be compared with the program's entry.
    for (std::size_t end; (end = result.out.find('\n', line)) != std::string::npos;
         line = end + 1) {
        std::string text = result.out.substr(line, end - line);
        const std::size_t mark = text.find("  (not recallable: ");
        if (mark != std::string::npos) {
            // Keeps the number column with the reason, so a mark on the wrong job is noticed.
            marks.push_back(text.substr(0, 3) + text.substr(mark));
            text.erase(mark);
        }
        // Number, size and time fill the first 31 characters, so the title starts at 31: 3 + 7 for
        // number and size, 11 for the date, 9 for the time and 1 space.
        listed.emplace_back(std::stoi(text.substr(0, 3)), text.substr(31));
    }

    // rebuild takes no folder and works on the current DOS one, so this change has to come first.
    ASSERT_EQ(_chdir("C:\\VESSAROS"), 0);
    vx::jobstore::rebuild();
    std::vector<std::pair<int, std::string>> expected;
    // Walks the program's list by its memory handles. An entry can be used only while it is
    // locked, so the next handle is read before the unlock.
    for (HGLOBAL h = vx::jobstore::JobList.head; h != 0;) {
        const auto* entry = static_cast<const vx::jobstore::JobEntry*>(GlobalLock(h));
        ASSERT_NE(entry, nullptr);
        // Sub-folders stand in the same list under a number of their own, but the tool lists jobs
        // only.
        if (entry->number != vx::jobstore::FOLDER_NUMBER) {
            // The text is taken by its stored length, so nothing here relies on a zero at its end.
            expected.emplace_back(entry->number, std::string(entry->text, entry->length));
        }
        const HGLOBAL next = entry->next;
        GlobalUnlock(h);
        h = next;
    }
    // Compares the order too, not only which jobs are there.
    EXPECT_EQ(listed, expected);
    // Two lists that were both empty would also be equal; the count rules that out.
    EXPECT_EQ(listed.size(), 7u);
    // 0012.vxo is listed as job 1 and 300.vxo as job 44, yet a recall opens the file named after
    // the number. Job 8 has 8 + 6000 + 2 = 6010 bytes and is over the limit.
    EXPECT_EQ(marks, (std::vector<std::string>{
                         "  1  (not recallable: a recall of job 1 sends 001.vxo)",
                         "  8  (not recallable: 6010 bytes, more than a job holds)",
                         " 44  (not recallable: a recall of job 44 sends 044.vxo)"}));
    const std::string json = run({"list", "--json"}).out;
    // In JSON the mark is only a flag; the size beside it gives the reason here.
    EXPECT_NE(json.find("\"file\": \"008.vxo\", \"title\": \"008-HUGE\", \"size\": 6010, "
                        "\"modified\": \"2026-12-22T04:15:03+00:00\", \"recallable\": false}"),
              std::string::npos)
        << json;
}

struct ImportRow {
    const char* what;
    std::string bytes;
    // Given as text because it is passed on as an argument. When it is empty, the tool chooses the
    // number and prints it.
    std::string number; // empty: the next free one
    int status;
    std::string out;
    std::string stored; // in the job file of the number printed or given
    // The part of the message after the file's name; empty when the import must succeed without a
    // word.
    std::string err;
};

TEST_F(Vxjobs, ImportStoresAsASaveDoes) {
    soundFolder();
    // Kept to find the replaced version in the history later by its content.
    const std::string old7 = job("007.vxo");
    // The rows run in order on one folder. The job's number replaces the first three characters of
    // the title: XYZ-NEW stored as job 2 becomes 002-NEW. The short title 02 A B 00 D becomes 02 0
    // 0 9 D, so the digits run over the zero after it. The largest job has 1 + 5125 + 2 = 5128
    // bytes; one byte more is refused.
    const ImportRow rows[] = {
        {"next free number", TempHome::jobBytes("XYZ-NEW", "PD;"), "", 0, "2\n",
         TempHome::jobBytes("002-NEW", "PD;"), ""},
        {"given number", TempHome::jobBytes("999-NEW", "PD;"), "7", 0, "7\n",
         TempHome::jobBytes("007-NEW", "PD;"), ""},
        // The zero goes in before the digits (intended): a title of two
        // characters ends up holding digits.
        {"short title",
         std::string("\x02"
                     "AB\0D",
                     5),
         "9", 0, "9\n",
         std::string("\x02"
                     "009D",
                     5),
         ""},
        {"largest job", TempHome::jobBytes("T", std::string(5125, 'z')), "10", 0, "10\n",
         std::string("\x01"
                     "010",
                     4) +
             std::string(5124, 'z'),
         ""},
        {"too large", TempHome::jobBytes("T", std::string(5126, 'z')), "11", 1, "", "",
         "more than a job holds (5128 bytes)"},
        {"empty", "", "11", 1, "", "", "empty, not a job file"},
        {"title cut short",
         "\x09"
         "011",
         "11", 1, "", "", "the title is cut short"},
    };
    for (const ImportRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The same file is written anew for each row, so its name says nothing about the number
        // the job should get.
        const std::string file = home.path() + "/import.vxo";
        TempHome::writeFile(file, row.bytes);
        std::vector<std::string> args = {"import", file};
        if (!row.number.empty()) {
            args.push_back(row.number);
        }
        const Result result = run(args);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.out, row.out);
        if (row.err.empty()) {
            EXPECT_EQ(result.err, "");
            // Without a given number, the one the tool printed is used; it has a single digit in
            // this table.
            const std::string number = row.number.empty() ? row.out.substr(0, 1) : row.number;
            char name[16];
            std::snprintf(name, sizeof name, "%03d.vxo", std::stoi(number));
            EXPECT_EQ(job(name), row.stored);
        } else {
            EXPECT_NE(result.err.find("vxjobs: " + file + ": " + row.err), std::string::npos)
                << result.err;
            // The refused rows all aim at job 11, so this one name shows whether anything was
            // stored.
            EXPECT_FALSE(fs::exists(folder / "011.vxo"));
        }
    }
    // The replaced job 7 went to the history first, as the newest copy.
    const Result kept = run({"history", "7"});
    // Two versions were there before, so the replaced job must appear as number 3.
    EXPECT_NE(kept.out.find("\n3 007-"), std::string::npos) << kept.out;
    const std::vector<std::string> names = history();
    // Only the import to job 7 replaced something. The new jobs 2, 9 and 10 had no earlier version
    // to keep.
    ASSERT_EQ(names.size(), 3u);
    bool found = false;
    for (const std::string& name : names) {
        // Looks by content, because the name of the new copy depends on the moment of the run.
        found = found || TempHome::readFile((folder / ".history" / name).string()) == old7;
    }
    EXPECT_TRUE(found);

    // From standard input, and a file that is not there.
    EXPECT_EQ(run({"import", "-", "20"}, TempHome::jobBytes("AAA-IN")).out, "20\n");
    // A job read from standard input gets its number in the title like any other.
    EXPECT_EQ(job("020.vxo"), TempHome::jobBytes("020-IN"));
    const Result missing = run({"import", "/nonexistent/job.vxo"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "vxjobs: /nonexistent/job.vxo: No such file or directory\n");
}

// Root storing into a service's job folder: what it makes there must be the
// owner's, or the service could never replace the job nor take the lock.
TEST_F(Vxjobs, RootStoresAsTheOwnerOfTheJobFolder) {
    // Only root can give files to another user, and only then has the tool an owner to act for.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // Used for the group as well, so both can be checked against one number.
    constexpr uid_t OWNER = 4711; // a user without a name, as in a container
    soundFolder();
    // The owner must be able to pass through each folder from the job folder up to the home, or
    // storing as that user would fail before it reached the folder.
    for (fs::path p = folder; p != fs::path(home.path()).parent_path(); p = p.parent_path()) {
        fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    // Recursive, so .history and the versions in it belong to the owner too.
    ASSERT_EQ(::system(("chown -R 4711:4711 '" + folder.string() + "'").c_str()), 0);
    const std::string file = home.path() + "/import.vxo";
    TempHome::writeFile(file, TempHome::jobBytes("999-NEW", "PD;"));
    ::chmod(file.c_str(), 0600); // root's own: read before the change of user

    // Job 7 exists, so its old version has to be copied into the history; job 9 is new. The two
    // take different ways through a store.
    for (const char* number : {"7", "9"}) {
        SCOPED_TRACE(std::string("job ") + number);
        const Result result = run({"import", file, number});
        EXPECT_EQ(result.status, 0) << result.err;
        // The note goes to standard error although the command succeeds, so the status alone
        // decides here.
        EXPECT_NE(result.err.find("vxjobs: note: run as root: job " + std::string(number) +
                                  " is stored as uid 4711, the owner of "),
                  std::string::npos)
            << result.err;
    }
    const Result restored = run({"restore", "7", "1"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    // Covers the replaced job, the new one, the lock file and the history folder. One of them left
    // to root would be enough to shut the service out.
    for (const fs::path& made :
         {folder / "007.vxo", folder / "009.vxo", folder / ".jobs.lock", folder / ".history"}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_uid, OWNER) << made;
        EXPECT_EQ(st.st_gid, OWNER) << made;
    }
    // Includes the copies that the import and the restore have just made.
    for (const std::string& name : history()) {
        struct stat st {};
        ASSERT_EQ(::stat((folder / ".history" / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, OWNER) << name;
    }
}

TEST_F(Vxjobs, TheNextFreeNumberIsTheLowestNoStoredJobHolds) {
    struct Case {
        std::vector<std::string> names; // "-" after a name: an empty file
        std::string number;
    };
    // The lowest gap is taken, not the number after the highest: with 1, 3 and 4 stored the answer
    // is 2. The empty 002.vxo still holds its number, 0011.vxo holds 1 by its first three digits,
    // and upper case makes no difference. Reusing such a number would overwrite or shadow a file.
    const Case cases[] = {
        {{}, "1\n"},
        {{"002.vxo", "003.vxo"}, "1\n"},
        {{"001.vxo", "003.vxo", "004.vxo"}, "2\n"},
        // Files that are not listed still keep their number.
        {{"001.vxo", "002.vxo-"}, "3\n"},
        {{"0011.vxo"}, "2\n"},
        {{"001.VXO", "002.Vxo"}, "3\n"},
    };
    const std::string file = home.path() + "/import.vxo";
    TempHome::writeFile(file, TempHome::jobBytes("XXX-JOB"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // Each case starts from an empty folder, without the job that the case before it imported.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (std::string name : c.names) {
            // The mark is taken off before the name is used for the file.
            const bool empty = name.back() == '-';
            if (empty) {
                name.pop_back();
            }
            writeJob(name, empty ? "" : TempHome::jobBytes(name.substr(0, 3) + "-OLD"));
        }
        const Result result = run({"import", file});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.number);
    }

    fs::remove_all(folder);
    // Fills each number a plotter can use, so no gap is left.
    for (int n = 1; n <= 120; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.vxo", n);
        writeJob(name, TempHome::jobBytes(std::string(name, 3)));
    }
    const Result full = run({"import", file});
    // The import has to fail here and must not go on to 121 or replace a stored job.
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "vxjobs: no free job number: 1 to 120 are all stored\n");
}

TEST_F(Vxjobs, RestoreKeepsTheCurrentVersionAndPrunesToFive) {
    soundFolder();
    const std::string current = job("007.vxo");
    const std::string first = TempHome::jobBytes("007-FIRST", "A");
    const std::string second = TempHome::jobBytes("007-SECOND", "BB");

    // A version may be named by its file, and the case of the name does not matter: the stored
    // file ends in .vxo.
    Result result = run({"restore", "7", "007-20261222-041503.VXO"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(job("007.vxo"), first);
    result = run({"history", "7"});
    ASSERT_EQ(result.status, 0);
    // The version just replaced is put at the end of the history as number 3, so the restore can
    // itself be undone.
    EXPECT_NE(result.out.find("\n3 007-"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("007-BANNER\n"), std::string::npos) << result.out;

    // By index, the newest last: 2 is the second version.
    ASSERT_EQ(run({"restore", "7", "2"}).status, 0);
    // The history now reads FIRST, SECOND, BANNER, so 2 is SECOND. The first restore left the
    // restored version in the history; otherwise the numbers would have moved.
    EXPECT_EQ(job("007.vxo"), second);

    // Many restores within one second: the five newest stay, and the
    // version each one replaced is among them.
    std::string replaced;
    // The history holds four copies by now and each round adds one, so it reaches five at once and
    // has to be pruned from then on. Index 1 is the oldest copy, the very one that pruning removes
    // next.
    for (int i = 0; i < 8; ++i) {
        // After the loop this holds what the last restore replaced, the copy that must not be
        // pruned.
        replaced = job("007.vxo");
        ASSERT_EQ(run({"restore", "7", "1"}).status, 0);
    }
    EXPECT_EQ(history().size(), 5u);
    bool kept = false;
    for (const std::string& name : history()) {
        // Compared by content; the names made within one second do not tell which copy is which.
        kept = kept || TempHome::readFile((folder / ".history" / name).string()) == replaced;
    }
    EXPECT_TRUE(kept);
    // The rounds mix the three versions, so the test does not say which one is current, only that
    // it is one of them and whole.
    const std::set<std::string> versions = {current, first, second};
    EXPECT_TRUE(versions.contains(job("007.vxo")));
}

TEST_F(Vxjobs, AJobThatCannotBeReplacedIsLeftAsItWas) {
    soundFolder();
    // A folder stands where the job file should go, and a file cannot take a folder's place, so
    // the store fails at its last step.
    fs::create_directories(folder / "009.vxo");
    const std::string file = home.path() + "/import.vxo";
    TempHome::writeFile(file, TempHome::jobBytes("009-NEW"));
    const Result result = run({"import", file, "9"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vxjobs: cannot store job 9 as " + (folder / "009.vxo").string() +
                              ": Is a directory\n");
    EXPECT_TRUE(fs::is_directory(folder / "009.vxo"));
    // The exact output also shows that the failed import left no temporary file behind, since
    // check would report one.
    EXPECT_EQ(run({"check"}).out, "009.vxo: a folder under a job file's name\n");
}

// Stored all the same, as the plotter's save is, but said: the version
// replaced is gone.
TEST_F(Vxjobs, AReplacedVersionTheHistoryCannotTakeIsSaid) {
    soundFolder();
    // The fixture's own history folder has to go first, as the link takes its name.
    fs::remove_all(folder / ".history");
    fs::create_directories(home.path() + "/elsewhere");
    fs::create_directory_symlink(home.path() + "/elsewhere", folder / ".history");
    const std::string file = home.path() + "/import.vxo";
    TempHome::writeFile(file, TempHome::jobBytes("007-NEW"));
    const Result result = run({"import", file, "7"});
    // The new job is in place, so the status is 0 and the loss is told only on standard error.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "vxjobs: job 7 stored, but the version it replaced is not kept: " +
                              (folder / ".history").string() +
                              " is a symbolic link: copies are kept only in a folder of its own\n");
    EXPECT_EQ(job("007.vxo"), TempHome::jobBytes("007-NEW"));
}

// A restore killed at random moments: the job file is always one whole
// version, and so is every copy in the history.
TEST_F(Vxjobs, ARestoreKilledAtAnyMomentLeavesOneWholeVersion) {
    soundFolder();
    // What the job may hold from now on. A restore only moves these three versions about, so any
    // other content is a file that was cut off.
    const std::set<std::string> versions = {job("007.vxo"), TempHome::jobBytes("007-FIRST", "A"),
                                            TempHome::jobBytes("007-SECOND", "BB")};
    // Larger versions make the write take longer than its start.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"restore", "7", "1"}).status, 0);
    // The time of one full run, start of the process included, sets the range for the kills.
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin);

    // A fixed seed gives the same sequence of moments in each run of the test.
    std::mt19937 random(20261222);
    // Goes up to one and a half times the measured run, so kills fall before, during and after the
    // store.
    std::uniform_int_distribution<long> moment(0, whole.count() * 3 / 2);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Uses start and not run, since run would wait until the restore has ended.
        const pid_t pid = start({"restore", "7", "1"}, "", "", "");
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        // Reaped before anything is read, so no restore is still writing while the files are
        // checked.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(versions.contains(job("007.vxo")));
        for (const std::string& name : history()) {
            // A name with a leading dot is a copy still being made, and a kill may leave it half
            // written. It gets its real name only when whole, so the other names must all hold.
            if (name[0] != '.') {
                ASSERT_TRUE(
                    versions.contains(TempHome::readFile((folder / ".history" / name).string())))
                    << name;
            }
        }
    }
    // Whatever a kill left behind, the next whole run clears it.
    ASSERT_EQ(run({"restore", "7", "1"}).status, 0);
    // check reports temporary files left by a save or a history copy, so status 0 shows that the
    // last run cleared them.
    const Result check = run({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_LE(history().size(), 5u);
}

struct RefusedRow {
    const char* what;
    // Puts the row's file in place just before its command runs. It may do nothing when the source
    // exists already.
    std::function<void(const fs::path& folder, const std::string& home)> make;
    std::vector<std::string> args;
    std::string err; // contained in stderr
};

// What restore and import take: regular files within the job limit, and
// never a link out of the job folder. Each refusal comes at once and changes
// nothing.
TEST_F(Vxjobs, RestoreAndImportTakeOnlyRegularFilesWithinAJob) {
    soundFolder();
    // A real job that is not in the folder. Restoring through a link would copy it in.
    const std::string outside = home.path() + "/outside.vxo";
    TempHome::writeFile(outside, TempHome::jobBytes("007-SOMEONE-ELSES"));
    const std::string pipe = home.path() + "/pipe.vxo";
    // Nobody writes to this pipe, so a tool that simply opened it would wait without end.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The names in .history have the form of a kept version, so the tool finds them and must
    // refuse them for what they are. The large one has 8 + 6000 + 2 = 6010 bytes. /dev/zero never
    // ends, so it has to be refused by its type and not read first.
    const RefusedRow rows[] = {
        {"restore of a link in .history",
         [&](const fs::path& f, const std::string&) {
             fs::create_symlink(outside, f / ".history/007-20261222-050000.vxo");
         },
         {"restore", "7", "007-20261222-050000.vxo"},
         "007-20261222-050000.vxo: a symbolic link, not a regular file, not restored"},
        {"restore of a version larger than a job",
         [&](const fs::path& f, const std::string&) {
             TempHome::writeFile((f / ".history/007-20261222-050001.vxo").string(),
                                 TempHome::jobBytes("007-HUGE", std::string(6000, 'h')));
         },
         {"restore", "7", "007-20261222-050001.vxo"},
         "007-20261222-050001.vxo: more than a job holds (5128 bytes), not restored"},
        {"import of a named pipe",
         [](const fs::path&, const std::string&) {},
         {"import", pipe, "7"},
         pipe + ": a named pipe, not a regular file"},
        {"import of a device",
         [](const fs::path&, const std::string&) {},
         {"import", "/dev/zero", "7"},
         "/dev/zero: a device, not a regular file"},
    };
    const std::string before = job("007.vxo");
    for (const RefusedRow& row : rows) {
        SCOPED_TRACE(row.what);
        row.make(folder, home.path());
        // Taken after the row has placed its file, so only a change made by the tool can show.
        const auto historyBefore = history();
        // Started without waiting, because a tool that hangs is one of the failures looked for.
        const pid_t pid = start(row.args, "", "", home.path() + "/stderr");
        ASSERT_GT(pid, 0);
        int status = 0;
        pid_t ended = 0;
        // 500 steps of 10 ms make the 5 s limit. With WNOHANG waitpid gives 0 while the tool still
        // runs.
        for (int i = 0; i < 500 && ended == 0; ++i) {
            ended = ::waitpid(pid, &status, WNOHANG);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The child has been killed and reaped by now, so the remaining rows can still run.
            ADD_FAILURE() << "vxjobs still ran after 5 s";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        const std::string err = TempHome::readFile(home.path() + "/stderr");
        EXPECT_NE(err.find(row.err), std::string::npos) << err;
        EXPECT_EQ(job("007.vxo"), before);
        EXPECT_EQ(history(), historyBefore);
    }
    // The file the link pointed to must not have been written through it.
    EXPECT_EQ(TempHome::readFile(outside), TempHome::jobBytes("007-SOMEONE-ELSES"));
}

// The commands that only read make no home, no drive and no file.
TEST_F(Vxjobs, CommandsThatOnlyReadMakeNothing) {
    // Two homes without a job folder: one does not exist at all, the other has only its windows
    // folder.
    const std::string missing = home.path() + "/no-such-home";
    const std::string bare = TempHome::makeFolder(home.path() + "/bare-home/windows");
    // Cuts the last part off the path, which leaves bare-home itself.
    for (const std::string& other : {missing, bare.substr(0, bare.rfind('/'))}) {
        ::setenv("VESSARO_HOME", other.c_str(), 1);
        std::vector<std::string> before;
        std::error_code ec;
        // With an error code the missing home gives an empty list, so the later comparison also
        // shows that the home was not created.
        for (fs::recursive_directory_iterator it(other, ec), end; !ec && it != end; ++it) {
            before.push_back(it->path().string());
        }
        // Nor do those that would write: they find no job folder either.
        const std::string job = home.path() + "/import.vxo";
        // Lies in the fixture's home and not in the one being watched, so it does not count as a
        // change there.
        TempHome::writeFile(job, TempHome::jobBytes("007-NEW"));
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"list"},
                                                   {"history", "1"},
                                                   {"check"},
                                                   {"import", job, "7"},
                                                   {"export", "7", home.path() + "/exported.vxo"},
                                                   {"restore", "7", "1"}}) {
            SCOPED_TRACE(other + " " + args[0]);
            const Result result = run(args);
            EXPECT_EQ(result.status, 1);
            // The message names the first part that is missing, drive_c, and not the whole path to
            // the job folder.
            EXPECT_EQ(result.err, "vxjobs: job folder C:\\VESSAROS: " + other +
                                      "/drive_c: No such file or directory\n");
            std::vector<std::string> after;
            for (fs::recursive_directory_iterator it(other, ec), end; !ec && it != end; ++it) {
                after.push_back(it->path().string());
            }
            // Checked after each command, so the trace names the one that made something.
            EXPECT_EQ(after, before);
        }
    }
    ::setenv("VESSARO_HOME", home.path().c_str(), 1);
}

struct FolderRow {
    const char* what;
    std::string profile; // tov.ini
    // Placed before the list command.
    std::vector<std::string> options;
    int status;
    std::string title; // of the one job listed
    // Contained in standard error; when empty, nothing may be printed there. A row can succeed and
    // still expect a message.
    std::string err;
};

// The job folder: tov.ini's, its fallback, and --folder as a DOS or a host
// path, through the home's drives.
TEST_F(Vxjobs, FindsTheJobFolderAsVessaroDoes) {
    writeJob("001.vxo", TempHome::jobBytes("001-ON-C"));
    // Returns the host path of the drive, from which the expected messages are built.
    const std::string driveD = home.linkDrive('d', home.path() + "/disk-d");
    // The folders are in mixed case here, while the profile and the options name them in capitals
    // or small letters: a DOS path must be found whatever its case.
    TempHome::writeFile(driveD + "/Jobs/March/001.vxo", TempHome::jobBytes("001-ON-D"));
    // A folder named without a drive is looked for on the drive its first
    // character names: the one beside it on C: is not the program's.
    TempHome::writeFile(driveD + "/DATA/001.vxo", TempHome::jobBytes("001-DATA-ON-D"));
    // Each folder holds job 1 under a title of its own, so the title listed tells which folder was
    // used.
    TempHome::writeFile(home.driveC() + "/DATA/001.vxo", TempHome::jobBytes("001-DATA-ON-C"));
    // A configured folder that cannot be used gives a message and falls back to C:\VESSAROS with
    // status 0. A folder given with --folder has no fallback: when it is wrong, the command fails.
    // A folder configured as DATA is looked for on D:, after its first letter.
    const FolderRow rows[] = {
        {"default", "", {}, 0, "001-ON-C", ""},
        {"configured", "[tovinfo]\nvessaro=D:\\JOBS\\MARCH\n", {}, 0, "001-ON-D", ""},
        {"configured without a folder",
         "[tovinfo]\nvessaro=D:\\APRIL\n",
         {},
         0,
         "001-ON-C",
         "vxjobs: job folder D:\\APRIL: " + driveD +
             "/APRIL: No such file or directory; using "
             "C:\\VESSAROS\n"},
        {"configured without a drive", "[tovinfo]\nvessaro=DATA\n", {}, 0, "001-DATA-ON-D", ""},
        {"configured on no drive",
         "[tovinfo]\nvessaro=E:\\JOBS\n",
         {},
         0,
         "001-ON-C",
         "no such drive"},
        {"DOS path", "", {"--folder", "d:\\jobs\\march"}, 0, "001-ON-D", ""},
        {"host path", "", {"--folder", driveD + "/Jobs/March/"}, 0, "001-ON-D", ""},
        {"host path through a link",
         "",
         {"--folder", home.path() + "/dosdevices/d:/Jobs/March"},
         0,
         "001-ON-D",
         ""},
        {"relative host path", "", {"--folder", "."}, 1, "", "vxjobs: .: not on a drive"},
        {"host file",
         "",
         {"--folder", driveD + "/Jobs/March/001.vxo"},
         1,
         "",
         "vxjobs: " + driveD + "/Jobs/March/001.vxo: Not a directory\n"},
    };
    for (const FolderRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Written for each row, so an empty text also clears what the row before had configured.
        home.writeProfile("tov.ini", row.profile);
        std::vector<std::string> args = row.options;
        args.push_back("list");
        const Result result = run(args);
        EXPECT_EQ(result.status, row.status);
        // The title starts at character 31 and the one line ends the output, so a second job would
        // fail as well. The check for empty output comes first because substr throws when the
        // start lies past the end.
        EXPECT_EQ(result.out.empty() ? "" : result.out.substr(31),
                  row.title.empty() ? "" : row.title + "\n");
        if (row.err.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
        }
    }
    // The default folder missing as well: nothing to fall back on.
    home.writeProfile("tov.ini", "");
    // With the fallback gone too, the message ends after the reason and names no other folder.
    fs::remove_all(folder);
    const Result none = run({"list"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "vxjobs: job folder C:\\VESSAROS: " + home.driveC() +
                            "/VESSAROS: No such file or directory\n");
}

struct ServedRow {
    const char* what;
    bool running;
    bool alive;     // the record's process runs
    bool elsewhere; // it serves another folder than the configured one
    // Expected only when the record says running, its process exists and the folder is another
    // one. Each other row fails exactly one of these conditions.
    bool note;
};

// A program running in the home may serve another folder than tov.ini names
// (its window's folder commands are not written back): the tool still works
// on the configured one, as documented, and says so.
TEST_F(Vxjobs, SaysWhenTheRunningProgramServesAnotherFolder) {
    writeJob("001.vxo", TempHome::jobBytes("001-CONFIGURED"));
    // Holds no job, so listing it by mistake would not show 001-CONFIGURED.
    const std::string other = TempHome::makeFolder(home.path() + "/other");
    const ServedRow rows[] = {
        {"running elsewhere", true, true, true, true},
        {"running here", true, true, false, false},
        {"stopped", false, true, true, false},
        {"its process gone", true, false, true, false},
    };
    for (const ServedRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The folder is written with its links resolved, the form in which the tool must recognise
        // it as the configured one.
        const std::string served = row.elsewhere ? other : platform::resolvedPath(folder.string());
        // The test's own process serves as the living one. The other number lies far above the
        // highest that Linux gives out, so no process can have it.
        const long pid = row.alive ? static_cast<long>(::getpid()) : 0x7ffffff0L;
        // Written by hand with only the keys this case needs: host and process to judge whether
        // the program runs, and the folder it serves.
        TempHome::writeFile(home.path() + "/status.json",
                            "{\"host\": \"" + platform::hostName() +
                                "\", \"pid\": " + std::to_string(pid) +
                                ", \"running\": " + (row.running ? "true" : "false") +
                                ", \"folder_host\": \"" + served + "\"}\n");
        const Result result = run({"list"});
        EXPECT_EQ(result.status, 0);
        // The configured folder is listed in each row, whatever the running program serves.
        EXPECT_NE(result.out.find("001-CONFIGURED"), std::string::npos) << result.out;
        if (row.note) {
            EXPECT_NE(result.err.find("the Vessaro running in this home serves " + other +
                                      " now, not the configured C:\\VESSAROS"),
                      std::string::npos)
                << result.err;
            // The message also gives the option that leads to the folder in use.
            EXPECT_NE(result.err.find("--folder " + other), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.err, "");
        }
    }
}

// Output that does not get there (a full disk) fails the command and says so.
TEST_F(Vxjobs, OutputLostToAFullDiskIsAFailure) {
    writeJob("001.vxo", TempHome::jobBytes("001-LISTED"));
    const std::string err = home.path() + "/stderr";
    // Each write to /dev/full fails for want of space. Output this short may stay in a buffer
    // until the end, so the tool has to notice a failure of the last flush as well.
    const pid_t pid = start({"list"}, "", "/dev/full", err);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Standard error goes to an ordinary file, so the message still gets through.
    EXPECT_EQ(TempHome::readFile(err), "vxjobs: standard output: No space left on device\n");
}

} // namespace
