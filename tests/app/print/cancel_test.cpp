// Cancel as a user presses it: the built program on a display of its own,
// printing a long job list on the PDF printer or on a queue of a private
// CUPS server, the Cancel button clicked once the first page has been
// rendered. Neither the file nor a job may appear.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/cups.h"
#include "support/desktop.h"
#include "support/home.h"
#include "support/printing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

vxtest::CupsEnvironment* const environment = vxtest::addCupsEnvironment();

struct Destination {
    const char* name;
    const char* device; // win.ini's Device
    bool cups;
};

// The spool files (named .vessaro-print-*) in a folder and their sizes.
std::uintmax_t spooledBytes(const std::string& folder, int* files = nullptr) {
    std::uintmax_t bytes = 0;
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().rfind(".vessaro-print-", 0) == 0) {
            ++count;
            bytes += entry.file_size(ignored);
        }
    }
    if (files != nullptr) {
        *files = count;
    }
    return bytes;
}

class CancelOnTheDesktop : public ::testing::TestWithParam<Destination> {};

TEST_P(CancelOnTheDesktop, NothingIsPrinted) {
    const Destination& to = GetParam();
    if (!vxtest::XDisplay::installed()) {
        GTEST_SKIP() << "needs Xvfb, xdotool and xwininfo (tools/dev.sh installs them)";
    }
    if (to.cups) {
        if (!vxtest::PrivateCups::installed()) {
            GTEST_SKIP() << "cupsd is not installed (Debian package cups)";
        }
        ASSERT_TRUE(environment->queueAdded) << environment->cups->errorLog();
    }
    vxtest::TempHome home;
    // Two plotters: the link is not opened by itself.
    home.writeProfile("tov.ini", "[plotters]\nFirst=3,0,0,0,0,0,COM5:\nSecond=4,0,0,0,0,0,COM6:\n");
    home.writeProfile("win.ini", std::string("[windows]\nDevice=") + to.device + "\n");
    const std::string jobs = vxtest::TempHome::makeFolder(home.driveC() + "/VESSAROS");
    const std::string prints = vxtest::TempHome::makeFolder(home.driveC() + "/PRINTS");
    const std::string spool = vxtest::TempHome::makeFolder(home.path() + "/spool");
    // Folder lines of 255 characters, four printed lines each: some 500 pages.
    for (int i = 0; i < 8000; ++i) {
        fs::create_directory(jobs + "/" + std::to_string(10000 + i) + std::string(230, 'F'));
    }
    const std::string pdf = prints + "/JOBS.PDF";
    const std::string spoolFolder = to.cups ? spool : prints;

    vxtest::XDisplay display;
    ASSERT_TRUE(display.running());
    const std::string log = home.path() + "/vessaro.log";
    vxtest::ProgramRun app({"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "TMPDIR=" + spool},
                           {}, log);
    ASSERT_FALSE(display.waitForWindow("Vessaro - C:.VESSAROS", 30000).empty())
        << vxtest::TempHome::readFile(log);

    // Directory, then Print Directory, from the keyboard.
    display.run("xdotool key alt+d");
    display.run("xdotool key p");
    const std::string dialog = display.waitForWindow("Vessaro", 30000);
    ASSERT_FALSE(dialog.empty()) << vxtest::TempHome::readFile(log);
    // Once the first page has been rendered into the spool file, the
    // program is held while the click is made, so that it finds the click
    // waiting at its next look at the queue, wherever it is then.
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (spooledBytes(spoolFolder) == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    app.pause();
    ASSERT_GT(spooledBytes(spoolFolder), 0u) << "no page rendered";
    ASSERT_EQ(display.run("xdotool search --onlyvisible --name '^Vessaro$'").empty(), false)
        << "the printout ended before Cancel could be clicked";
    // The Cancel button: at 29,44, 32 x 14 of the dialog's 90 x 64 units.
    const auto g = display.geometry(dialog);
    const int x = g.x + g.width * 45 / 90;
    const int y = g.y + g.height * 51 / 64;
    display.run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    app.resume();

    // The dialog goes, and nothing is left of the printout.
    const auto gone = Clock::now() + std::chrono::seconds(60);
    while (!display.run("xdotool search --onlyvisible --name '^Vessaro$'").empty() &&
           Clock::now() < gone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(display.run("xdotool search --onlyvisible --name '^Vessaro$'").empty());
    int spoolFiles = -1;
    spooledBytes(spoolFolder, &spoolFiles);
    EXPECT_EQ(spoolFiles, 0) << "a spool file is left";
    EXPECT_FALSE(fs::exists(pdf));
    if (to.cups) {
        EXPECT_FALSE(environment->printer->receive(3000).has_value());
        EXPECT_EQ(vxtest::commandOutput("lpstat -o"), "") << "no job left in the queue";
    }
    EXPECT_TRUE(app.running()) << vxtest::TempHome::readFile(log);
    EXPECT_EQ(app.stop(), 0) << vxtest::TempHome::readFile(log);
}

INSTANTIATE_TEST_SUITE_P(Printers, CancelOnTheDesktop,
                         ::testing::Values(Destination{"Pdf", "PDF,PDF,C:\\PRINTS\\JOBS.PDF",
                                                       false},
                                           Destination{"Cups", "Office,CUPS,LPT1:", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
