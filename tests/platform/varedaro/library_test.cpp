// The folder dialogs of the maker's library, driven through their widgets,
// and the Change and Create Directory commands built on them.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "app/commands.h"
#include "app/startup.h"
#include "app/state.h"
#include "link/link.h"
#include "res/ids.h"
#include "support/app_fixture.h"
#include "testing/varedaro.h"
#include "win/varedaro.h"
#include "win/windows.h"

namespace {

namespace fs = std::filesystem;
namespace vt = varedaro::test;
using namespace vx::app;
using vxtest::TempHome;

// The tests open the dialogs in two ways: through the menu commands, which also act on the result,
// or through the library's entries 8 and 9, which show what the dialogs themselves return. In
// both, the modal hook plays the user while the dialog is open, and the checks follow once it has
// closed. The tree has a job and a folder on C and a second drive D, so that going down, up and
// across can all be tried.
class FolderDialogs : public vxtest::AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        TempHome::writeJob(jobFolder() + "/001.vxo", "001 TOP");
        TempHome::makeFolder(jobFolder() + "/ARCHIVE");
        TempHome::writeJob(jobFolder() + "/ARCHIVE/007.vxo", "007 OLD");
        TempHome::makeFolder(jobFolder() + "/ARCHIVE/DEEP");
        diskD = home.linkDrive('d', home.path() + "/disk-d");
        TempHome::makeFolder(diskD + "/JOBS");
        TempHome::writeJob(diskD + "/JOBS/002.vxo", "002 ON D");
        home.writeProfile("tov.ini",
                          vxtest::tovIni({"A=1,0,0,0,0,0,COM5:", "B=2,0,0,0,0,0,COM6:"}));
        // The folders, jobs and profile are all in place before the program starts on them.
        ASSERT_TRUE(start());
        resizeRows(20, 60);
    }
    // Runs a command with the hook acting on the dialog it opens; message
    // boxes the dialog shows are answered with OK and recorded.
    void command(UINT id, std::function<void()> act) {
        platform::test::setModalHook([this, act](HWND dialog) {
            // The steps in act may open a message box, which brings the hook back for another
            // window; that one is clicked away below. The flag keeps act from starting again
            // inside itself.
            if (dialog == vt::openDialog() && !acting) {
                acting = true;
                act();
                acting = false;
            } else {
                platform::test::clickButton(dialog, IDOK);
            }
        });
        handleCommand(App.mainWindow, id);
        // Taken away again, so that a later box does not run these steps.
        platform::test::setModalHook({});
    }
    bool acting = false;
    std::string diskD;
};

TEST_F(FolderDialogs, ChooserCancelledChangesNothing) {
    const auto rowsBefore = shownRows();
    command(vx::res::IDM_CHANGE_DIR, [] {
        EXPECT_EQ(vt::shownFolder(), "C:\\VESSAROS");
        // Entering a folder only moves the dialog's own view. The caption, the rows and the
        // current folder checked below must not follow it.
        EXPECT_TRUE(vt::openEntry("ARCHIVE"));
        EXPECT_EQ(vt::shownFolder(), "C:\\VESSAROS\\ARCHIVE");
        vt::pressCancel();
    });
    EXPECT_EQ(caption(), "Vessaro - C:\\VESSAROS");
    EXPECT_EQ(shownRows(), rowsBefore);
    char cwd[128];
    EXPECT_STREQ(_getcwd(cwd, sizeof cwd), "C:\\VESSAROS");
    EXPECT_EQ(vt::openDialog(), 0);
}

