// The message queue: the order in which messages come out, paint only when
// idle, timers through the queue, and modal loops that keep the queue
// flowing.
#include <chrono>
#include <thread>

#include "support/gui_fixture.h"

namespace {

using namespace std::chrono_literals;
using vxtest::GuiTest;

class Queue : public GuiTest {};

TEST_F(Queue, PostedComeFirstInOrderThenTimersThenPaint) {
    const HWND hwnd = makeWindow();
    ASSERT_NE(hwnd, 0);
    // The paint and the timer are set up before anything is posted and still come out last, so the
    // order follows the kind of message and not its age.
    InvalidateRect(hwnd, nullptr, TRUE);
    ASSERT_EQ(SetTimer(hwnd, 7, 50, nullptr), 7u);
    std::this_thread::sleep_for(70ms); // the timer is due
    PostMessage(hwnd, WM_USER + 1, 0, 0);
    PostMessage(hwnd, WM_USER + 2, 0, 0);

    MSG msg;
    std::vector<UINT> order;
    // The bound keeps the test from waiting forever, since GetMessage blocks on an empty queue.
    for (int i = 0; i < 4 && GetMessage(&msg, 0, 0, 0); ++i) {
        order.push_back(msg.message);
        if (msg.message == WM_PAINT) {
            // The message is not dispatched, so nothing else would validate the window, and an
            // invalid window keeps producing WM_PAINT.
            ValidateRect(hwnd, nullptr);
        }
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_TIMER, WM_PAINT}));
}

TEST_F(Queue, PaintWaitsForEverythingPostedAndStopsOnceValid) {
    const HWND hwnd = makeWindow();
    InvalidateRect(hwnd, nullptr, FALSE);
    PostMessage(hwnd, WM_USER, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    // Looking without removing leaves the paint where it is.
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_PAINT);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_PAINT);
    EXPECT_EQ(msg.hwnd, hwnd);
    // Taking WM_PAINT out with PM_REMOVE does not settle it; the window stays invalid until it is
    // validated, and this is what makes the last check find nothing.
    DispatchMessage(&msg); // DefWindowProc validates
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(Queue, QuitComesAfterThePostedMessagesWithItsCode) {
    const HWND hwnd = makeWindow();
    // Called before the post and still delivered after it: the quit waits until the posted
    // messages are gone.
    PostQuitMessage(3);
    PostMessage(hwnd, WM_USER, 0, 0);
    MSG msg;
    EXPECT_TRUE(GetMessage(&msg, 0, 0, 0));
    EXPECT_EQ(msg.message, WM_USER);
    EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    // GetMessage has used up the quit, so an outer loop would not see it again.
    EXPECT_FALSE(platform::test::pendingQuit().has_value());
}

TEST_F(Queue, DispatchCallsTheProcedureAndSendCallsAtOnce) {
    const HWND hwnd = makeWindow();
    // An empty optional leaves the message to the default handling.
    handler() = [](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_USER) {
            return static_cast<LRESULT>(wParam * 2);
        }
        return std::nullopt;
    };
    // The procedure's result comes straight back, 21 * 2 = 42. DispatchMessage passes it on as
    // well, 5 * 2 = 10, for a message that was never in the queue.
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 21, 0), 42);
    MSG msg{hwnd, WM_USER, 5, 0, 0, {}};
    EXPECT_EQ(DispatchMessage(&msg), 10);
    EXPECT_EQ(SendMessage(hwnd + 1000, WM_USER, 1, 0), 0); // no such window
    EXPECT_FALSE(PostMessage(hwnd + 1000, WM_USER, 0, 0));
}

TEST_F(Queue, UpdateWindowPaintsAtOnceOnlyWhenInvalid) {
    const HWND hwnd = makeWindow();
    // The new window has nothing invalid yet, so this call must not paint.
    UpdateWindow(hwnd);
    EXPECT_TRUE(seenOf(WM_PAINT).empty());
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    EXPECT_EQ(seenOf(WM_PAINT).size(), 1u);
}

