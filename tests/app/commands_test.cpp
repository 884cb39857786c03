// The Devices menu and the choice of a plotter by link state, the
// accelerators, and the About box.
#include <gtest/gtest.h>
#include <memory>
#include <string>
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

using namespace vx::app;
using vx::link::LinkState;
using vx::link::theLink;
using vxtest::tovIni;

// Fixture for the menu tests: it starts the program on a given list of plotters, chooses menu
// items, and reads back the two things a choice leaves visible, the check marks and the link
// timer. A test moves the link on by hand with tick(), so the two-second delay before an opening
// need not be waited for.
class Menus : public vxtest::AppFixture {
  protected:
    // The profile is written before start(), since the Devices items come from it. A failed ASSERT
    // here leaves only this helper; the test body goes on.
    void startWith(const std::vector<std::string>& plotters) {
        home.writeProfile("tov.ini", tovIni(plotters));
        ASSERT_TRUE(start());
    }
    // One step of the link, as its timer would run it.
    void tick() { SendMessage(App.mainWindow, WM_TIMER, vx::link::LINK_TIMER, 0); }
    // The short pump lets queued messages be handled before the caller looks at the result. At 10
    // ms it stays far below the 2000 ms of an opening, which therefore happens only at the test's
    // own tick().
    void choose(UINT id) {
        platform::test::chooseMenuItem(App.mainWindow, id);
        platform::test::pumpFor(10);
    }
    // Gives every marked id, not just the first, so that an old mark left standing beside the new
    // one fails the comparison.
    std::vector<unsigned> checkedIds() const {
        std::vector<unsigned> ids;
        for (const auto& item : deviceItems(500)) {
            if (item.checked) {
                ids.push_back(item.id);
            }
        }
        return ids;
    }
    // The interval in milliseconds, or empty when the link has no timer running.
    std::optional<UINT> linkTimer() const {
        return platform::test::timerInterval(App.mainWindow, vx::link::LINK_TIMER);
    }
};

// The first entry differs in its sixth field, 4 instead of 0, and gets no menu item. The ids
// therefore count from the second entry: First is 300, Second 301, Third 302. The number 9999 ends
// up as device number -1 with even parity, while 6 stays 6 with no parity.
const std::vector<std::string> THREE = {"Skip=1,0,0,0,0,4,COM4:", "First=9999,0,0,0,0,0,COM5:",
                                        "Second=6,0,0,0,0,0,COM6:", "Third=9999,0,0,0,0,0,COM7:"};

TEST_F(Menus, DevicesPopupStandsBehindDirectoryWithOneItemPerOfferedDevice) {
    startWith(THREE);
    const HMENU bar = GetMenu(App.mainWindow);
    ASSERT_EQ(GetMenuItemCount(bar), 2);
    char title[80] = {};
    GetMenuString(bar, 1, title, sizeof title, MF_BYPOSITION);
    EXPECT_STREQ(title, "De&vices");
    GetMenuString(bar, 0, title, sizeof title, MF_BYPOSITION);
    EXPECT_STREQ(title, "&Directory");
    const auto items = deviceItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "First,COM5:,9999");
    EXPECT_EQ(items[1].text, "Second,COM6:,6");
    EXPECT_EQ(items[2].text, "Third,COM7:,9999");
    // Starting alone marks nothing and opens nothing; the link stays closed without a timer until
    // an item is chosen.
    EXPECT_TRUE(checkedIds().empty());
    EXPECT_EQ(theLink.state, LinkState::Closed);
    EXPECT_FALSE(linkTimer().has_value());
}

TEST_F(Menus, ChoicesMoveTheMarkAndReopenTheLinkOnTheChosenPort) {
    auto com5 = platform::test::installMemoryComm("COM5:");
    auto com6 = platform::test::installMemoryComm("COM6:");
    auto com7 = platform::test::installMemoryComm("COM7:");
    startWith(THREE);

    choose(301); // link closed: parsed, marked, opened two seconds later
    EXPECT_EQ(checkedIds(), std::vector<unsigned>{301});
    EXPECT_EQ(theLink.state, LinkState::Opening);
    EXPECT_EQ(linkTimer(), 2000u);
    EXPECT_STREQ(App.portName.data(), "COM6:");
    EXPECT_EQ(App.deviceNumber, 6);
    EXPECT_STREQ(App.portSettings.data(), "COM6:9600,n,8,1");
    tick();
    EXPECT_TRUE(com6->isOpen());
    ASSERT_EQ(theLink.state, LinkState::Resynchronising);

    // Set by hand, to reach the waiting state without playing the exchange that leads there.
    theLink.state = LinkState::Waiting;
    choose(302);
    EXPECT_FALSE(com6->isOpen());
    EXPECT_EQ(checkedIds(), std::vector<unsigned>{302});
    EXPECT_EQ(theLink.state, LinkState::Opening);
    EXPECT_EQ(linkTimer(), 2000u);
    EXPECT_STREQ(App.portName.data(), "COM7:");
    EXPECT_EQ(App.deviceNumber, -1);
    EXPECT_STREQ(App.portSettings.data(), "COM7:9600,e,8,1");
    tick();
    EXPECT_TRUE(com7->isOpen());

    // The marked item again while waiting: closed, and the same port reopened.
    choose(302);
    EXPECT_FALSE(com7->isOpen());
    EXPECT_EQ(checkedIds(), std::vector<unsigned>{302});
    EXPECT_EQ(theLink.state, LinkState::Opening);
    tick();
    EXPECT_TRUE(com7->isOpen());
    // One opening for each of the two choices of 302. COM5: was installed too but never chosen, so
    // it must stay untouched.
    EXPECT_EQ(com7->openCount(), 2);
    EXPECT_EQ(com5->openCount(), 0);
}

