// vxjobs status: which records it finds (the user's home, the service homes,
// the job folders' instance records), how it judges them (running, stopped,
// stale), and two running programs on one shared folder seen from a third
// home.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/records.h"
#include "link/status_record.h"
#include "support/desktop.h"
#include "support/home.h"
#include "support/paths.h"
#include "support/plotter_process.h"
#include "support/tool_run.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vxtest::TempHome;

namespace {

// A negative age gives a moment still to come: iso(-3000) is 50 minutes ahead of this host's
// clock, which is how a writer with a fast clock is imitated.
std::string iso(std::int64_t secondsAgo) {
    return vx::link::isoTime(static_cast<std::int64_t>(std::time(nullptr)) - secondsAgo);
}

// A process number that no process has now.
long deadPid() {
    // The child ends at once and is reaped before its number is returned. Without the waitpid it
    // would stay a zombie, and a zombie still holds its process number, so the process would not
    // count as gone.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// Builds a full record in which every time has the same age and the state follows the running
// flag. The exchange and the counts are fixed, because the table test looks for them in words: job
// 7 with 2048 bytes becomes "save 7, 2,048 bytes, stored", and 2 refusals with 1 loss become "2
// refused, 1 lost".
json record(const std::string& home, const std::string& host, long pid, bool running,
            std::int64_t updatedAgo) {
    return {
        {"home", home},
        {"host", host},
        {"pid", pid},
        {"plotter", "Cutter"},
        {"port", "COM1:"},
        {"running", running},
        {"updated", iso(updatedAgo)},
        {"state", running ? "Waiting" : "Stopped"},
        {"since", iso(updatedAgo)},
        {"last_exchange",
         {{"kind", "save"},
          {"job", 7},
          {"bytes", 2048},
          {"outcome", "stored"},
          {"time", iso(updatedAgo)}}},
        {"counts",
         {{"saves", 1}, {"recalls", 0}, {"searches", 0}, {"refusals", 2}, {"device_losses", 1}}},
        {"last_error", {{"text", "device lost"}, {"time", iso(updatedAgo)}}}};
}

// Makes the folders above the file first, so a test can write into an instance folder or a service
// home that does not exist yet.
void writeJson(const fs::path& path, const json& value) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends. A
    // caller can then set the file's time without a late write changing it again.
    std::ofstream(path) << value.dump(2);
}

// Gives each test three places to look in: the user's home, a machine root with the service homes,
// and a job folder reached through the home's drive C:. The last two lie beside the home, with
// names made from its path, so tests running at the same time do not meet.
class VxjobsStatus : public ::testing::Test {
  protected:
    void SetUp() override {
        machine = TempHome::makeFolder(home.path() + "-machine");
        fs::create_directories(machine + "/var/lib/vessaro");
        shared = TempHome::makeFolder(home.path() + "-shared/VESSAROS");
        // Drive C: leads to the folder above VESSAROS, so C:\VESSAROS in this home is the shared
        // folder itself.
        home.linkDrive('c', home.path() + "-shared");
        // With a plotter in its profile the home gets a row even when no program has written a
        // record there; the condition is then "no record".
        home.writeProfile("tov.ini", "[plotters]\nCutter=9999,0.0,0.0,0.0,0,0,COM1:\n");
    }
    void TearDown() override {
        // Neither folder lies inside the home, so both are removed here by name.
        fs::remove_all(machine);
        fs::remove_all(home.path() + "-shared");
    }
    // Runs the status command against the fixture's own places. The machine root keeps service
    // homes really installed on the test computer out of the result, and an empty homePath means
    // the fixture's home.
    vxtest::ToolResult status(const std::vector<std::string>& args,
                              const std::string& homePath = "") {
        std::vector<std::string> all{"status"};
        all.insert(all.end(), args.begin(), args.end());
        return vxtest::runTool(vxtest::vxjobsExe(), all,
                               {"VESSARO_HOME=" + (homePath.empty() ? home.path() : homePath),
                                "VESSARO_MACHINE_ROOT=" + machine, "TZ=UTC0"});
    }
    // Uses EXPECT because an ASSERT cannot return from a function that gives a value. Parsing is
    // told not to throw: output that is no JSON gives a discarded value, which the callers'
    // is_array check then catches.
    json rows(const std::string& homePath = "") {
        const vxtest::ToolResult r = status({"--json"}, homePath);
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out, nullptr, false);
    }
    // Only names the path of an instance record in the shared folder; writeJson makes the folder
    // when it is needed.
    fs::path instance(const std::string& name) const {
        return fs::path(shared) / vx::link::INSTANCE_FOLDER_NAME / name;
    }