TEST_F(Queue, ATimerTicksThroughTheQueueAtMostOnceWhilePending) {
    const HWND hwnd = makeWindow();
    ASSERT_NE(SetTimer(hwnd, 1, 20, nullptr), 0u);
    EXPECT_EQ(platform::test::timerInterval(hwnd, 1), 20u);
    // About seven intervals of 20 ms pass, and yet one tick is waiting: ticks do not pile up.
    std::this_thread::sleep_for(150ms); // several intervals go by untaken
    EXPECT_EQ(drainMessageIds(), (std::vector<UINT>{WM_TIMER}));
    // And it keeps ticking.
    ASSERT_TRUE(platform::test::pumpUntil([] { return seenOf(WM_TIMER).size() >= 3; }, 2000));
    EXPECT_EQ(seenOf(WM_TIMER).front().wParam, 1u);
}

TEST_F(Queue, KillTimerTakesThePendingTickAlong) {
    const HWND hwnd = makeWindow();
    SetTimer(hwnd, 5, 10, nullptr);
    // Long enough for a tick to fall due before the timer is killed.
    std::this_thread::sleep_for(40ms);
    EXPECT_TRUE(KillTimer(hwnd, 5));
    MSG msg;
    // The filter lets through WM_TIMER alone, so other messages cannot disturb the check.
    EXPECT_FALSE(PeekMessage(&msg, 0, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_FALSE(platform::test::timerInterval(hwnd, 5).has_value());
    EXPECT_FALSE(KillTimer(hwnd, 5));
}

TEST_F(Queue, SettingTheSameTimerAgainReplacesIt) {
    const HWND hwnd = makeWindow();
    // A minute is far beyond the two seconds waited below, so a tick can come from the second
    // setting only.
    SetTimer(hwnd, 9, 60000, nullptr);
    SetTimer(hwnd, 9, 30, nullptr);
    EXPECT_EQ(platform::test::timerInterval(hwnd, 9), 30u);
    EXPECT_TRUE(platform::test::pumpUntil([] { return !seenOf(WM_TIMER).empty(); }, 2000));
    EXPECT_EQ(SetTimer(hwnd + 1000, 9, 30, nullptr), 0u); // no such window
}

TEST_F(Queue, AnIdleQueueDoesNotWakeUp) {
    makeWindow();
    // Called for its effect: it discards the wakeups that creating the window caused.
    platform::test::takeQueueWakeups();
    platform::test::pumpFor(300);
    // Only the end of the pump itself may wake it.
    EXPECT_LE(platform::test::takeQueueWakeups(), 1);
}

TEST_F(Queue, ARunningTimerWakesTheQueue) {
    const HWND hwnd = makeWindow();
    SetTimer(hwnd, 1, 20, nullptr);
    platform::test::takeQueueWakeups();
    platform::test::pumpFor(200);
    // Ten ticks would fit into 200 ms; asking for three leaves room for a slow machine.
    EXPECT_GE(platform::test::takeQueueWakeups(), 3);
    EXPECT_GE(seenOf(WM_TIMER).size(), 3u);
}

// While a modal box or dialog is open, the owner's timer keeps firing.
TEST_F(Queue, AMessageBoxKeepsTheTimerFlowingAndDisablesItsOwner) {
    const HWND hwnd = makeWindow();
    static HWND box = 0;
    static bool ownerDisabledMeanwhile = false;
    box = 0;
    ownerDisabledMeanwhile = false;
    platform::test::setModalHook([](HWND dialog) { box = dialog; });
    handler() = [](HWND w, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // Testing for exactly the third tick clicks the button once, however many ticks follow.
        // MessageBox is blocking by then, so these ticks can arrive through its own loop only.
        if (message == WM_TIMER && seenOf(WM_TIMER).size() == 3 && box != 0) {
            ownerDisabledMeanwhile = !IsWindowEnabled(w);
            platform::test::clickButton(box, IDOK);
        }
        return std::nullopt;
    };
    SetTimer(hwnd, 1, 15, nullptr);
    EXPECT_EQ(MessageBox(hwnd, "Hello", "Vessaro", MB_OK | MB_ICONQUESTION), IDOK);
    EXPECT_GE(seenOf(WM_TIMER).size(), 3u);
    EXPECT_TRUE(ownerDisabledMeanwhile);
    // The owner must be usable again when the call returns.
    EXPECT_TRUE(IsWindowEnabled(hwnd));
    EXPECT_FALSE(IsWindow(box));
    const auto boxes = platform::test::takeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, hwnd);
    EXPECT_EQ(boxes[0].text, "Hello");
    EXPECT_EQ(boxes[0].caption, "Vessaro");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONQUESTION);
    EXPECT_EQ(boxes[0].result, IDOK);
}

