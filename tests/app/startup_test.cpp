// Start-up on a real Vessaro home: the default plotter, the message when
// there is none, the second instance, the job folder, the automatic start of
// the link, and shut-down.
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/mainwnd.h"
#include "app/startup.h"
#include "app/state.h"
#include "host/host.h"
#include "jobstore/joblist.h"
#include "link/link.h"
#include "res/resources.h"
#include "support/app_fixture.h"
#include "win/windows.h"

namespace {

using namespace vx::app;
using vxtest::AppFixture;
using vxtest::TempHome;
using vxtest::tovIni;

// The fixture adds nothing of its own; the tests share the program's globals (App, theLink,
// JobList) and what the platform records of boxes, windows, timers and log lines. A profile has to
// be written before start() or WinMain, since it decides the plotter, the folder and whether the
// link starts. A test that starts the program several times closes it and resets the platform
// between rounds.
class StartUp : public AppFixture {};

// One profile and what start-up makes of it. The expected number is -1 for an entry given as 9999
// or -1, and such an entry also gets even parity in its settings where a real number gets none.
struct PlotterCase {
    const char* name;
    std::vector<std::string> plotters;
    std::int16_t number;
    const char* port;
    const char* settings;
    std::vector<std::string> items; // Devices items from 300 on
    // True with exactly one offered plotter. It stands for three things at once: the menu items
    // are checked, the link is Opening and its timer runs.
    bool linkStarts;
};

TEST_F(StartUp, DefaultPlotterIsTheFirstUsableOfferedEntry) {
    // Two entries sit just past a limit. The port of "Long" has 16 characters (COM, twelve digits,
    // colon) where 15 are allowed, and 75535 - 65536 = 9999, so W is handled as if 9999 had been
    // written, in its menu text too.
    const PlotterCase cases[] = {
        {"no device number",
         {"P1=9999,0,0,0,0,0,COM1:"},
         -1,
         "COM1:",
         "COM1:9600,e,8,1",
         {"P1,COM1:,9999"},
         true},
        {"one offered among passed-over ones",
         {"A=1,0,0,0,0,1,COM9:", "B=3,0,0,0,0,0,COM2:", "C=5,0,0,0,0,2,COM3:"},
         3,
         "COM2:",
         "COM2:9600,n,8,1",
         {"B,COM2:,3"},
         true},
        {"unparsable, over-long, portless and comma entries passed over",
         {"Bad=garbage", "Short=3,0,0", "NoPort=3,0,0,0,0,0",
          "Long=3,0,0,0,0,0,COM123456789012:", "Comma,Key=2,0,0,0,0,0,COM4:",
          "CommaPort=2,0,0,0,0,0,CO,M4:", "Good=7,1.5,2,3,4,0,COM8:"},
         7,
         "COM8:",
         "COM8:9600,n,8,1",
         {"Good,COM8:,7"},
         true},
        {"two offered: first is default, nothing starts",
         {"X=2,0,0,0,0,0,COM5:", "Y=9999,0,0,0,0,0,COM6:"},
         2,
         "COM5:",
         "COM5:9600,n,8,1",
         {"X,COM5:,2", "Y,COM6:,9999"},
         false},
        {"a number beyond 16 bits wraps to 9999: no number",
         {"W=75535,0,0,0,0,0,COM1:"},
         -1,
         "COM1:",
         "COM1:9600,e,8,1",
         {"W,COM1:,9999"},
         true},
        {"minus one is no number too",
         {"M=-1,0,0,0,0,0,COM3:"},
         -1,
         "COM3:",
         "COM3:9600,e,8,1",
         {"M,COM3:,-1"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home.writeProfile("tov.ini", tovIni(c.plotters));
        ASSERT_TRUE(start());
        EXPECT_EQ(App.deviceNumber, c.number);
        EXPECT_STREQ(App.portName.data(), c.port);
        EXPECT_STREQ(App.portSettings.data(), c.settings);
        const auto items = deviceItems();
        ASSERT_EQ(items.size(), c.items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Ids run on without gaps for entries passed over: B is the second line of its profile
            // and still gets 300.
            EXPECT_EQ(items[i].id, 300 + i);
            EXPECT_EQ(items[i].text, c.items[i]);
            // With two plotters offered nothing is checked, although the first one already fills
            // App's number, port and settings.
            EXPECT_EQ(items[i].checked, c.linkStarts);
        }
        // Opening, not further: no timer message has been handled yet, and the port is opened on
        // the first one.
        EXPECT_EQ(vx::link::theLink.state,
                  c.linkStarts ? vx::link::LinkState::Opening : vx::link::LinkState::Closed);
        const auto timer = platform::test::timerInterval(App.mainWindow, vx::link::LINK_TIMER);
        if (c.linkStarts) {
            ASSERT_TRUE(timer.has_value());
            EXPECT_EQ(*timer, 2000u);
        } else {
            EXPECT_FALSE(timer.has_value());
        }
        EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
        // The next round starts the program again in this same process, so the window has to be
        // gone and the platform reset before another profile is tried.
        close();
        platform::test::reset();
    }
}

// Four ways to have no plotter: entries whose sixth field is not 0, an empty list, no [plotters]
// section, and entries that cannot be read. They all end in the same message, and the exit code is
// still 0.
TEST_F(StartUp, WithoutAnOfferedDeviceItSaysSoAndEndsBeforeAnyWindow) {
    const std::vector<std::string> profiles = {
        tovIni({"A=1,0,0,0,0,1,COM1:", "B=2,0,0,0,0,3,COM2:"}),
        tovIni({}),
        "[tovinfo]\nvessaro=C:\\VESSAROS\n",
        tovIni({"Bad=x", "Long=3,0,0,0,0,0,COM1234567890123456:"}),
    };
    for (const auto& profile : profiles) {
        SCOPED_TRACE(profile);
        home.writeProfile("tov.ini", profile);
        // The hook must be in place before WinMain, which stays inside the modal box until a
        // button is clicked.
        platform::test::setModalHook([](HWND box) { platform::test::clickButton(box, IDOK); });
        EXPECT_EQ(WinMain(1, 0, "", SW_SHOWNORMAL), 0);
        const auto boxes = platform::test::takeMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "No DZL Devices Installed, Use VIVOVARE");
        EXPECT_EQ(boxes[0].caption, "Vessaro");
        EXPECT_EQ(boxes[0].owner, 0);
        EXPECT_EQ(boxes[0].type, MB_ICONSTOP | MB_SYSTEMMODAL);
        // MB_ICONSTOP 0x10 and MB_SYSTEMMODAL 0x1000 make 0x1010. The literal also pins the values
        // of the constants, which the comparison above would not notice changing.
        EXPECT_EQ(boxes[0].type, 0x1010u);
        EXPECT_TRUE(platform::test::topLevelWindows().empty());
        EXPECT_EQ(platform::test::liveProcInstances(), 0);
    }
    // No tov.ini at all.
    std::remove((home.path() + "/windows/tov.ini").c_str());
    // The hook is not set again for this run; the one from the last round of the loop answers the
    // box.
    EXPECT_EQ(WinMain(1, 0, "", SW_SHOWNORMAL), 0);
    EXPECT_EQ(platform::test::takeMessageBoxes().size(), 1u);
}

TEST_F(StartUp, SecondInstanceEndsAtOnceWithoutReadingTheProfile) {
    // A profile that would stop a first instance with a message.
    home.writeProfile("tov.ini", tovIni({}));
    // No box is expected. The hook is there so that an unexpected one is answered and fails the
    // checks below instead of blocking the test.
    platform::test::setModalHook([](HWND box) { platform::test::clickButton(box, IDOK); });
    // The second argument is the previous instance; any value but 0 makes this a second one.
    EXPECT_EQ(WinMain(1, 1, "-w1 2 3 4", SW_SHOWNORMAL), 0);
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
    EXPECT_TRUE(platform::test::topLevelWindows().empty());
}

// The lines are the whole log of the run in order, so a line too many fails the case as much as a
// missing one.
struct NoPlotterCase {
    std::string profile;            // empty: no tov.ini
    std::vector<std::string> lines; // after "vessaro: ", PATH for the file
};

TEST_F(StartUp, InServiceModeNoOfferedPlotterEndsWith78AndALineThatSaysWhy) {
    // Service mode holds for the whole process and is switched off at the end. The checks in
    // between are EXPECTs, which carry on after a failure, so the switch back is still reached.
    platform::setServiceMode(true);
    // 127 names of 15 letters fill the room the names are read in: the 128th
    // and the one offered after it are never seen.
    std::vector<std::string> spares;
    // A name takes 15 characters and its closing zero, 16 bytes. 127 names fill 2032 of the 2048
    // bytes; a 128th would take the last 16 and leave no room for the zero that ends the list.
    for (int i = 0; i < 128; ++i) {
        char entry[40];
        std::snprintf(entry, sizeof entry, "SpareCutter%04d=1,0,0,0,0,1,COM1:", i);
        spares.push_back(entry);
    }
    spares.push_back("Late=3,0,0,0,0,0,COM2:");
    const NoPlotterCase cases[] = {
        {"", {"error: no plotter offered: PATH: no such file"}},
        {tovIni(spares),
         {"warn: PATH:129: plotter \"SpareCutter0127\": past the 2048 bytes of plotter names read "
          "at start: passed over",
          "warn: PATH:130: plotter \"Late\": past the 2048 bytes of plotter names read at start: "
          "passed over",
          "error: no plotter offered: PATH:1: no entry of [plotters] is usable with 0 as its sixth "
          "field"}},
        {"[tovinfo]\nvessaro=C:\\VESSAROS\n",
         {"error: no plotter offered: PATH: no section [plotters]"}},
        // Notepad's "Unicode": every other byte a zero.
        {std::string("\xFF\xFE[\0p\0l\0o\0t\0t\0e\0r\0s\0]\0", 22),
         {"error: no plotter offered: PATH: saved as UTF-16 (\"Unicode\"), which is not read: "
          "save it as ANSI or UTF-8"}},
        {tovIni({"A=1,0,0,0,0,1,COM1:", "B=2,0,0,0,0,3,COM2:"}),
         {"error: no plotter offered: PATH:1: no entry of [plotters] is usable with 0 as its sixth "
          "field"}},
        {tovIni({"Bad=x", "Long=3,0,0,0,0,0,COM1234567890123456:"}),
         {"warn: PATH:2: plotter \"Bad\": cannot read \"x\" as NUMBER,X,Y,Z,N,0,PORT (a port of 1 "
          "to 15 "
          "characters, no comma): passed over",
          "warn: PATH:3: plotter \"Long\": cannot read \"3,0,0,0,0,0,COM1234567890123456:\" as "
          "NUMBER,X,Y,Z,N,0,PORT (a port of 1 to 15 characters, no comma): passed over",
          "error: no plotter offered: PATH:1: no entry of [plotters] is usable with 0 as its sixth "
          "field"}},
    };
    const std::string path = home.path() + "/windows/tov.ini";
    for (const NoPlotterCase& c : cases) {
        SCOPED_TRACE(c.profile);
        // Removed in every round, so that the case with an empty profile runs without a file
        // whatever came before it.
        std::remove(path.c_str());
        if (!c.profile.empty()) {
            home.writeProfile("tov.ini", c.profile);
        }
        platform::test::LogCapture log;
        EXPECT_EQ(WinMain(1, 0, "", SW_SHOWNORMAL), platform::EXIT_CONFIG);
        // No hook is set in this test: in service mode the reason goes to the log and nobody is
        // asked to click anything.
        EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
        EXPECT_TRUE(platform::test::topLevelWindows().empty());
        std::vector<std::string> want;
        for (std::string line : c.lines) {
            // Puts the real path in for every PATH in the line. The search begins at the front
            // again after each replacement, so it relies on a home path that does not contain
            // those four letters itself.
            for (std::size_t at; (at = line.find("PATH")) != std::string::npos;) {
                line.replace(at, 4, path);
            }
            want.push_back("vessaro: " + line);
        }
        EXPECT_EQ(log.take(), want);
        // WinMain ended before making a window, so there is nothing to close() and the program's
        // own state is reset directly.
        vx::app::reset();
    }
    platform::setServiceMode(false);
}

TEST_F(StartUp, TheStartTheJobFolderProblemsAndTheEndAreOneLineEach) {
    // Drive D: exists here and only the folder on it is missing, so the warning is about the
    // folder.
    home.linkDrive('d', home.path() + "/disk-d");
    home.writeProfile("tov.ini", "[plotters]\nSkip=1,0,0,0,0,4,COM4:\nCutter=3,0,0,0,0,0,COM2:\n"
                                 "[tovinfo]\nvessaro=D:\\MISSING\n");
    const std::string ini = home.path() + "/windows/tov.ini";
    platform::test::LogCapture log;
    ASSERT_TRUE(start());
    // take() also empties the capture, so the later checks see only what was logged since. COM2:
    // is shown with the host's name for it, which counts from 0: ttyS1.
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"vessaro: warn: " + ini +
                                            ":5: job folder D:\\MISSING cannot be entered: "
                                            "C:\\VESSAROS instead",
                                        "vessaro: info: started: home " + home.path() +
                                            ", job folder C:\\VESSAROS (" + jobFolder() +
                                            "), plotter Cutter on COM2: (/dev/ttyS1)"}));
    close();
    EXPECT_EQ(log.take(), std::vector<std::string>{"vessaro: info: shutting down"});
    platform::test::reset();

    // Two offered: none is chosen yet, and service mode says so.
    platform::setServiceMode(true);
    home.writeProfile("tov.ini", tovIni({"A=1,0,0,0,0,0,COM1:", "B=2,0,0,0,0,0,COM2:"}));
    ASSERT_TRUE(start());
    EXPECT_EQ(log.take(), std::vector<std::string>{"vessaro: info: started in service mode: home " +
                                                   home.path() + ", job folder C:\\VESSAROS (" +
                                                   jobFolder() + "), plotter none chosen yet"});
    close();
    platform::setServiceMode(false);
}