    TempHome home;
    // Stands in for the root of the file system: the service homes are looked for in
    // var/lib/vessaro below it.
    std::string machine;
    // The host path of the job folder, not of the drive it lies on.
    std::string shared;
};

} // namespace

TEST_F(VxjobsStatus, JudgesEachRecordRunningStoppedOrStale) {
    const std::string self = platform::hostName();
    // Used by a running record and by a stopped one: a clean end is shown as stopped even though
    // its process is gone as well.
    const long gone = deadPid();
    struct Case {
        const char* what;
        std::string host;
        long pid;
        bool running;
        // Negative when the writer's clock is ahead of this host's.
        std::int64_t updatedAgo; // by the writer's clock
        const char* condition;
        std::string shown;       // in the table's row
        std::int64_t writtenAgo; // the file, by the file system's clock
    };
    // On this host the process decides, so a record an hour old still counts as running. For
    // another host the age of the file decides: 60 s is running, 600 s is stale. The slow clock is
    // 15 min behind, so a file written 60 s ago carries a time 900 + 60 = 960 s old; the fast one
    // is 3600 s ahead, so 600 s of silence reads 600 - 3600 = -3000.
    const Case cases[] = {
        {"this host, its process runs, not written for an hour", self, ::getpid(), true, 3600,
         "running", "Waiting", 3600},
        {"this host, its process gone", self, gone, true, 5, "stale",
         "stale: process " + std::to_string(gone) + " is gone", 5},
        {"this host, ended cleanly", self, gone, false, 5, "stopped", "stopped", 5},
        {"another host, heard of a minute ago", "other-pc", 1, true, 60, "running", "Waiting", 60},
        {"another host, silent past the bound", "other-pc", 1, true, 600, "stale",
         "stale: no word for 10 min", 600},
        {"another host, ended cleanly long ago", "other-pc", 1, false, 86400, "stopped", "stopped",
         86400},
        // The writer's clock is not this host's: the share's says when it wrote.
        {"another host whose clock runs 15 min behind, heard of a minute ago", "slow-pc", 1, true,
         960, "running", "Waiting", 60},
        {"another host whose clock runs an hour ahead, silent for 10 min", "fast-pc", 1, true,
         -3000, "stale", "stale: no word for 10 min", 600},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "/homes/h" + std::to_string(n++);
        // The counter has already moved on, so /homes/h0 is written to a file ending in -1.json.
        // The number keeps records of the same host in separate files.
        const fs::path file = instance(c.host + "-" + std::to_string(n) + ".json");
        writeJson(file, record(name, c.host, c.pid, c.running, c.updatedAgo));
        // Must come after the write, which sets the file's time to now.
        fs::last_write_time(file,
                            fs::file_time_type::clock::now() - std::chrono::seconds(c.writtenAgo));
    }
    const json found = rows();
    ASSERT_TRUE(found.is_array());
    const vxtest::ToolResult table = status({});
    // Counts from the start again so that each case meets the home name it was written under.
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "/homes/h" + std::to_string(n++);
        // Rows are matched by home, so this test does not depend on their order.
        const auto row = std::find_if(found.begin(), found.end(),
                                      [&](const json& r) { return r["home"] == name; });
        // The iterator is dereferenced next, so a missing row has to end the test here.
        ASSERT_NE(row, found.end());
        EXPECT_EQ((*row)["condition"], c.condition);
        // Stays false when the table has no line for this home, so a missing line fails just as a
        // wrong text does.
        bool shownInRow = false;
        std::istringstream lines(table.out);
        for (std::string line; std::getline(lines, line);) {
            // The space after the name keeps /homes/h1 from matching a longer name such as
            // /homes/h10.
            if (line.find(name + " ") != std::string::npos) {
                shownInRow = line.find(c.shown) != std::string::npos;
                EXPECT_NE(line.find("save 7, 2,048 bytes, stored"), std::string::npos) << line;
                EXPECT_NE(line.find("2 refused, 1 lost; last: device lost"), std::string::npos)
                    << line;
            }
        }
        EXPECT_TRUE(shownInRow) << table.out;
    }
}