TEST_F(FolderDialogs, ChooserConfirmedMakesTheFolderCurrentAndShowsIt) {
    struct Case {
        const char* name;
        // What the user does in the dialog before pressing OK.
        std::function<void()> walk;
        const char* caption;
        // Jobs come first, then a blank row, then the folders with their names filled up to 9
        // characters. D:\JOBS has no folders, so the blank row is missing too.
        std::vector<std::string> rows;
        // Drives count from 1 for A, so C is 3 and D is 4.
        int drive;
    };
    const Case cases[] = {
        {"sub-folder",
         [] { vt::openEntry("ARCHIVE"); },
         "Vessaro - C:\\VESSAROS\\ARCHIVE",
         {"007 OLD", " ", "DEEP      - Directory -"},
         3},
        {"up to the root",
         [] { vt::openEntry(".."); },
         "Vessaro - C:\\",
         {" ", "VESSAROS  - Directory -"},
         3},
        {"another drive",
         [] {
             EXPECT_TRUE(vt::chooseDrive('d'));
             EXPECT_EQ(vt::shownFolder(), "D:\\");
             vt::openEntry("JOBS");
         },
         "Vessaro - D:\\JOBS",
         {"002 ON D"},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left another drive and folder current. Drive, folder and caption are put
        // back by hand, as these direct calls do not go through the command that would update the
        // caption.
        _chdrive(3);
        ASSERT_EQ(_chdir("C:\\VESSAROS"), 0);
        setCaption(App.mainWindow);
        command(vx::res::IDM_CHANGE_DIR, [&] {
            c.walk();
            vt::pressOk();
        });
        EXPECT_EQ(caption(), c.caption);
        EXPECT_EQ(shownRows(), c.rows);
        EXPECT_EQ(_getdrive(), c.drive);
        // The path the program keeps must agree with the caption, not just the caption with the
        // case.
        EXPECT_EQ(std::string("Vessaro - ") + App.currentPath.data(), c.caption);
    }
}

TEST_F(FolderDialogs, ChooserOffersTheExistingDrivesAndListsFoldersOnly) {
    TempHome::writeFile(jobFolder() + "/README.TXT", "x");
    TempHome::makeFolder(jobFolder() + "/ODD\\NAME"); // a host name no DOS path reaches
    command(vx::res::IDM_CHANGE_DIR, [] {
        // Only the drives that the fixture linked are offered.
        EXPECT_EQ(vt::drives(), (std::vector<std::string>{"C:", "D:"}));
        // The text file, the job and the folder with the backslash in its name are all left out.
        EXPECT_EQ(vt::folderEntries(), (std::vector<std::string>{"..", "ARCHIVE"}));
        EXPECT_FALSE(vt::chooseDrive('q'));
        EXPECT_FALSE(vt::openEntry("README.TXT"));
        EXPECT_FALSE(vt::typeName("X")); // no name field in the chooser
        vt::openEntry("..");
        EXPECT_EQ(vt::folderEntries(), std::vector<std::string>{"VESSAROS"}); // no ".." at a root
        vt::pressCancel();
    });
}

TEST_F(FolderDialogs, ChooserFillsTheCallersBuffersWithinTheirSizes) {
    // The path is built twice in step, once for the host and once for DOS. Five parts of 30
    // characters with their separators bring the DOS form from 11 to 166 characters, well beyond
    // the 128 bytes of the buffer.
    std::string deep = jobFolder();
    std::string dos = "C:\\VESSAROS";
    const std::string part = "AVERYLONGFOLDERNAME-0123456789";
    for (int i = 0; i < 5; ++i) {
        deep += "/" + part;
        dos += "\\" + part;
    }
    TempHome::makeFolder(deep);
    ASSERT_EQ(_chdir(dos.c_str()), 0);
    // The library hands out its functions by number, so the address must be cast to the right type
    // before it is called.
    auto choose = reinterpret_cast<VaredaroChooseFolder>(VaredaroProcAddress(8));
    ASSERT_NE(choose, nullptr);
    // The 8 bytes beyond each buffer's size are guards: they keep their filler unless the dialog
    // writes too far.
    char name[16 + 8];
    char path[128 + 8];
    std::memset(name, 'Z', sizeof name);
    std::memset(path, 'Z', sizeof path);
    platform::test::setModalHook([](HWND) { vt::pressOk(); });
    EXPECT_NE(choose(App.mainWindow, 0xC010, name, path), 0);
    // A 16-byte buffer holds 15 characters and the terminator, so the name ends up as
    // AVERYLONGFOLDER.
    EXPECT_EQ(std::string(name), part.substr(0, 15));
    EXPECT_EQ(std::string(path), dos.substr(0, 127));
    for (int i = 16; i < 24; ++i) {
        EXPECT_EQ(name[i], 'Z');
    }
    for (int i = 128; i < 136; ++i) {
        EXPECT_EQ(path[i], 'Z');
    }
    // Cancel: 0, and the buffers are left alone.
    std::memset(name, 'Y', sizeof name);
    platform::test::setModalHook([](HWND) { vt::pressCancel(); });
    // The Y put into the name before this call shows that Cancel wrote nothing, not even an empty
    // text.
    EXPECT_EQ(choose(App.mainWindow, 0xC010, name, path), 0);
    EXPECT_EQ(name[0], 'Y');
}

TEST_F(FolderDialogs, ChooserOptionBitsLimitWhatItOffers) {
    auto choose = reinterpret_cast<VaredaroChooseFolder>(VaredaroProcAddress(8));
    char name[16];
    char path[128];
    // Neither drives nor going up, and nothing is entered.
    platform::test::setModalHook([](HWND) {
        EXPECT_FALSE(vt::chooseDrive('d'));
        // The way up is missing in the folder where the dialog starts, but inside ARCHIVE it is
        // offered, as it leads back to the start.
        EXPECT_EQ(vt::folderEntries(), std::vector<std::string>{"ARCHIVE"});
        vt::openEntry("ARCHIVE");
        EXPECT_EQ(vt::folderEntries(), (std::vector<std::string>{"..", "DEEP"}));
        vt::pressOk();
    });
    EXPECT_NE(choose(App.mainWindow, 0, name, path), 0);
    EXPECT_STREQ(path, "C:\\VESSAROS\\ARCHIVE");
    EXPECT_STREQ(name, "ARCHIVE");
    char cwd[128];
    // The dialog only reports the choice; making it current is left to the caller, which is why
    // the command tests above see the folder change and this one does not.
    EXPECT_STREQ(_getcwd(cwd, sizeof cwd), "C:\\VESSAROS");
}

TEST_F(FolderDialogs, CreatorConfirmedAddsTheFolderToTheListAndKeepsTheCaption) {
    command(vx::res::IDM_CREATE_DIR, [] {
        EXPECT_TRUE(vt::typeName("NEWDIR"));
        vt::pressOk();
    });
    EXPECT_TRUE(fs::is_directory(jobFolder() + "/NEWDIR"));
    // The new folder is listed but not entered, so the caption stays.
    EXPECT_EQ(caption(), "Vessaro - C:\\VESSAROS");
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"001 TOP", " ", "ARCHIVE   - Directory -",
                                                     "NEWDIR    - Directory -"}));
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
}