struct FolderCase {
    const char* value; // nullptr: no section "tovinfo"
    const char* caption;
    // Counted as _getdrive does, from A = 1: C: is 3 and D: is 4.
    int drive;
};

// Every folder holds a job with a number of its own, so the first row drawn proves which folder
// was really read, independently of the caption. The fallback is C:\VESSAROS for a missing folder,
// an unlinked drive, an invalid drive letter, an empty value and no section at all.
TEST_F(StartUp, JobFolderFromTheProfileWithItsDriveAndFallback) {
    home.linkDrive('d', home.path() + "/disk-d");
    TempHome::makeFolder(home.path() + "/disk-d/JOBS");
    TempHome::makeFolder(home.driveC() + "/JOBS");
    // A folder named without a drive is looked for on the drive its first
    // character names, not on C:.
    TempHome::writeJob(home.path() + "/disk-d/DATA/007.vxo", "007 DATA ON D");
    TempHome::writeJob(home.driveC() + "/DATA/008.vxo", "008 DATA ON C");
    TempHome::writeJob(home.path() + "/disk-d/JOBS/004.vxo", "004 ON D");
    TempHome::writeJob(home.driveC() + "/JOBS/005.vxo", "005 ON C");
    TempHome::writeJob(jobFolder() + "/006.vxo", "006 DEFAULT");
    const FolderCase cases[] = {
        {nullptr, "Vessaro - C:\\VESSAROS", 3},       {"D:\\JOBS", "Vessaro - D:\\JOBS", 4},
        {"d:\\jobs", "Vessaro - D:\\JOBS", 4},        {"C:\\JOBS", "Vessaro - C:\\JOBS", 3},
        {"C:\\MISSING", "Vessaro - C:\\VESSAROS", 3}, {"D:\\MISSING", "Vessaro - C:\\VESSAROS", 3},
        {"Q:\\JOBS", "Vessaro - C:\\VESSAROS", 3},    {"", "Vessaro - C:\\VESSAROS", 3},
        {"1:\\JOBS", "Vessaro - C:\\VESSAROS", 3},    {"DATA", "Vessaro - D:\\DATA", 4},
    };
    const std::map<std::string, std::string> firstRow = {
        {"Vessaro - C:\\VESSAROS", "006 DEFAULT"},
        {"Vessaro - D:\\JOBS", "004 ON D"},
        {"Vessaro - C:\\JOBS", "005 ON C"},
        {"Vessaro - D:\\DATA", "007 DATA ON D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(no section)");
        // Each drive keeps its own current folder from one round to the next, and a name such as
        // DATA depends on it. Both are put back to the root, D: first, so that C: is the current
        // drive at the start.
        _chdir("D:\\");
        _chdrive(3);
        _chdir("C:\\");
        home.writeProfile("tov.ini", tovIni({"P=1,0,0,0,0,0,COM1:"}, c.value ? c.value : ""));
        // An empty second argument makes tovIni leave the section out, which is the nullptr case.
        // A section with an empty value is a different profile and has to be written by hand.
        if (c.value != nullptr && *c.value == '\0') {
            home.writeProfile("tov.ini", "[plotters]\nP=1,0,0,0,0,0,COM1:\n[tovinfo]\nvessaro=\n");
        }
        ASSERT_TRUE(start());
        EXPECT_EQ(caption(), c.caption);
        EXPECT_EQ(_getdrive(), c.drive);
        EXPECT_EQ(std::string("Vessaro - ") + App.currentPath.data(), c.caption);
        const auto rows = shownRows();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], firstRow.at(c.caption));
        close();
        platform::test::reset();
    }
}

