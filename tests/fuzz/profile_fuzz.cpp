// tov.ini and win.ini as start-up, the Devices menu and the printer read
// them: whatever the files hold, start-up either ends with its message or
// leaves a bounded port text, port settings built from it and a caption of
// at most 159 characters; every Devices item can be chosen; Print Directory
// either prints on the recording printer or shows its failure message.
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/print.h"
#include "app/startup.h"
#include "app/state.h"
#include "fuzz_support.h"
#include "jobstore/joblist.h"
#include "link/link.h"
#include "res/ids.h"
#include "res/resources.h"
#include "testing/testing.h"
#include "win/windows.h"

using namespace vxfuzz;
namespace app = vx::app;

namespace {

// The bound checks come first because strnlen returns the full array size when there is no
// terminator, and only a terminated name may be turned into a string. With portName "COM2:" and
// deviceNumber -1 the settings must read "COM2:9600,e,8,1"; any other number swaps the e for an n.
void checkPort() {
    const std::size_t length = strnlen(app::App.portName.data(), app::App.portName.size());
    VX_CHECK(length < app::App.portName.size());
    const std::string expected = std::string(app::App.portName.data()) +
                                 (app::App.deviceNumber == -1 ? "9600,e,8,1" : "9600,n,8,1");
    VX_CHECK(strnlen(app::App.portSettings.data(), app::App.portSettings.size()) <
             app::App.portSettings.size());
    VX_CHECK(expected == app::App.portSettings.data());
}

// Puts the link straight back to Closed, so that finding Opening after the next Devices item shows
// that this item asked for it.
void stopLink() {
    vx::link::theLink.state = vx::link::LinkState::Closed;
    KillTimer(app::App.mainWindow, vx::link::LINK_TIMER);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    startOnce();
    Reader in(data, size);
    platform::test::reset();
    platform::test::takeMessageBoxes();
    // The hook is handed only the box, not its kind, so it tries OK and then No.
    platform::test::setModalHook([](HWND box) {
        platform::test::clickButton(box, IDOK);
        platform::test::clickButton(box, IDNO);
    });

    platform::test::TestPrinterSetup page;
    // The remainders let zero through: a text height of 0 to 39, a character width of 0 to 19 and
    // page sides of 0 to 2999.
    page.metrics.tmHeight = in.byte() % 40;
    page.metrics.tmExternalLeading = in.byte() % 4;
    page.metrics.tmAveCharWidth = in.byte() % 20;
    page.pageSize = POINT{static_cast<LONG>(in.word() % 3000), static_cast<LONG>(in.word() % 3000)};
    page.reportsPageSize = (in.byte() & 1) != 0;
    platform::test::installTestPrinter("CUPS", page);
    platform::test::installTestPrinter("PDF", page);

    // At most 4095 bytes go to tov.ini and all the rest to win.ini, so one input shapes both
    // files.
    const std::size_t tovLength = in.word() % 4096;
    writeHostFile(homePath() + "/windows/tov.ini", in.bytes(tovLength));
    writeHostFile(homePath() + "/windows/win.ini", in.bytes(in.left()));

    // The process runs many inputs, so state left by the last one must go before start-up reads
    // the files.
    vx::jobstore::reset();
    vx::link::reset();
    app::reset();
    static char name[] = "vessaro";
    char* args[] = {name};
    app::parseCommandLine(args);
    RegisterResources(1, vx::res::programResources());

    if (app::initApplication(1)) {
        checkPort();
        if (app::initInstance(1, SW_SHOWNORMAL)) {
            VX_CHECK(strnlen(app::App.currentPath.data(), app::App.currentPath.size()) <
                     app::App.currentPath.size());
            // The buffer is far larger than the limit, so a caption that is too long shows up
            // instead of being cut to fit.
            char caption[512] = {};
            GetWindowText(app::App.mainWindow, caption, sizeof caption);
            VX_CHECK(std::strlen(caption) <= 159);
            stopLink();

            const HMENU menu = GetMenu(app::App.mainWindow);
            for (UINT id = vx::res::IDM_DEVICE_FIRST; id < vx::res::IDM_DEVICE_FIRST + 200; ++id) {
                // GetMenuState gives -1 for an id the menu lacks, so the first gap ends the walk.
                if (GetMenuState(menu, id, MF_BYCOMMAND) == static_cast<UINT>(-1)) {
                    break;
                }
                app::handleCommand(app::App.mainWindow, id);
                checkPort();
                VX_CHECK(vx::link::theLink.state == vx::link::LinkState::Opening);
                stopLink();
            }
            vx::jobstore::rebuild();
            vx::app::PrintDirectory();
            // However printing ended, the main window must be left able to take input.
            VX_CHECK(IsWindowEnabled(app::App.mainWindow));
            app::shutDown(app::App.mainWindow, true);
        }
        // Also reached when initInstance fails, unlike shutDown, which needs the main window.
        vx::link::detach();
        FreeProcInstance(app::App.aboutProc);
        app::App.aboutProc = nullptr;
    }
    platform::test::removeTestPrinter("CUPS");
    platform::test::removeTestPrinter("PDF");
    clearJobFolder();
    return 0;
}
