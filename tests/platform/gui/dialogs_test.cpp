// Dialogs from templates and message boxes: layout in dialog units, the
// dialog keys, buttons, focus, and the message box's buttons and results.
#include <array>
#include <cstring>

#include "host/host.h"
#include "support/gui_fixture.h"
#include "testing/core.h"

namespace {

using vxtest::GuiTest;

// One message as recordingDialog received it. The LPARAM is not kept, so a test that needs it has
// to look elsewhere.
struct DialogSeen {
    HWND dialog;
    UINT message;
    WPARAM wParam;
};

// The log is shared by the procedure and the tests and lives as long as the process. SetUp empties
// it, and a test that opens several dialogs in a loop must clear it between rounds or it counts
// older commands again.
std::vector<DialogSeen>& dialogLog() {
    static std::vector<DialogSeen> log;
    return log;
}
// What recordingDialog answers to WM_INITDIALOG. TRUE lets the dialog code place the focus, FALSE
// keeps it from doing so. It is read when the message arrives, so a test must change it before
// calling CreateDialog.
BOOL initDialogResult = TRUE;

// Every other message gets FALSE, which leaves it to the dialog's default handling. Recording more
// kinds of message here would upset the test that looks at the front of the log.
BOOL recordingDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG || message == WM_COMMAND) {
        dialogLog().push_back({dialog, message, wParam});
        return message == WM_INITDIALOG ? initDialogResult : TRUE;
    }
    return FALSE;
}

constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;

// Horizontal values are multiples of 4 and vertical ones multiples of 8, so they convert to whole
// characters and lines without rounding. The order matters too: it is the order of the tab stops
// and of dialogControlIds. "Cancel" has no marked letter on purpose of the key tests, which press
// C and expect nothing.
constexpr std::array layoutControls{
    DialogControlResource{ControlKind::Static, 10, "unit", CHILD | SS_LEFT, 4, 8, 4, 8},
    DialogControlResource{ControlKind::Static, 11, "wide", CHILD | SS_CENTER, 40, 16, 160, 24},
    DialogControlResource{ControlKind::Button, 7, "&Go", CHILD | BS_DEFPUSHBUTTON | WS_TABSTOP, 8,
                          40, 32, 14},
    DialogControlResource{ControlKind::Button, IDCANCEL, "Cancel", CHILD | WS_TABSTOP, 48, 40, 32,
                          14},
};
// Neither control is a tab stop or a button, so Enter, Escape and the focus have nothing to act on
// here but the dialog itself.
constexpr std::array plainControls{
    DialogControlResource{ControlKind::Static, -1, "no buttons", CHILD | SS_LEFT, 4, 4, 60, 8},
    DialogControlResource{ControlKind::Static, 12, "", CHILD | SS_LEFT, 4, 14, 60, 8},
};
// T_LAYOUT lacks WS_VISIBLE and stays hidden until a test shows it; T_PLAIN has the style and
// appears on creation. Several tests depend on this difference.
constexpr std::array dialogs{
    DialogResource{"T_LAYOUT", WS_POPUP | WS_CAPTION, 10, 10, 220, 64, "Layout", layoutControls},
    DialogResource{"T_PLAIN", WS_POPUP | WS_VISIBLE | WS_DLGFRAME, 0, 0, 80, 30, "", plainControls},
};
constexpr ResourceTable testResources{{}, {}, {}, dialogs, {}};

class Dialogs : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The table goes in under instance 2, which is why the tests pass 2 to CreateDialog for
        // these templates and 1 for the program's own dialogs.
        RegisterResources(2, testResources);
        dialogLog().clear();
        initDialogResult = TRUE;
    }
    // Lists the low word of each WM_COMMAND's wParam, the control id, in order of arrival.
    // Comparing the whole list catches a command sent twice as well as one that is missing.
    static std::vector<WPARAM> commands() {
        std::vector<WPARAM> out;
        for (const DialogSeen& s : dialogLog()) {
            if (s.message == WM_COMMAND) {
                out.push_back(LOWORD(s.wParam));
            }
        }
        return out;
    }
};