TEST_F(FolderDialogs, CreatorCancelledMakesNothing) {
    const auto rowsBefore = shownRows();
    command(vx::res::IDM_CREATE_DIR, [] {
        vt::typeName("NOTMADE");
        vt::pressCancel();
    });
    EXPECT_FALSE(fs::exists(jobFolder() + "/NOTMADE"));
    EXPECT_EQ(shownRows(), rowsBefore);
}

TEST_F(FolderDialogs, CreatorFillsItsBuffersAndCutsALongName) {
    // The creating dialog has number 9, next to the chooser's 8, and takes no option bits.
    auto create = reinterpret_cast<VaredaroCreateFolder>(VaredaroProcAddress(9));
    ASSERT_NE(create, nullptr);
    char name[16 + 4];
    char path[128];
    std::memset(name, 'Z', sizeof name);
    platform::test::setModalHook([](HWND) {
        vt::typeName("A-RATHER-LONG-FOLDER-NAME");
        vt::pressOk();
    });
    EXPECT_NE(create(App.mainWindow, name, path), 0);
    EXPECT_TRUE(fs::is_directory(jobFolder() + "/A-RATHER-LONG-FOLDER-NAME"));
    // Only the name handed back is cut to 15 characters. The folder on disk and the path keep all
    // 25.
    EXPECT_STREQ(name, "A-RATHER-LONG-F");
    EXPECT_EQ(name[16], 'Z');
    EXPECT_STREQ(path, "C:\\VESSAROS\\A-RATHER-LONG-FOLDER-NAME");
}