TEST_F(VxjobsStatus, FindsTheUsersHomeTheServiceHomesAndTheJobFolderOnce) {
    const std::string self = platform::hostName();
    json mine = record(home.path(), self, ::getpid(), true, 0);
    // The host path of the job folder served; here it is the folder that the home's own
    // C:\VESSAROS leads to.
    mine["folder_host"] = shared;
    writeJson(home.path() + "/status.json", mine);
    // The same instance in the job folder, written earlier: one row, the newer.
    json older = mine;
    // 30 s older than the home's record and with another state, so the row shows which of the two
    // was taken.
    older["updated"] = iso(30);
    older["state"] = "Resynchronising";
    // Same host and same home as the record in the home itself, so the two must be joined into one
    // row.
    writeJson(instance(vx::link::instanceRecordName(self, home.path())), older);
    writeJson(instance("other-pc-1.json"),
              record("/var/lib/vessaro/cutter9", "other-pc", 1, true, 10));
    const std::string services = machine + "/var/lib/vessaro";
    // cutter1 is known by its record alone and cutter2 by its profile alone. The folder not-a-home
    // has neither and must give no row.
    writeJson(services + "/cutter1/status.json",
              record(services + "/cutter1", self, ::getpid(), true, 0));
    TempHome::writeFile(services + "/cutter2/windows/tov.ini", "[plotters]\n");
    fs::create_directories(services + "/not-a-home");
    // A folder with a record's name and a file with broken JSON must both be passed over without
    // stopping the search.
    fs::create_directories(shared + "/.instances/ignored-folder.json");
    TempHome::writeFile(shared + "/.instances/broken.json", "{\"home\": ");
    // Another host's file may hold anything: keys of the wrong type read as absent.
    TempHome::writeFile(shared + "/.instances/odd.json",
                        "{\"home\": \"/odd\", \"host\": 7, \"running\": \"yes\", \"pid\": \"x\", "
                        "\"updated\": 5, \"since\": [], \"counts\": [1], \"last_exchange\": \"x\", "
                        "\"last_error\": {\"time\": {}}}");

    const json found = rows();
    ASSERT_TRUE(found.is_array());
    std::vector<std::pair<std::string, std::string>> seen;
    for (const json& r : found) {
        seen.emplace_back(r["home"], r["condition"]);
    }
    // The user's home comes first, then the service homes, then the job folder. There odd.json
    // sorts before other-pc-1.json, which puts /odd ahead of cutter9.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {home.path(), "running"},
        {services + "/cutter1", "running"},
        {services + "/cutter2", "no record"},
        {"/odd", "stopped"}, // the folder's records in the order of their names
        {"/var/lib/vessaro/cutter9", "running"},
    };
    // Comparing the whole lists also catches a duplicate row, an extra one and a change of order.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(found[0]["state"], "Waiting") << "the newer of the two records";
    // The page is asked for as well as the table, so both have to cope with the values of the
    // wrong type.
    const vxtest::ToolResult shownAll = status({"--html", home.path() + "/page.html"});
    EXPECT_EQ(shownAll.status, 0) << shownAll.err;
    EXPECT_NE(shownAll.out.find("/odd"), std::string::npos) << shownAll.out;
}

// A service writes its records for itself and its group (0640): a user
// outside the group sees that a plotter is there, not nothing.
TEST_F(VxjobsStatus, ARecordThisUserMayNotReadIsShownAsSuch) {
    // Only root can start the tool as another user. The files also have to belong to the group
    // root, which the expected text names.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: records of one user read by another";
    }
    json mine = record(home.path(), platform::hostName(), ::getpid(), true, 0);
    mine["folder_host"] = shared;
    writeJson(home.path() + "/status.json", mine);
    const std::string services = machine + "/var/lib/vessaro";
    writeJson(services + "/cutter1/status.json",
              record(services + "/cutter1", platform::hostName(), ::getpid(), true, 0));
    TempHome::writeFile(services + "/cutter1/windows/tov.ini", "[plotters]\n");
    writeJson(instance("office-pc-1a2b3c4d.json"),
              record("/var/lib/vessaro/cutter9", "office-pc", 1, true, 10));
    for (const std::string& secret :
         {services + "/cutter1/status.json", instance("office-pc-1a2b3c4d.json").string()}) {
        // Owner and group are root here, so the user nobody falls under "others" and has no right
        // to read.
        fs::permissions(secret, fs::perms(0640));
    }
    for (const std::string& open : {home.path(), machine, shared}) {
        // Each folder on the way up needs these rights too, or nobody could not reach the files at
        // all and the test would meet the wrong refusal. The bits are added, so existing rights
        // remain.
        for (fs::path p = open; p != p.root_path(); p = p.parent_path()) {
            fs::permissions(p, fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::add);
        }
    }
    // setpriv changes the user and then runs the tool. Without --clear-groups the process would
    // keep root's supplementary groups and might still read the 0640 files through them.
    const vxtest::ToolResult r = vxtest::runTool(
        "/usr/bin/setpriv",
        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", vxtest::vxjobsExe(), "status",
         "--json"},
        {"VESSARO_HOME=" + home.path(), "VESSARO_MACHINE_ROOT=" + machine, "TZ=UTC0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json found = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(found.is_array()) << r.out;
    std::vector<std::vector<std::string>> seen;
    for (const json& row : found) {
        // value() gives an empty string for a key the row lacks. An unreadable record has gaps
        // that depend on where it was found, while the condition is expected in each row.
        seen.push_back({row.value("home", ""), row.value("host", ""), row["condition"],
                        row.value("unreadable_because", "")});
    }
    const std::string why = "Permission denied, readable by the group root only";
    // The contents cannot be read, so each row holds only what the place tells: a service home
    // gives its path, and a file in the job folder gives the host, office-pc, from its name.
    const std::vector<std::vector<std::string>> expected = {
        {home.path(), platform::hostName(), "running", ""},
        {services + "/cutter1", "", "unreadable", why},
        {"", "office-pc", "unreadable", why},
    };
    EXPECT_EQ(seen, expected) << r.out;
}