// Adding 40 tells EndDialog's result apart from a bare button id: IDOK is 1, so DialogBox gives
// 41.
BOOL endOnCommand(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND) {
        EndDialog(dialog, static_cast<int>(LOWORD(wParam)) + 40);
        return TRUE;
    }
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

TEST_F(Queue, ADialogBoxKeepsTheTimerFlowingAndGivesEndDialogsResult) {
    const HWND hwnd = makeWindow();
    static HWND dialog = 0;
    dialog = 0;
    platform::test::setModalHook([](HWND d) { dialog = d; });
    handler() = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_TIMER && seenOf(WM_TIMER).size() == 3 && dialog != 0) {
            EXPECT_TRUE(platform::test::isVisible(dialog));
            platform::test::clickButton(dialog, IDOK);
        }
        return std::nullopt;
    };
    // The timer has to run before DialogBox is called, because the click that ends the dialog
    // comes from the third tick.
    SetTimer(hwnd, 1, 15, nullptr);
    EXPECT_EQ(DialogBox(1, "R_ABOUTBOX", hwnd, endOnCommand), IDOK + 40);
    EXPECT_GE(seenOf(WM_TIMER).size(), 3u);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(IsWindowEnabled(hwnd));
    // A missing template gives -1 at once, without a modal loop.
    EXPECT_EQ(DialogBox(1, "NO_SUCH_DIALOG", hwnd, endOnCommand), -1);
}

TEST_F(Queue, AQuitInsideAModalLoopEndsItAndStaysForTheOuterLoop) {
    const HWND hwnd = makeWindow();
    platform::test::setModalHook([](HWND) { PostQuitMessage(4); });
    MessageBox(hwnd, "Bye", "Vessaro", MB_OKCANCEL);
    EXPECT_TRUE(IsWindowEnabled(hwnd));
    // The box is gone although no button was pressed.
    EXPECT_EQ(platform::test::topLevelWindows(), std::vector<HWND>{hwnd});
    MSG msg;
    // The modal loop has noticed the quit but not used it up, so the outer loop still gets it with
    // its code, 4.
    EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));
    EXPECT_EQ(msg.wParam, 4u);
}

TEST_F(Queue, ADialogBoxWhoseOwnerGoesEndsWithMinusOne) {
    const HWND hwnd = makeWindow();
    // Posted and not sent, so the owner is closed from within the dialog's modal loop. No command
    // arrives, endOnCommand never calls EndDialog, and the result is -1.
    platform::test::setModalHook([hwnd](HWND) { PostMessage(hwnd, WM_CLOSE, 0, 0); });
    EXPECT_EQ(DialogBox(1, "R_ABOUTBOX", hwnd, endOnCommand), -1);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(platform::test::topLevelWindows().empty());
}

TEST_F(Queue, ATimerProcedureIsCalledInsteadOfTheWindow) {
    const HWND hwnd = makeWindow();
    static int calls = 0;
    calls = 0;
    SetTimer(hwnd, 3, 10, [](HWND, UINT, UINT id, DWORD) { calls += id == 3 ? 1 : 100; });
    EXPECT_TRUE(platform::test::pumpUntil([] { return calls >= 2; }, 2000));
    // The ticks went to the procedure given to SetTimer, so the window has seen no WM_TIMER.
    EXPECT_TRUE(seenOf(WM_TIMER).empty());
}

} // namespace