TEST_F(Dialogs, DialogUnitsFollowTheDialogFont) {
    const HWND owner = makeWindow();
    const HWND dialog = CreateDialog(2, "T_LAYOUT", owner, recordingDialog);
    ASSERT_NE(dialog, 0);
    const POINT base = platform::test::dialogBaseUnits();
    // These two guards give the later equalities their meaning: with a base of zero every product
    // would match, and with equal bases a mix-up of the axes would go unnoticed.
    ASSERT_GT(base.x, 2);
    ASSERT_GT(base.y, base.x);
    // Four units across are one average character, eight down one line.
    const RECT unit = platform::test::windowRect(GetDlgItem(dialog, 10));
    // The template puts this control at 4, 8, so its left edge is 4 * base.x / 4 = base.x. The
    // dialog itself lies at 10, 10, so the rectangle must be measured from the dialog and not from
    // the screen.
    EXPECT_EQ(unit.left, base.x);
    EXPECT_EQ(unit.right - unit.left, base.x);
    EXPECT_EQ(unit.top, base.y);
    EXPECT_EQ(unit.bottom - unit.top, base.y);
    const RECT wide = platform::test::windowRect(GetDlgItem(dialog, 11));
    // From 40, 16, 160, 24 in the template: 40 / 4 = 10 and 160 / 4 = 40 characters, 16 / 8 = 2
    // and 24 / 8 = 3 lines.
    EXPECT_EQ(wide.left, 10 * base.x);
    EXPECT_EQ(wide.right - wide.left, 40 * base.x);
    EXPECT_EQ(wide.top, 2 * base.y);
    EXPECT_EQ(wide.bottom - wide.top, 3 * base.y);
    const RECT whole = platform::test::windowRect(dialog);
    // 220 / 4 = 55 and 64 / 8 = 8. The match is exact, so the size in the template is that of the
    // whole window, with nothing added for the caption.
    EXPECT_EQ(whole.right - whole.left, 55 * base.x);
    EXPECT_EQ(whole.bottom - whole.top, 8 * base.y);
    EXPECT_EQ(platform::test::dialogControlIds(dialog), (std::vector<int>{10, 11, 7, IDCANCEL}));
}

TEST_F(Dialogs, AModelessDialogShowsOnlyWithTheVisibleStyle) {
    const HWND owner = makeWindow();
    const HWND hidden = CreateDialog(2, "T_LAYOUT", owner, recordingDialog);
    const HWND shown = CreateDialog(2, "T_PLAIN", owner, recordingDialog);
    EXPECT_FALSE(platform::test::isVisible(hidden));
    EXPECT_TRUE(platform::test::isVisible(shown));
    ShowWindow(hidden, SW_SHOW);
    EXPECT_TRUE(platform::test::isVisible(hidden));
    EXPECT_EQ(CreateDialog(2, "NO_SUCH", owner, recordingDialog), 0);
    // The failed creation must leave no window behind, and the windows come in order of creation.
    EXPECT_EQ(platform::test::topLevelWindows(), (std::vector<HWND>{owner, hidden, shown}));
}

TEST_F(Dialogs, InitDialogComesFirstAndTrueGivesTheFirstTabStopTheFocus) {
    const HWND owner = makeWindow();
    const HWND dialog = CreateDialog(2, "T_LAYOUT", owner, recordingDialog);
    ASSERT_FALSE(dialogLog().empty());
    EXPECT_EQ(dialogLog().front().message, WM_INITDIALOG);
    // The message's wParam names the control that is due to get the focus. That is button 7,
    // although two statics stand before it in the template, because they are not tab stops.
    EXPECT_EQ(dialogLog().front().wParam, static_cast<WPARAM>(GetDlgItem(dialog, 7)));
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 7));

    initDialogResult = FALSE;
    // The first dialog's button still has the focus, so it is moved to the owner to give the
    // second creation a known start.
    SetFocus(owner);
    const HWND other = CreateDialog(2, "T_LAYOUT", owner, recordingDialog);
    EXPECT_NE(GetFocus(), GetDlgItem(other, 7));
}

// A status window has nothing the keys could reach: the window the user
// works in stays active and keeps the focus.
TEST_F(Dialogs, AModelessDialogWithoutTabStopsLeavesTheFocusWhereItWas) {
    const HWND owner = makeWindow();
    SetFocus(owner);
    ASSERT_EQ(GetActiveWindow(), owner);
    // T_PLAIN is visible at once, so this is the moment at which it could have taken the
    // activation from the owner.
    const HWND plain = CreateDialog(2, "T_PLAIN", owner, recordingDialog);
    ASSERT_TRUE(platform::test::isVisible(plain));
    EXPECT_EQ(GetActiveWindow(), owner);
    EXPECT_EQ(GetFocus(), owner);

    // The counterpart: a dialog that does have a tab stop takes the focus once it is shown.
    const HWND buttons = CreateDialog(2, "T_LAYOUT", owner, recordingDialog);
    ShowWindow(buttons, SW_SHOW);
    EXPECT_EQ(GetFocus(), GetDlgItem(buttons, 7));
}