TEST_F(Menus, AChoiceWhileTheDeviceIsAwaitedOpensTheChosenPlotterInstead) {
    auto com6 = platform::test::installMemoryComm("COM6:");
    auto com7 = platform::test::installMemoryComm("COM7:");
    startWith(THREE);
    choose(301);
    tick();
    ASSERT_EQ(theLink.state, LinkState::Resynchronising);
    // The failure is noticed at the next tick, which starts the retries at RETRY_FIRST_MS. The
    // tick after that finds the port still failing and doubles the interval.
    com6->fail();
    tick();
    ASSERT_EQ(theLink.state, LinkState::AwaitingDevice);
    EXPECT_EQ(linkTimer(), vx::link::RETRY_FIRST_MS);
    tick();
    EXPECT_EQ(linkTimer(), 2 * vx::link::RETRY_FIRST_MS) << "each try waits twice as long";

    choose(302);
    EXPECT_EQ(checkedIds(), std::vector<unsigned>{302});
    EXPECT_EQ(theLink.state, LinkState::Opening);
    // The choice drops the lengthened retry interval and starts over with the usual two seconds.
    EXPECT_EQ(linkTimer(), 2000u);
    tick();
    EXPECT_TRUE(com7->isOpen());
    EXPECT_EQ(theLink.state, LinkState::Resynchronising);
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
}

TEST_F(Menus, ChoicesDuringAnExchangeOrBeforeTheOpeningChangeNothing) {
    startWith(THREE);
    choose(300);
    ASSERT_EQ(theLink.state, LinkState::Opening);
    // Goes through all link states and keeps those for which deviceChoice() says Ignore, so a
    // state added later is covered without a change here.
    for (int n = 0; n < vx::link::LINK_STATE_COUNT; ++n) {
        const auto state = static_cast<LinkState>(n);
        if (vx::link::deviceChoice(state) != vx::link::DeviceChoice::Ignore) {
            continue;
        }
        SCOPED_TRACE(vx::link::name(state));
        theLink.state = state;
        // With the timer gone beforehand, one found after the choice could only have been set by
        // it.
        KillTimer(App.mainWindow, vx::link::LINK_TIMER);
        choose(302);
        EXPECT_EQ(theLink.state, state);
        EXPECT_EQ(checkedIds(), std::vector<unsigned>{300});
        // The port name is what tells the two items apart here: 300 and 302 both carry 9999 and so
        // give the same device number, -1.
        EXPECT_STREQ(App.portName.data(), "COM5:");
        EXPECT_EQ(App.deviceNumber, -1);
        EXPECT_FALSE(linkTimer().has_value());
    }
    theLink.state = LinkState::Closed;
}

TEST_F(Menus, MarkBeyondTheThirtySecondItemIsStillRemoved) {
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back('P' + std::to_string(i) + "=" + std::to_string(i) + ",0,0,0,0,0,COM" +
                       std::to_string(i) + ":");
    }
    startWith(many);
    ASSERT_EQ(deviceItems(500).size(), 40u);
    // Item 331 is the thirty-second; 336 is the thirty-seventh, P36 on COM36:. Its mark must go
    // when 338 is chosen, and that of 338 when 305 is.
    choose(336);
    EXPECT_EQ(checkedIds(), std::vector<unsigned>{336});
    EXPECT_STREQ(App.portName.data(), "COM36:");
    theLink.state = LinkState::Resynchronising;
    choose(338);
    EXPECT_EQ(checkedIds(), std::vector<unsigned>{338});
    theLink.state = LinkState::Waiting;
    choose(305);
    EXPECT_EQ(checkedIds(), std::vector<unsigned>{305});
    EXPECT_STREQ(App.portName.data(), "COM5:");
    theLink.state = LinkState::Closed;
}