TEST_F(VxjobsStatus, NothingFoundIsSaidAndIsNoFailure) {
    TempHome empty;
    // Without a profile the home names no plotter, so it does not even get a "no record" row.
    fs::remove(empty.path() + "/windows/tov.ini");
    const vxtest::ToolResult r = status({}, empty.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("no plotter found"), std::string::npos) << r.out;
    // A script still gets valid JSON, an empty array, instead of the sentence.
    EXPECT_EQ(status({"--json"}, empty.path()).out, "[]\n");
}

TEST_F(VxjobsStatus, WatchShowsAgainUntilInterruptedAndKeepsThePageCurrent) {
    writeJson(instance("other-pc-1.json"), record("/homes/x", "other-pc", 1, true, 0));
    const std::string out = home.path() + "/watch.out";
    const std::string page = home.path() + "/page.html";
    const pid_t pid = vxtest::startTool(
        vxtest::vxjobsExe(), {"status", "--watch", "--html", page},
        {"VESSARO_HOME=" + home.path(), "VESSARO_MACHINE_ROOT=" + machine}, out, "/dev/null");
    // Reads the output file from its start on each call and counts the lines with the column
    // heading; each table shown adds one.
    const auto countHeadings = [&] {
        std::ifstream in(out);
        int headings = 0;
        for (std::string line; std::getline(in, line);) {
            headings += line.find("PLOTTER") != std::string::npos;
        }
        return headings;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // A second heading proves that the tool showed the table again by itself. The loop looks every
    // 100 ms and gives up after 15 s, so a tool that stops repeating fails the check below and
    // does not hang the test.
    while (countHeadings() < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(countHeadings(), 2);
    // Read before the signal, so this is the page as it stands while the watch goes on.
    const std::string html = TempHome::readFile(page);
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A process ended by the signal itself would make WIFEXITED false, so this holds only when the
    // tool catches SIGTERM and leaves with 0.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The page reloads through this tag, with no script in it.
    EXPECT_NE(html.find("<meta http-equiv=\"refresh\""), std::string::npos);
    EXPECT_NE(html.find("/homes/x"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST_F(VxjobsStatus, ThePageIsEscapedAndTheWrongUsageRefused) {
    // The name holds a tag and also text that looks escaped already. Its ampersand must be escaped
    // again, so &amp; becomes &amp;amp; and a browser shows the name exactly as it is.
    json odd = record("/homes/<b>&amp;", "other-pc", 1, true, 0);
    writeJson(instance("other-pc-1.json"), odd);
    const std::string page = home.path() + "/page.html";
    ASSERT_EQ(status({"--html", page}).status, 0);
    const std::string html = TempHome::readFile(page);
    EXPECT_NE(html.find("/homes/&lt;b&gt;&amp;amp;"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);

    EXPECT_EQ(status({"--html", home.path() + "/no/such/folder/page.html"}).status, 1);
    // A pipe (or a device) of that name is not replaced by the page.
    const std::string fifo = home.path() + "/page.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Opening a pipe for writing waits until someone reads it, and nobody does here, so the
    // refusal has to come before such an open.
    const vxtest::ToolResult onFifo = status({"--html", fifo});
    EXPECT_EQ(onFifo.status, 1);
    EXPECT_NE(onFifo.err.find(fifo + ": a named pipe, not a file"), std::string::npos)
        << onFifo.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    const vxtest::ToolResult wrong =
        vxtest::runTool(vxtest::vxjobsExe(), {"list", "--watch"}, {"VESSARO_HOME=" + home.path()});
    // 2 stands for wrong usage, 1 for a command that failed.
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--watch and --html go with status only"), std::string::npos);
}

// Two programs serve two plotters from one shared job folder; a third home
// on the same folder, where nothing runs, sees both, and sees them go.
TEST_F(VxjobsStatus, TwoProgramsOnASharedFolderSeenFromAThirdHome) {
    TempHome a;
    TempHome b;
    for (TempHome* h : {&a, &b}) {
        // Drive C: of both homes leads to the same host folder, so their programs leave their
        // records in one place.
        h->linkDrive('c', home.path() + "-shared");
        h->writeProfile("tov.ini", "[plotters]\nCutter=9999,0.0,0.0,0.0,0,0,COM1:\n");
    }
    // The link leads nowhere, so B's port cannot be opened. Its program must keep running and
    // report that it waits for the device.
    fs::create_symlink("/nonexistent/ttyUSB9", b.path() + "/dosdevices/com1");
    TempHome::writeFile(a.path() + "/job.vxo", TempHome::jobBytes("000-SIGN", "PU;"));
    // The simulated plotter makes its pty A's COM1: and saves one job through it.
    vxtest::PlotterProcess plotter({"--pty", "--link", a.path() + "/dosdevices/com1", "--parity",
                                    "e", "save", "0", a.path() + "/job.vxo", "--", "wait",
                                    "20000"});
    // The pty must exist before A's program starts and looks for its port.
    ASSERT_FALSE(plotter.ptyPath().empty());
    const auto env = [](const TempHome& h) {
        return std::vector<std::string>{"VESSARO_HOME=" + h.path(), "QT_QPA_PLATFORM=offscreen"};
    };
    vxtest::ProgramRun runA(env(a), {"--service"}, a.path() + "/log");
    vxtest::ProgramRun runB(env(b), {"--service"}, b.path() + "/log");
    ASSERT_TRUE(plotter.waitForOutput("status 0", 20000)) << plotter.output();

    // Gives a null value when no row has this home. The callers test for that, or index it and get
    // a null that equals none of the expected texts.
    const auto rowOf = [](const json& all, const std::string& homePath) {
        for (const json& r : all) {
            if (r["home"] == homePath) {
                return r;
            }
        }
        return json();
    };
    json ra;
    json rb;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each program writes its record in its own time, so the rows are read again until A shows an
    // exchange and B waits for its device, for at most 20 s. The null checks come first because a
    // row may not be there yet.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const json all = rows();
        ra = rowOf(all, a.path());
        rb = rowOf(all, b.path());
    } while ((ra.is_null() || ra["last_exchange"].is_null() || rb.is_null() ||
              rb["state"] != "AwaitingDevice") &&
             std::chrono::steady_clock::now() < until);
    ASSERT_FALSE(ra.is_null());
    ASSERT_FALSE(rb.is_null());
    EXPECT_EQ(ra["condition"], "running");
    EXPECT_EQ(ra["last_exchange"]["kind"], "save");
    EXPECT_EQ(ra["last_exchange"]["outcome"], "stored");
    EXPECT_EQ(ra["counts"]["saves"], 1);
    EXPECT_EQ(rb["condition"], "running");
    EXPECT_EQ(rb["state"], "AwaitingDevice");
    EXPECT_EQ(rb["last_error"]["text"], "COM1: cannot be opened");
    // This home shares the folder and has a plotter in its profile, but the records of A and B
    // must not be taken for its own.
    EXPECT_EQ(rowOf(rows(), home.path())["condition"], "no record") << "nothing runs there";

    // One ends cleanly, the other is killed.
    EXPECT_EQ(runA.stop(), 0);
    ::kill(runB.pid(), SIGKILL);
    // A killed program cannot correct its record, which still says running. It has to be reaped
    // before the rows are read: as a zombie its process number would still be in use, and the
    // record would not be stale.
    runB.wait(5000);
    const json after = rows();
    EXPECT_EQ(rowOf(after, a.path())["condition"], "stopped");
    EXPECT_EQ(rowOf(after, b.path())["condition"], "stale");
}