TEST_F(StartUp, CloseReleasesEverythingAndQuitsWithZero) {
    TempHome::writeJob(jobFolder() + "/001.vxo", "001 A");
    home.writeProfile("tov.ini", tovIni({"P=1,0,0,0,0,0,COM1:"}));
    // Blocks are compared with this count taken before the start, so that those already alive do
    // not matter.
    const int localsBefore = platform::test::liveLocalBlocks();
    ASSERT_TRUE(start());
    // The two blocks are the title and the folder label checked next; the close has to give both
    // back.
    EXPECT_EQ(platform::test::liveLocalBlocks(), localsBefore + 2);
    EXPECT_STREQ(App.appTitle, "Vessaro");
    EXPECT_STREQ(App.folderLabel, "Directory");
    // The status dialog comes with the opening of the port, and no timer message has been handled
    // yet.
    EXPECT_EQ(vx::link::theLink.statusDialog, -1);
    EXPECT_EQ(vx::jobstore::JobList.lineCount, 1);
    EXPECT_EQ(platform::test::liveProcInstances(), 2);

    const HWND window = App.mainWindow;
    EXPECT_EQ(SendMessage(window, WM_CLOSE, 0, 0), 1);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(vx::link::theLink.state, vx::link::LinkState::Closed);
    EXPECT_FALSE(platform::test::timerInterval(window, vx::link::LINK_TIMER).has_value());
    EXPECT_EQ(vx::jobstore::JobList.lineCount, 0);
    EXPECT_EQ(App.appTitle, nullptr);
    EXPECT_EQ(App.folderLabel, nullptr);
    EXPECT_EQ(platform::test::liveLocalBlocks(), localsBefore);
    // WM_DESTROY posted the quit: the loop ends at once with 0.
    EXPECT_EQ(runMessageLoop(), 0);
    // Closing the window does not free these two procedure instances, the ones counted above. The
    // test frees them and clears the pointers, so that they cannot be freed a second time.
    FreeProcInstance(vx::link::theLink.happenProc);
    FreeProcInstance(App.aboutProc);
    vx::link::theLink.happenProc = nullptr;
    App.aboutProc = nullptr;
    EXPECT_EQ(platform::test::liveProcInstances(), 0);
}

