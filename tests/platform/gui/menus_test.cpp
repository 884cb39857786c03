// Menus and accelerators: the menu tables, the menu bar that shows them,
// and accelerator keys pressed for real.
#include <algorithm>
#include <cstdint>
#include <string>

#include "support/gui_fixture.h"

namespace {

using vxtest::GuiTest;

// Drives the menu calls in two ways: on bare menus, where only return values and stored states
// matter, and on the bar of a real window, where a chosen item or a pressed key has to come out as
// WM_COMMAND. Commands travel through the queue, so such a test acts, pumps, and then reads the
// messages that the fixture recorded. An item is addressed by command id, which also searches the
// popups below a menu, or by position, which counts in that menu alone. This constant is the
// all-ones answer for an item or a menu that does not exist.
constexpr UINT MISSING = static_cast<UINT>(-1);

class Menus : public GuiTest {
  protected:
    // Looks up by command id unless told otherwise; a popup's title has to be asked for by
    // position. Texts longer than 79 characters would be cut by the buffer.
    static std::string text(HMENU menu, UINT id, UINT flags = MF_BYCOMMAND) {
        char buffer[80];
        GetMenuString(menu, id, buffer, sizeof buffer, flags);
        return buffer;
    }
    // The ids of the recorded commands in order of arrival, so that one comparison checks number,
    // order and values.
    static std::vector<WPARAM> commands() {
        std::vector<WPARAM> out;
        for (const auto& s : seenOf(WM_COMMAND)) {
            out.push_back(LOWORD(s.wParam));
        }
        return out;
    }
};

TEST_F(Menus, TheClassMenuIsLoadedFromTheResources) {
    const HWND hwnd = makeWindow(WS_OVERLAPPEDWINDOW, MENU_CLASS_NAME);
    const HMENU bar = GetMenu(hwnd);
    ASSERT_NE(bar, 0);
    ASSERT_EQ(GetMenuItemCount(bar), 1);
    EXPECT_EQ(text(bar, 0, MF_BYPOSITION), "&Directory");
    // Only the one bit is tested, because a popup's state also carries its number of items in the
    // higher byte.
    EXPECT_TRUE(GetMenuState(bar, 0, MF_BYPOSITION) & MF_POPUP);
    // Commands are found through the popup, their texts as given.
    EXPECT_EQ(text(bar, 100), "&Change Directory...");
    EXPECT_EQ(text(bar, 102), "A&bout Vessaro...");
    // MF_ENABLED is zero, so equality means that no flag at all is set: neither grayed nor
    // checked.
    EXPECT_EQ(GetMenuState(bar, 103, MF_BYCOMMAND), MF_ENABLED);
}

TEST_F(Menus, MissingItemsGiveMinusOne) {
    const HMENU menu = CreateMenu();
    // The only item has id 300 and position 0, so id 301 and position 1 both miss it.
    ASSERT_TRUE(AppendMenu(menu, MF_STRING, 300, "Plotter1,COM1:,3"));
    EXPECT_EQ(GetMenuState(menu, 301, MF_BYCOMMAND), MISSING);
    EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION), MISSING);
    EXPECT_EQ(CheckMenuItem(menu, 301, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(-1));
    EXPECT_EQ(GetMenuString(menu, 301, nullptr, 0, MF_BYCOMMAND), 0);
    EXPECT_EQ(GetMenuState(menu + 1000, 300, MF_BYCOMMAND), MISSING); // no such menu
    EXPECT_TRUE(DestroyMenu(menu));
    EXPECT_EQ(GetMenuState(menu, 300, MF_BYCOMMAND), MISSING);
    // The first call ended the handle, so destroying it again has to fail.
    EXPECT_FALSE(DestroyMenu(menu));
}