struct KeyCase {
    const char* templateName;
    UINT key;
    BYTE modifiers;
    WPARAM command;
};

TEST_F(Dialogs, EnterAndEscapeBecomeCommandsThroughIsDialogMessage) {
    // The two T_PLAIN rows expect ids that no control in that template has, so the command must
    // come from the key itself and not from a button that was found.
    const KeyCase cases[] = {
        {"T_LAYOUT", VK_RETURN, 0, 7}, // the default button
        {"T_LAYOUT", VK_ESCAPE, 0, IDCANCEL},
        {"T_PLAIN", VK_RETURN, 0, IDOK},     // no default button
        {"T_PLAIN", VK_ESCAPE, 0, IDCANCEL}, // no Cancel button either
        {"T_LAYOUT", 'G', 0, 7},             // the button's marked letter: "&Go"
        {"T_LAYOUT", 'G', FALT, 7},
    };
    const HWND owner = makeWindow();
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.templateName) + " key " + std::to_string(c.key));
        // Must come before CreateDialog, so that the log holds just this row's messages.
        dialogLog().clear();
        const HWND dialog = CreateDialog(2, c.templateName, owner, recordingDialog);
        ShowWindow(dialog, SW_SHOW);
        platform::test::pressKey(dialog, c.key, c.modifiers);
        platform::test::pumpFor(10);
        EXPECT_EQ(commands(), std::vector<WPARAM>{c.command});
        // Each row starts with its own fresh dialog; one left open would still be there to receive
        // keys in the next row.
        DestroyWindow(dialog);
    }
    // Letters that mark no button do nothing.
    for (UINT key : {static_cast<UINT>('X'), static_cast<UINT>('C')}) {
        dialogLog().clear();
        const HWND dialog = CreateDialog(2, "T_LAYOUT", owner, recordingDialog);
        ShowWindow(dialog, SW_SHOW);
        platform::test::pressKey(dialog, key);
        platform::test::pumpFor(10);
        EXPECT_TRUE(commands().empty()) << key;
        DestroyWindow(dialog);
    }
}

TEST_F(Dialogs, IsDialogMessageTakesOnlyTheDialogsOwnMessages) {
    const HWND owner = makeWindow();
    const HWND dialog = CreateDialog(2, "T_LAYOUT", owner, recordingDialog);
    // Enter would give command 7 if this message were wrongly taken for the dialog's, and the
    // command list below would then show it.
    MSG toOwner{owner, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    EXPECT_FALSE(IsDialogMessage(dialog, &toOwner));
    // The target is a static that cannot be reached by Tab; being a child of the dialog is enough.
    MSG toControl{GetDlgItem(dialog, 11), WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
    EXPECT_TRUE(IsDialogMessage(dialog, &toControl));
    // Nothing is pumped before this check, so the command has to reach the procedure within the
    // call to IsDialogMessage.
    EXPECT_EQ(commands(), std::vector<WPARAM>{IDCANCEL});
    EXPECT_FALSE(IsDialogMessage(owner, &toOwner)); // not a dialog
}

TEST_F(Dialogs, TabMovesTheFocusAlongTheTabStops) {
    const HWND owner = makeWindow();
    const HWND dialog = CreateDialog(2, "T_LAYOUT", owner, recordingDialog);
    ShowWindow(dialog, SW_SHOW);
    ASSERT_EQ(GetFocus(), GetDlgItem(dialog, 7));
    platform::test::pressKey(dialog, VK_TAB);
    platform::test::pumpFor(10);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDCANCEL));
    platform::test::pressKey(dialog, VK_TAB);
    platform::test::pumpFor(10);
    // There are two tab stops, so the second Tab wraps from Cancel back to button 7. Shift+Tab
    // then wraps the other way, from the first stop to the last.
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 7));
    platform::test::pressKey(dialog, VK_TAB, FSHIFT);
    platform::test::pumpFor(10);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDCANCEL));
    // Enter on a focused button gives that button's command.
    platform::test::pressKey(dialog, VK_RETURN);
    platform::test::pumpFor(10);
    // Button 7 has the default style, yet the focused Cancel button wins.
    EXPECT_EQ(commands(), std::vector<WPARAM>{IDCANCEL});
}

