// "Print Directory" as the user gives it: the running application prints the
// jobs and folders of its job folder on the default printer of win.ini.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/print.h"
#include "app/state.h"
#include "res/ids.h"
#include "support/app_fixture.h"
#include "support/printing.h"
#include "win/gdi.h"
#include "win/user.h"

namespace {

namespace fs = std::filesystem;

// Starts the application on a prepared home folder, chooses IDM_PRINT_DIR from its main window's
// menu and checks what comes out. SetUp writes the plotters, two jobs and a folder; each test adds
// its own win.ini and only then calls start(). One test reads the result back from a PDF file, the
// other sends it to a recording test printer whose hook looks at the cancel dialog while a page
// goes out. Both expect the main window to be enabled again afterwards.
const int isolated = vxtest::isolateFromPrintServers();

// Two offered plotters: the link waits for a choice and stays quiet.
const std::vector<std::string> plotters{"Left=9999,1.0,1.0,1.0,0,0,COM7:",
                                        "Right=9999,1.0,1.0,1.0,0,0,COM8:"};

class PrintCommand : public vxtest::AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        home.writeProfile("tov.ini", vxtest::tovIni(plotters));
        vxtest::TempHome::writeJob(jobFolder() + "/001.vxo", "001 FRONT PANEL");
        vxtest::TempHome::writeJob(jobFolder() + "/002.vxo", "002 REAR PANEL");
        vxtest::TempHome::makeFolder(jobFolder() + "/ARCHIVE");
    }
};

TEST_F(PrintCommand, MenuCommandPrintsTheJobFolderToPdf) {
    // The third field is a DOS path. The test finds the file as PRINTS/JOBS.PDF under the folder
    // that stands for drive C.
    home.writeProfile("win.ini", "[windows]\nDevice=PDF Printer,PDF,C:\\PRINTS\\JOBS.PDF\n");
    vxtest::TempHome::makeFolder(home.driveC() + "/PRINTS");
    ASSERT_TRUE(start());

    platform::test::chooseMenuItem(vx::app::App.mainWindow, vx::res::IDM_PRINT_DIR);
    platform::test::pumpFor(50);

    const std::string pdf = home.driveC() + "/PRINTS/JOBS.PDF";
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(vxtest::pdfTextLines(pdf),
              (std::vector<std::string>{"Vessaro: C:\\VESSAROS", "001 FRONT PANEL",
                                        "002 REAR PANEL", "ARCHIVE   - Directory -"}));
    EXPECT_TRUE(IsWindowEnabled(vx::app::App.mainWindow));
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
}

// What the user sees while the pages go out: the cancel dialog over the
// disabled main window (kept as PNG files when VX_KEEP_PNG names a folder).
TEST_F(PrintCommand, CancelDialogShowsWhilePrinting) {
    home.writeProfile("win.ini", "[windows]\nDevice=Recorder,VXAPPREC,LPT1:\n");
    platform::test::TestPrinterSetup setup;
    // 120 / (10 + 2) gives 10 lines a page, 600 / 5 gives 120 characters a line. Header and blank
    // line take two lines of each page, so 12 jobs, a blank line and the folder, 14 lines, need
    // two pages.
    setup.pageSize = {600, 120};
    setup.metrics.tmHeight = 10;
    setup.metrics.tmExternalLeading = 2;
    setup.metrics.tmAveCharWidth = 5;
    HWND dialog = 0;
    std::string folderText;
    bool mainEnabled = true;
    setup.beforeAbortProc = [&](int page) {
        // The hook runs again for later pages, so only the first call may fill the variables
        // checked at the end.
        if (page != 1) {
            return;
        }
        dialog = vx::app::App.print.cancelDialog;
        char buffer[80] = {};
        GetDlgItemText(dialog, vx::res::IDC_PRINT_FOLDER, buffer, sizeof buffer);
        folderText = buffer;
        mainEnabled = IsWindowEnabled(vx::app::App.mainWindow);
        if (const char* keep = std::getenv("VX_KEEP_PNG")) {
            platform::test::saveWindowImage(dialog, std::string(keep) + "/cancel-dialog.png");
            platform::test::saveWindowImage(vx::app::App.mainWindow,
                                            std::string(keep) + "/main-while-printing.png");
        }
    };
    const auto log = platform::test::installTestPrinter("VXAPPREC", setup);
    for (int i = 3; i <= 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/%03d.vxo", i);
        // Skips the slash and takes three digits: "/003.vxo" becomes "003 PART".
        vxtest::TempHome::writeJob(jobFolder() + name, std::string(name + 1, 3) + " PART");
    }
    ASSERT_TRUE(start());

    platform::test::chooseMenuItem(vx::app::App.mainWindow, vx::res::IDM_PRINT_DIR);
    platform::test::pumpFor(50);
    platform::test::removeTestPrinter("VXAPPREC");

    // Without this check a hook that never ran would go unnoticed below, since IsWindow(0) is
    // false too.
    ASSERT_NE(dialog, 0);
    EXPECT_EQ(folderText, "Directory");
    EXPECT_FALSE(mainEnabled);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(IsWindowEnabled(vx::app::App.mainWindow));
    ASSERT_EQ(log->printouts.size(), 1u);
    EXPECT_EQ(log->printouts[0].state, platform::test::PrintoutState::Delivered);
    EXPECT_EQ(log->printouts[0].pages.size(), 2u);
}

} // namespace