TEST_F(Menus, ALongKeyIsCutInTheItemAndTheChoiceStillReadsPortAndNumber) {
    const std::string key(120, 'k');
    startWith({key + "=1234,0,0,0,0,0,COM12345678901:", "Other=1,0,0,0,0,0,COM2:"});
    const auto items = deviceItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text.size(), 79u);
    // The tail ",COM12345678901:,1234" takes 21 characters, which leaves 58 of the key's 120. Only
    // the key is shortened, so port and number can still be read from the item.
    EXPECT_EQ(items[0].text, std::string(79 - 21, 'k') + ",COM12345678901:,1234");
    choose(301);
    theLink.state = LinkState::Waiting;
    choose(300);
    EXPECT_STREQ(App.portName.data(), "COM12345678901:");
    EXPECT_EQ(App.deviceNumber, 1234);
    EXPECT_EQ(checkedIds(), std::vector<unsigned>{300});
    theLink.state = LinkState::Closed;
}

TEST_F(Menus, CommandsThatAreNoDevicesItemChangeNothing) {
    startWith(THREE);
    // 299 and 303 lie directly outside the three items 300 to 302.
    EXPECT_EQ(handleCommand(App.mainWindow, 299), 0);
    EXPECT_EQ(handleCommand(App.mainWindow, 303), 0);
    EXPECT_EQ(handleCommand(App.mainWindow, 2), 0);
    EXPECT_EQ(theLink.state, LinkState::Closed);
    EXPECT_TRUE(checkedIds().empty());
    EXPECT_FALSE(linkTimer().has_value());
}

TEST_F(Menus, F2AndF3OpenTheFolderDialogsThroughTheAccelerators) {
    startWith(THREE);
    for (const UINT key : {VK_F2, VK_F3}) {
        std::vector<std::string> seen;
        platform::test::setModalHook([&](HWND) {
            // The chooser offers drives; the creator does not.
            seen.push_back(varedaro::test::drives().empty() ? "creator" : "chooser");
            varedaro::test::pressCancel();
        });
        platform::test::pressKey(App.mainWindow, key);
        // The quit waits behind the key: the loop first runs the dialog, which the hook cancels,
        // and then returns with code 0.
        PostQuitMessage(0);
        EXPECT_EQ(runMessageLoop(), 0);
        EXPECT_EQ(seen, std::vector<std::string>{key == VK_F2 ? "chooser" : "creator"});
    }
}

TEST_F(Menus, AboutBoxEndsWithOkEnterOrEscapeWhileTheLinkTimerRuns) {
    startWith(THREE);
    auto com5 = platform::test::installMemoryComm("COM5:");
    enum Way { Ok, Enter, Escape };
    for (const Way way : {Ok, Enter, Escape}) {
        SCOPED_TRACE(way);
        // A link about to open its port, a short tick away.
        std::snprintf(App.portName.data(), App.portName.size(), "COM5:");
        App.deviceNumber = -1;
        makePortSettings();
        vx::link::requestOpen(chosenPort());
        // Setting a timer under an id already in use replaces its interval, so the port opens
        // after about 20 ms.
        SetTimer(App.mainWindow, vx::link::LINK_TIMER, 20, nullptr);
        int shown = 0;
        bool openedWhileShown = false;
        platform::test::setModalHook([&](HWND box) {
            ++shown;
            // The box is ended only after this wait, so the port can open only if timers are still
            // delivered while the box is modal.
            openedWhileShown = platform::test::pumpUntil([&] { return com5->isOpen(); }, 3000);
            switch (way) {
            case Ok:
                platform::test::clickButton(box, IDOK);
                break;
            case Enter:
                platform::test::pressKey(box, VK_RETURN);
                break;
            case Escape:
                platform::test::pressKey(box, VK_ESCAPE);
                break;
            }
        });
        choose(vx::res::IDM_ABOUT);
        platform::test::pumpFor(10);
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(openedWhileShown);
        // Closed as shutdown does, before the next way.
        vx::link::requestClose();
        EXPECT_FALSE(com5->isOpen());
    }
}

TEST_F(Menus, AboutProcedureEndsWithOneOnAnyCommand) {
    startWith(THREE);
    // 4711 is an arbitrary id: the result is 1 for Cancel and for an unknown command just as for
    // OK.
    for (const WPARAM id : {WPARAM{IDOK}, WPARAM{IDCANCEL}, WPARAM{4711}}) {
        char title[80] = {};
        platform::test::setModalHook([&](HWND box) {
            // The title is read before the command is sent, because the command ends the box.
            GetWindowText(box, title, sizeof title);
            SendMessage(box, WM_COMMAND, id, 0);
        });
        EXPECT_EQ(DialogBox(App.appInstance, vx::res::R_ABOUTBOX, App.mainWindow, App.aboutProc),
                  1);
        // No caption shows it, but the desktop lists the window by it.
        EXPECT_STREQ(title, "Vessaro");
    }
    EXPECT_EQ(VX_ABOX(0, WM_INITDIALOG, 0, 0), TRUE);
    EXPECT_EQ(VX_ABOX(0, WM_PAINT, 0, 0), FALSE);
    EXPECT_EQ(VX_ABOX(0, WM_TIMER, 1, 0), FALSE);
}

} // namespace