TEST_F(Dialogs, ClickingAButtonSendsItsIdAndTextsCanBeSetAndRead) {
    const HWND owner = makeWindow();
    const HWND dialog = CreateDialog(2, "T_LAYOUT", owner, recordingDialog);
    ShowWindow(dialog, SW_SHOW);
    platform::test::clickButton(dialog, 7);
    platform::test::pumpFor(10);
    EXPECT_EQ(commands(), std::vector<WPARAM>{7});
    SetDlgItemText(dialog, 11, "Waiting for Command From Plotter");
    char text[80];
    // The count is the 32 characters of the text without the terminating zero.
    EXPECT_EQ(GetDlgItemText(dialog, 11, text, sizeof text), 32u);
    EXPECT_STREQ(text, "Waiting for Command From Plotter");
    // The buffer still holds the earlier text, so the empty string below shows that a missing
    // control clears it and does not just return 0.
    EXPECT_EQ(GetDlgItemText(dialog, 99, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(GetDlgItem(dialog, 99), 0);
}

TEST_F(Dialogs, EndDialogHidesAModelessDialogWithoutDestroyingIt) {
    const HWND owner = makeWindow();
    // T_PLAIN is visible from the start, so its being hidden afterwards is the work of EndDialog.
    const HWND dialog = CreateDialog(2, "T_PLAIN", owner, recordingDialog);
    EXPECT_TRUE(EndDialog(dialog, 3));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_FALSE(platform::test::isVisible(dialog));
    // An ordinary window is refused.
    EXPECT_FALSE(EndDialog(owner, 3));
}

// The buttons are listed in their order in the box. 0 can stand for "stays open" because no button
// id is 0.
struct BoxCase {
    UINT type;
    std::vector<int> buttons;
    int onEscape; // 0: Escape leaves the box open
    int onEnter;
};

TEST_F(Dialogs, MessageBoxButtonsAndWhatEnterAndEscapeGive) {
    // In every row Enter gives the first button. Escape gives Cancel where there is one, gives OK
    // when that is the sole button, and otherwise does nothing.
    const BoxCase cases[] = {
        {MB_OK, {IDOK}, IDOK, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDCANCEL, IDOK},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, 0, IDABORT},
        {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDCANCEL, IDYES},
        {MB_YESNO, {IDYES, IDNO}, 0, IDYES},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDCANCEL, IDRETRY},
    };
    const HWND owner = makeWindow();
    for (const BoxCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        for (UINT key : {VK_ESCAPE, VK_RETURN}) {
            // Static, so that the hook, which captures nothing, can reach them. They outlive each
            // round, which is why the key and the flag are set again before every box.
            static std::vector<int> ids;
            static bool stillOpen;
            static UINT pressed;
            static HWND box;
            pressed = key;
            stillOpen = false;
            // MessageBox does not return until the box is closed, so everything about the open box
            // has to be read and done from this hook.
            platform::test::setModalHook([](HWND dialog) {
                box = dialog;
                ids = platform::test::dialogControlIds(dialog);
                platform::test::pressKey(dialog, pressed);
                platform::test::pumpFor(10);
                stillOpen = platform::test::isVisible(dialog);
                // A box that ignored Escape must still be closed or MessageBox would never return.
                // IDNO ends the Yes/No box and IDIGNORE the Abort/Retry/Ignore one.
                if (stillOpen) {
                    platform::test::clickButton(dialog, IDNO);
                    platform::test::clickButton(dialog, IDIGNORE);
                }
            });
            const int result = MessageBox(owner, "Error opening COM1:, Retry ?", "Vessaro", c.type);
            std::vector<int> buttons;
            for (int id : ids) {
                // Controls that are not buttons carry this id, the message text among them, so
                // they are left out of the comparison.
                if (id != 0xFFFF) {
                    buttons.push_back(id);
                }
            }
            EXPECT_EQ(buttons, c.buttons);
            const int expected = key == VK_RETURN ? c.onEnter : c.onEscape;
            // The result is not compared here, since it comes from the click that cleaned up and
            // not from the key.
            if (expected == 0) {
                EXPECT_TRUE(stillOpen);
            } else {
                EXPECT_FALSE(stillOpen);
                EXPECT_EQ(result, expected);
            }
            EXPECT_FALSE(IsWindow(box));
        }
    }
    // Six types with two keys each make 12 boxes.
    EXPECT_EQ(platform::test::takeMessageBoxes().size(), 12u);
}