TEST_F(FolderDialogs, CreatorRefusesWhatItCannotMakeAndStaysOpen) {
    // A plain file takes up a name just as a folder does.
    TempHome::writeFile(jobFolder() + "/NOTES.TXT", "x");
    // There are three answers: the name is taken, whatever its case; it is empty, hidden or leads
    // out of the shown folder; or it holds a wildcard.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"ARCHIVE", "Directory already exist"},
        {"archive", "Directory already exist"},
        {"NOTES.TXT", "Directory already exist"},
        {"", "Cannot create directory"},
        {".", "Cannot create directory"},
        {"..", "Cannot create directory"},
        {".hidden", "Cannot create directory"},
        {"A\\B", "Cannot create directory"},
        {"A/B", "Cannot create directory"},
        {"..\\UP", "Cannot create directory"},
        {"\\ROOTED", "Cannot create directory"},
        {"D:ELSEWHERE", "Cannot create directory"},
        {"A*", "Multiple destinations not allowed"},
        {"?", "Multiple destinations not allowed"},
    };
    const auto before = shownRows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool stillOpen = false;
        command(vx::res::IDM_CREATE_DIR, [&] {
            vt::typeName(c.name);
            vt::pressOk();
            // Read before Cancel closes the dialog. The message box from OK has already been
            // answered by the hook at this point.
            stillOpen = vt::openDialog() != 0;
            vt::pressCancel();
        });
        EXPECT_TRUE(stillOpen);
        const auto boxes = platform::test::takeMessageBoxes();
        // One box for the refused OK and none for the Cancel after it.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.message);
        EXPECT_EQ(shownRows(), before);
    }
    // A name that was followed instead of refused would have made its folder outside the shown
    // one: ..\UP from C:\VESSAROS would land in the root of C.
    EXPECT_FALSE(fs::exists(home.driveC() + "/UP"));
    EXPECT_FALSE(fs::exists(home.driveC() + "/ROOTED"));
    EXPECT_FALSE(fs::exists(diskD + "/ELSEWHERE"));
    // Neither A\B nor A/B may leave its first part behind.
    EXPECT_FALSE(fs::exists(jobFolder() + "/A"));
}

TEST_F(FolderDialogs, CreatorOnAReadOnlyDiskSaysItCannotCreate) {
    const std::string mountPoint = home.path() + "/disk-e";
    TempHome::makeFolder(mountPoint);
    // Mounting needs rights that a test run often lacks, so the test is skipped and not failed
    // without them.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0) {
        GTEST_SKIP() << "no read-only mount possible here";
    }
    home.linkDrive('e', mountPoint);
    // E is drive 5. The drive and its folder are both set, so that the dialog opens on the
    // read-only disk.
    ASSERT_EQ(_chdrive(5), 0);
    ASSERT_EQ(_chdir("E:\\"), 0);
    command(vx::res::IDM_CREATE_DIR, [] {
        vt::typeName("NEWDIR");
        vt::pressOk();
        // The refusal leaves the dialog open, so it takes a Cancel to let the command return.
        vt::pressCancel();
    });
    const auto boxes = platform::test::takeMessageBoxes();
    ::umount(mountPoint.c_str());
    // Checked only after the unmount, because a failing assertion leaves the test at once.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot create directory");
    _chdrive(3);
}

TEST_F(FolderDialogs, TheLinkTimerKeepsRunningWhileADialogIsOpen) {
    // A port in memory stands in for COM5, so the test can see when it is opened without any
    // device.
    auto com5 = platform::test::installMemoryComm("COM5:");
    std::snprintf(App.portName.data(), App.portName.size(), "COM5:");
    App.deviceNumber = -1;
    makePortSettings();
    for (const UINT id : {vx::res::IDM_CHANGE_DIR, vx::res::IDM_CREATE_DIR}) {
        // This only asks for the port. The opening is left to the timer set next, which needs
        // messages to be dispatched while the dialog is up.
        vx::link::requestOpen(chosenPort());
        SetTimer(App.mainWindow, vx::link::LINK_TIMER, 20, nullptr);
        bool opened = false;
        command(id, [&] {
            // Pumps from inside the dialog until the port opens, for 3000 at most; with a timer of
            // 20 that leaves room for many ticks.
            opened = platform::test::pumpUntil([&] { return com5->isOpen(); }, 3000);
            vt::pressCancel();
        });
        EXPECT_TRUE(opened) << id;
        // The second dialog has to see the port opened anew, not find it open from the first.
        vx::link::requestClose();
    }
}

} // namespace
