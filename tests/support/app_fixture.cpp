/*
 * Runs the whole program inside the test process. SetUp clears the state that the platform, the
 * application, the link and the job store keep between tests, then start parses a command line,
 * registers the resources and creates the main window. The other methods drive or read that window
 * through the global App, so they need a start that succeeded. TearDown closes the window if the
 * test has left it open.
 */
#include "support/app_fixture.h"

#include "app/commands.h"
#include "app/mainwnd.h"
#include "app/startup.h"
#include "app/state.h"
#include "jobstore/joblist.h"
#include "link/link.h"
#include "res/resources.h"
#include "win/windows.h"

namespace vxtest {

std::string tovIni(const std::vector<std::string>& plotters, std::string_view jobFolder) {
    std::string text = "[plotters]\n";
    for (const std::string& line : plotters) {
        text += line + "\n";
    }
    // An empty folder leaves the whole section out: one plotter line "A" gives just
    // "[plotters]\nA\n".
    if (!jobFolder.empty()) {
        text += "\n[tovinfo]\nvessaro=" + std::string(jobFolder) + "\n";
    }
    return text;
}

void AppFixture::SetUp() {
    platform::test::reset();
    platform::test::setModalHook({});
    platform::test::takeMessageBoxes();
    TempHome::makeFolder(jobFolder());
    vx::app::reset();
    vx::link::reset();
    vx::jobstore::reset();
}

void AppFixture::TearDown() {
    if (running()) {
        close();
    }
    // Also needed when the test closed the window itself. After close() this is the second call,
    // but aboutProc is null by then, so one instance is not freed twice.
    releaseProcInstances();
    platform::test::setModalHook({});
    platform::test::reset();
    vx::jobstore::clear();
}

bool AppFixture::start(std::string_view commandLine) {
    const std::string line(commandLine);
    // args points into these strings, so they must outlive the parsing.
    const auto words = vx::app::splitCommandLine(line.c_str());
    std::vector<char*> args;
    for (const auto& w : words) {
        args.push_back(const_cast<char*>(w.c_str()));
    }
    vx::app::parseCommandLine(args);
    RegisterResources(1, vx::res::programResources());
    if (!vx::app::initApplication(1) || !vx::app::initInstance(1, SW_SHOWNORMAL)) {
        return false;
    }
    // Waits until nothing is left to paint; running out of time does not make start fail.
    platform::test::pumpUntil(
        [] { return platform::test::invalidBounds(vx::app::App.mainWindow).right == 0; }, 2000);
    return true;
}

bool AppFixture::running() const {
    return vx::app::App.mainWindow != 0 && IsWindow(vx::app::App.mainWindow);
}

void AppFixture::close() {
    SendMessage(vx::app::App.mainWindow, WM_CLOSE, 0, 0);
    platform::test::pumpFor(20);
    releaseProcInstances();
}

void AppFixture::releaseProcInstances() {
    vx::link::detach();
    FreeProcInstance(vx::app::App.aboutProc);
    vx::app::App.aboutProc = nullptr;
}

std::vector<platform::test::TextOutRecord> AppFixture::repaint() {
    platform::test::startTextOutRecording();
    InvalidateRect(vx::app::App.mainWindow, nullptr, TRUE);
    // Paints at once, without the message loop, so the records are complete when taken.
    UpdateWindow(vx::app::App.mainWindow);
    return platform::test::takeTextOutRecords();
}

std::vector<std::string> AppFixture::shownRows() {
    std::vector<std::string> rows;
    for (const auto& r : repaint()) {
        rows.push_back(r.text);
    }
    return rows;
}

std::string AppFixture::caption() const {
    char text[256] = {};
    GetWindowText(vx::app::App.mainWindow, text, sizeof text);
    return text;
}

void AppFixture::resizeRows(int rows, int columns) {
    platform::test::resizeClient(vx::app::App.mainWindow, columns * vx::app::App.view.charWidth,
                                 rows * vx::app::App.view.lineHeight);
    platform::test::pumpFor(10);
}

std::vector<AppFixture::DeviceItem> AppFixture::deviceItems(unsigned last) const {
    std::vector<DeviceItem> items;
    const HMENU menu = GetMenu(vx::app::App.mainWindow);
    for (unsigned id = 300; id <= last; ++id) {
        const UINT state = GetMenuState(menu, id, MF_BYCOMMAND);
        // Win16 reports a missing item as -1, so gaps in the ids are skipped.
        if (state == static_cast<UINT>(-1)) {
            continue;
        }
        char text[128] = {};
        GetMenuString(menu, id, text, sizeof text, MF_BYCOMMAND);
        items.push_back({id, text, (state & MF_CHECKED) != 0});
    }
    return items;
}

} // namespace vxtest