TEST_F(Dialogs, AMessageBoxShowsItsTextAndAnIconOnlyWhenAsked) {
    static std::vector<int> ids;
    static std::string text;
    platform::test::setModalHook([](HWND dialog) {
        ids = platform::test::dialogControlIds(dialog);
        char buffer[80];
        // The text is found under 0xFFFF, and it must be found there with an icon in the box as
        // well.
        GetDlgItemText(dialog, 0xFFFF, buffer, sizeof buffer);
        text = buffer;
        platform::test::clickButton(dialog, IDOK);
    });
    EXPECT_EQ(MessageBox(0, "Cannot Print directory", "Vessaro", MB_OK | MB_ICONQUESTION), IDOK);
    EXPECT_EQ(text, "Cannot Print directory");
    EXPECT_EQ(ids.size(), 3u); // icon, text, OK
    EXPECT_EQ(MessageBox(0, "Plain", "Vessaro", MB_OK), IDOK);
    EXPECT_EQ(ids.size(), 2u);
    const auto boxes = platform::test::takeMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    // The boxes are recorded in the order they were shown, with the type as passed, icon flag
    // included.
    EXPECT_EQ(boxes[0].owner, 0);
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONQUESTION);
    EXPECT_EQ(boxes[1].result, IDOK);
}

TEST_F(Dialogs, InServiceModeNoBoxIsShownItsFirstButtonAnswersAndALineSaysWhat) {
    // The mode is a setting of the whole process. It is switched off again below, or later tests
    // would get no boxes.
    platform::setServiceMode(true);
    int shown = 0;
    platform::test::setModalHook([&](HWND) { ++shown; });
    platform::test::LogCapture log;
    const std::pair<UINT, int> cases[] = {
        {MB_OK, IDOK}, {MB_YESNO, IDYES}, {MB_RETRYCANCEL, IDRETRY}, {MB_OKCANCEL, IDOK}};
    for (const auto& [type, answer] : cases) {
        // The answer is the first button even where a Cancel button exists: MB_RETRYCANCEL gives
        // IDRETRY.
        EXPECT_EQ(MessageBox(0, "Cannot Print directory", "Vessaro", type | MB_ICONSTOP), answer);
    }
    platform::setServiceMode(false);
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
    // One line for each of the four calls, caption before text; the type does not change the
    // wording.
    EXPECT_EQ(log.take(), std::vector<std::string>(
                              4, "vessaro: warn: box not shown: Vessaro: Cannot Print directory"));
}

TEST_F(Dialogs, TheProgramsDialogsCarryTheirControls) {
    const HWND owner = makeWindow();
    const HWND status = CreateDialog(1, "R_HAPPEN", owner, nullptr);
    EXPECT_EQ(platform::test::dialogControlIds(status), (std::vector<int>{200, 201}));
    EXPECT_TRUE(platform::test::isVisible(status));
    char caption[40];
    GetWindowText(status, caption, sizeof caption);
    EXPECT_STREQ(caption, "Vessaro Status");
    const HWND cancel = CreateDialog(1, "R_ABORTDLG", owner, nullptr);
    // Ids need not be unique: -1 appears twice. The leading 2 is IDCANCEL, the button clicked
    // below.
    EXPECT_EQ(platform::test::dialogControlIds(cancel), (std::vector<int>{2, -1, 9000, -1}));
    char text[20];
    GetDlgItemText(cancel, 9000, text, sizeof text);
    EXPECT_STREQ(text, "text");
    // The abort dialog's Cancel button works while its owner is disabled.
    EnableWindow(owner, FALSE);
    static bool cancelled = false;
    // The initialiser above runs once in a process, so a repeated run of the test needs this
    // reset.
    cancelled = false;
    SetWindowText(cancel, "Vessaro");
    platform::test::clickButton(cancel, IDCANCEL);
    MSG msg;
    // The messages are taken out but not dispatched, so what is checked is the command as it was
    // queued for the dialog. The loop ends when the queue is empty.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        if (msg.hwnd == cancel && msg.message == WM_COMMAND && LOWORD(msg.wParam) == IDCANCEL) {
            cancelled = true;
        }
    }
    EXPECT_TRUE(cancelled);
}

} // namespace