TEST_F(Menus, CheckMenuItemGivesThePreviousStateAndMovesTheMark) {
    const HMENU menu = CreateMenu();
    AppendMenu(menu, MF_STRING, 300, "A,COM1:,1");
    AppendMenu(menu, MF_STRING, 301, "B,COM2:,2");
    EXPECT_EQ(CheckMenuItem(menu, 300, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
    // The answer is the state before the call: the mark set one line earlier is reported, although
    // this call changes nothing.
    EXPECT_EQ(CheckMenuItem(menu, 300, MF_BYCOMMAND | MF_CHECKED), MF_CHECKED);
    EXPECT_TRUE(GetMenuState(menu, 300, MF_BYCOMMAND) & MF_CHECKED);
    // Checking one item leaves its neighbour alone; moving a mark takes one call to clear the old
    // item and one to set the new.
    EXPECT_FALSE(GetMenuState(menu, 301, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_EQ(CheckMenuItem(menu, 300, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(GetMenuState(menu, 300, MF_BYCOMMAND), MF_UNCHECKED);
    EXPECT_EQ(CheckMenuItem(menu, 1, MF_BYPOSITION | MF_CHECKED), MF_UNCHECKED);
    EXPECT_TRUE(GetMenuState(menu, 301, MF_BYCOMMAND) & MF_CHECKED);
}

TEST_F(Menus, APopupInsertedByPositionJoinsTheBarAndItsItemsCanBeChosen) {
    const HWND hwnd = makeWindow(WS_OVERLAPPEDWINDOW, MENU_CLASS_NAME);
    const HMENU bar = GetMenu(hwnd);
    const HMENU devices = CreateMenu();
    AppendMenu(devices, MF_STRING, 300, "A,COM1:,1");
    AppendMenu(devices, MF_STRING, 301, "B,COM2:,9999");
    // With MF_POPUP the id argument carries the handle of the popup.
    ASSERT_TRUE(
        InsertMenu(bar, 1, MF_BYPOSITION | MF_POPUP, static_cast<UINT>(devices), "De&vices"));
    EXPECT_EQ(GetMenuItemCount(bar), 2);
    EXPECT_EQ(text(bar, 1, MF_BYPOSITION), "De&vices");
    // The high byte counts the popup's items: two items give 0x200, and the popup flag is added to
    // that.
    EXPECT_EQ(GetMenuState(bar, 1, MF_BYPOSITION), (2u << 8) | MF_POPUP);
    EXPECT_EQ(text(bar, 301), "B,COM2:,9999");
    CheckMenuItem(bar, 301, MF_BYCOMMAND | MF_CHECKED);
    // The mark was set through the bar and is read through the popup's own handle, so both must
    // reach the same item and not a copy.
    EXPECT_TRUE(GetMenuState(devices, 301, MF_BYCOMMAND) & MF_CHECKED);
    DrawMenuBar(hwnd);

    platform::test::chooseMenuItem(hwnd, 301);
    platform::test::chooseMenuItem(hwnd, 103);
    EXPECT_TRUE(commands().empty()); // posted, not sent
    platform::test::pumpFor(10);
    EXPECT_EQ(commands(), (std::vector<WPARAM>{301, 103}));
    // Choosing does not move the mark; the program does.
    EXPECT_TRUE(GetMenuState(bar, 301, MF_BYCOMMAND) & MF_CHECKED);
}

TEST_F(Menus, InsertBeforeACommandAndAfterTheEnd) {
    const HMENU menu = CreateMenu();
    AppendMenu(menu, MF_STRING, 1, "one");
    AppendMenu(menu, MF_STRING, 3, "three");
    InsertMenu(menu, 3, MF_BYCOMMAND | MF_STRING, 2, "two");
    InsertMenu(menu, 99, MF_BYPOSITION | MF_STRING, 4, "four");
    // The items go from 1, 3 to 1, 2, 3, then 1, 2, 3, 4 since position 99 lies past the end, and
    // this separator moves them all down by one. That puts two at position 2 and four at position
    // 4.
    InsertMenu(menu, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 5);
    EXPECT_EQ(GetMenuState(menu, 0, MF_BYPOSITION), MF_SEPARATOR);
    EXPECT_EQ(text(menu, 2, MF_BYPOSITION), "two");
    EXPECT_EQ(text(menu, 4, MF_BYPOSITION), "four");
    // The handle names no menu, so nothing may be inserted.
    EXPECT_FALSE(InsertMenu(menu, 0, MF_BYPOSITION | MF_POPUP, 12345, "bad popup"));
}

TEST_F(Menus, GetMenuStringCutsToTheBuffer) {
    const HMENU menu = CreateMenu();
    AppendMenu(menu, MF_STRING, 300, "Plotter1,COM1:,3");
    char small[8];
    // Eight bytes hold seven characters and the zero; the result counts what was copied, not the
    // full length.
    EXPECT_EQ(GetMenuString(menu, 300, small, sizeof small, MF_BYCOMMAND), 7);
    EXPECT_STREQ(small, "Plotter");
}

TEST_F(Menus, AGrayedItemOrADisabledWindowGivesNoCommand) {
    const HWND hwnd = makeWindow(WS_OVERLAPPEDWINDOW, MENU_CLASS_NAME);
    const HMENU bar = GetMenu(hwnd);
    const HMENU extra = CreateMenu();
    AppendMenu(extra, MF_STRING | MF_GRAYED, 500, "Gray");
    AppendMenu(bar, MF_POPUP, static_cast<UINT>(extra), "&Extra");
    platform::test::chooseMenuItem(hwnd, 500);
    // Disabled only after the gray item was chosen, so that each of the two choices has its own
    // single reason to give no command.
    EnableWindow(hwnd, FALSE);
    platform::test::chooseMenuItem(hwnd, 100);
    // Commands are posted, so an empty list would prove nothing before the queue has run.
    platform::test::pumpFor(10);
    EXPECT_TRUE(commands().empty());
}

// The extension button's arrow is read only when the button is first drawn.
TEST_F(Menus, AMenuWiderThanTheWindowShowsTheExtensionArrow) {
    const HWND hwnd = makeWindow(WS_OVERLAPPEDWINDOW, MENU_CLASS_NAME);
    const HMENU bar = GetMenu(hwnd);
    const HMENU extra = CreateMenu();
    AppendMenu(extra, MF_STRING, 500, "Item");
    AppendMenu(bar, MF_POPUP, static_cast<UINT>(extra), "&Extra");
    EXPECT_TRUE(platform::test::menuExtensionPixels(hwnd).empty());

    // Too narrow for both titles, so the bar needs its extension button.
    platform::test::resizeClient(hwnd, 70, 200);
    platform::test::pumpFor(20);
    const std::vector<std::uint32_t> pixels = platform::test::menuExtensionPixels(hwnd);
    ASSERT_FALSE(pixels.empty());
    // The arrow is dark on the bar's light face.
    const auto dark = std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) {
        // Dark means that the three colour channels average below 128, hence a sum below 384; the
        // top byte is left out.
        return ((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) < 3 * 128;
    });
    EXPECT_GE(dark, 6);

    platform::test::resizeClient(hwnd, 400, 200);
    platform::test::pumpFor(20);
    EXPECT_TRUE(platform::test::menuExtensionPixels(hwnd).empty());
}

struct AccelCase {
    UINT key;
    BYTE modifiers;
    // Empty when the key press must give no command.
    std::vector<WPARAM> commands;
};

// The program's loop: accelerators first, then the ordinary path.
void runAcceleratedLoop(HACCEL accel, int ms) {
    // The condition never holds, so the loop runs for the whole time given and empties the queue
    // on each round. A message taken by TranslateAccelerator must not be dispatched as well, or
    // the window would see the key besides the command.
    platform::test::pumpUntil(
        [&] {
            MSG msg;
            while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
                if (!TranslateAccelerator(msg.hwnd, accel, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessage(&msg);
                }
            }
            return false;
        },
        ms);
}

TEST_F(Menus, AcceleratorsTurnRealKeyPressesIntoCommands) {
    // F2 and F3 count only without a modifier: the same key with Shift, Control or Alt is a
    // different key to the table.
    const AccelCase cases[] = {
        {VK_F2, 0, {100}}, {VK_F3, 0, {101}}, {VK_F2, FSHIFT, {}}, {VK_F3, FCONTROL, {}},
        {VK_F2, FALT, {}}, {VK_F1, 0, {}},    {'Q', 0, {}},
    };
    const HWND hwnd = makeWindow(WS_OVERLAPPEDWINDOW, MENU_CLASS_NAME);
    const HACCEL accel = LoadAccelerators(1, "R_ACCEL");
    ASSERT_NE(accel, 0);
    for (const AccelCase& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key) + " modifiers " + std::to_string(c.modifiers));
        // One window serves all cases, so the messages of the last one have to go first.
        seen().clear();
        platform::test::pressKey(hwnd, c.key, c.modifiers);
        runAcceleratedLoop(accel, 10);
        EXPECT_EQ(commands(), c.commands);
        if (!c.commands.empty()) {
            // The key itself is not seen once it was an accelerator.
            EXPECT_TRUE(seenOf(WM_KEYDOWN).empty());
            // The high word tells the program that the command came from an accelerator.
            EXPECT_EQ(HIWORD(seenOf(WM_COMMAND).front().lParam), 1);
        }
    }
    EXPECT_EQ(LoadAccelerators(1, "NO_SUCH"), 0);
}

} // namespace