TEST_F(StartUp, ClosingWhileThePlotterSendsAJobClosesThePortAtOnceAndStoresNothing) {
    auto com5 = platform::test::installMemoryComm("COM5:");
    TempHome::writeJob(jobFolder() + "/001.vxo", "001 A");
    home.writeProfile("tov.ini", tovIni({"P=9999,0,0,0,0,0,COM5:"}));
    const int localsBefore = platform::test::liveLocalBlocks();
    ASSERT_TRUE(start());
    // Sends the timer message directly, so the link moves on one step at a time without waiting
    // for the real interval.
    const auto tick = [] { SendMessage(App.mainWindow, WM_TIMER, vx::link::LINK_TIMER, 0); };
    tick(); // the port opens
    ASSERT_EQ(vx::link::theLink.state, vx::link::LinkState::Resynchronising);
    ASSERT_TRUE(com5->isOpen());
    ASSERT_NE(vx::link::theLink.statusDialog, -1);
    // A save of job 7 with 20 bytes announced; only 8 of them have come.
    const BYTE save[] = {1, 7, 0, 20, 0x55};
    com5->feed(save);
    // The link needs several ticks to take the request in; the limit of ten makes a link that is
    // stuck fail the test instead of looping on.
    for (int i = 0; i < 10 && vx::link::theLink.state < vx::link::LinkState::Dispatching; ++i) {
        tick();
    }
    ASSERT_GE(vx::link::theLink.state, vx::link::LinkState::Dispatching);
    EXPECT_EQ(com5->takeWritten(), (std::vector<BYTE>{1, 7, 0, 0, 0})); // the save reply
    // A title length of 5, the title XYZSA and two more bytes. The title is complete, so a file
    // written from this part would look like a job; the check for 007.vxo below shows that none
    // is.
    const BYTE part[] = {5, 'X', 'Y', 'Z', 'S', 'A', 'V', 'E'};
    com5->feed(part);
    tick();
    ASSERT_GE(vx::link::theLink.state, vx::link::LinkState::Dispatching);

    const HWND window = App.mainWindow;
    EXPECT_EQ(SendMessage(window, WM_CLOSE, 0, 0), 1);
    EXPECT_FALSE(com5->isOpen());
    EXPECT_EQ(vx::link::theLink.state, vx::link::LinkState::Closed);
    EXPECT_EQ(vx::link::theLink.statusDialog, -1);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(vx::jobstore::JobList.lineCount, 0);
    EXPECT_EQ(App.appTitle, nullptr);
    EXPECT_EQ(platform::test::liveLocalBlocks(), localsBefore);
    EXPECT_FALSE(std::filesystem::exists(jobFolder() + "/007.vxo"));
    EXPECT_EQ(runMessageLoop(), 0);
}

TEST_F(StartUp, AfterTheSessionMayEndNothingIsUsedOrReleasedAgain) {
    TempHome::writeJob(jobFolder() + "/001.vxo", "001 A");
    TempHome::makeFolder(jobFolder() + "/ARCHIVE");
    home.writeProfile("tov.ini", tovIni({"P=1,0,0,0,0,0,COM1:"}));
    const int localsBefore = platform::test::liveLocalBlocks();
    ASSERT_TRUE(start());
    // The answer 1 lets the session end, and everything is released at this point already, while
    // the window lives on. All that follows has to cope with that state.
    EXPECT_EQ(SendMessage(App.mainWindow, WM_QUERYENDSESSION, 0, 0), 1);
    EXPECT_TRUE(IsWindow(App.mainWindow)); // not destroyed
    EXPECT_EQ(vx::link::theLink.state, vx::link::LinkState::Closed);
    EXPECT_EQ(platform::test::liveLocalBlocks(), localsBefore);
    // Windows carries on after all: activation, painting, another query and
    // the close touch neither the released strings nor the list.
    SendMessage(App.mainWindow, WM_ACTIVATEAPP, 1, 0);
    EXPECT_EQ(vx::jobstore::JobList.lineCount, 0);
    EXPECT_TRUE(shownRows().empty());
    EXPECT_EQ(SendMessage(App.mainWindow, WM_QUERYENDSESSION, 0, 0), 1);
    // Unchanged, so the second query released nothing: freeing the strings again would be seen
    // here.
    EXPECT_EQ(platform::test::liveLocalBlocks(), localsBefore);
    // Nor do the commands: no printout, no new link, no folder dialog.
    home.writeProfile("win.ini", "[windows]\nDevice=PDF Printer,PDF,C:\\OUT.PDF\n");
    int dialogs = 0;
    // Counts the dialogs and answers them, so that a command that still opens one fails the check
    // on the count rather than hanging.
    platform::test::setModalHook([&](HWND box) {
        ++dialogs;
        platform::test::clickButton(box, IDOK);
    });
    for (const UINT id : {103u, 300u, 100u, 101u}) {
        platform::test::chooseMenuItem(App.mainWindow, id);
        // Gives posted messages time to be handled, or the checks below could pass before the
        // command had run.
        platform::test::pumpFor(10);
    }
    platform::test::pressKey(App.mainWindow, VK_F2);
    platform::test::pumpFor(10);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(vx::link::theLink.state, vx::link::LinkState::Closed);
    EXPECT_FALSE(platform::test::timerInterval(App.mainWindow, vx::link::LINK_TIMER).has_value());
    EXPECT_FALSE(std::filesystem::exists(home.driveC() + "/OUT.PDF"));
    EXPECT_EQ(vx::jobstore::JobList.lineCount, 0);
    const HWND window = App.mainWindow;
    EXPECT_EQ(SendMessage(window, WM_CLOSE, 0, 0), 1);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(platform::test::liveLocalBlocks(), localsBefore);
    EXPECT_EQ(runMessageLoop(), 0);
}

TEST_F(StartUp, WithoutTheWindowClassItEndsWithZeroAndNoWindow) {
    home.writeProfile("tov.ini", tovIni({"P=1,0,0,0,0,0,COM1:"}));
    RegisterResources(1, vx::res::programResources());
    // The class name is taken already: RegisterClass fails.
    WNDCLASS taken;
    taken.lpfnWndProc = DefWindowProc;
    taken.hInstance = 1;
    taken.lpszClassName = "Vessaro";
    // An ASSERT, because without this class in place the program's own registration would succeed
    // and the rest would test something else.
    ASSERT_TRUE(RegisterClass(&taken));
    platform::test::LogCapture log;
    // Unlike a missing plotter in service mode, this failure keeps the exit code 0; the log line
    // is its only sign.
    EXPECT_EQ(WinMain(1, 0, "", SW_SHOWNORMAL), 0);
    EXPECT_EQ(log.take(), std::vector<std::string>{
                              "vessaro: error: the window class cannot be registered: ending"});
    EXPECT_TRUE(platform::test::topLevelWindows().empty());
    EXPECT_EQ(platform::test::liveProcInstances(), 0);
}

} // namespace
