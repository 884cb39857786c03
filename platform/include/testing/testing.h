// Hooks for the tests: they drive the real windows, dialogs and devices of
// the platform and read back what the program did. Not used by the program:
// the testing libraries hold them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/core.h"
#include "testing/printer.h"
#include "win/types.h"
#include "win/user.h"

namespace platform::test {

// Destroys every window, timer, dialog and queued message, and forgets the
// registered classes, so that the next test starts as a fresh process would.
void reset();

// Runs the message loop (dispatching through IsDialogMessage for open
// dialogs) for the given time, or until the predicate holds. pumpUntil gives
// whether the predicate held.
void pumpFor(int ms);
bool pumpUntil(const std::function<bool()>& done, int timeout_ms);

// Called once for every modal dialog or message box, right after it is shown
// (inside its own modal loop). The hook may click a button or post a command
// to end it; a hook left unset leaves the dialog to the user.
using ModalHook = std::function<void(HWND dialog)>;
void setModalHook(ModalHook hook);

struct MessageBoxRecord {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    int result;
};
// Every message box shown since the last call.
std::vector<MessageBoxRecord> takeMessageBoxes();

// Every TextOut on any device context since recording started.
struct TextOutRecord {
    HDC hdc;
    int x;
    int y;
    std::string text;
};
void startTextOutRecording();
std::vector<TextOutRecord> takeTextOutRecords();

// Real input, delivered to the window's widget through the window system.
void pressKey(HWND hwnd, UINT virtualKey);
// The same with Shift, Ctrl or Alt held: FSHIFT, FCONTROL, FALT.
void pressKey(HWND hwnd, UINT virtualKey, BYTE modifiers);
void clickButton(HWND dialog, int controlId);
// Turns the mouse wheel over the window's client area by `eighths` of a
// degree (120 a notch; positive away from the user), with FSHIFT held or not.
void turnWheel(HWND hwnd, int eighths, BYTE modifiers = 0);
// Triggers a real scroll-bar action (SB_ code) on the window's bar.
void scrollBarAction(HWND hwnd, int bar, int code);
// Drags the bar's thumb to the position and lets it go, as the mouse does.
void dragScrollThumb(HWND hwnd, int bar, int position);
// Picks a menu item of the window's menu bar as the user would.
void chooseMenuItem(HWND hwnd, UINT id);
// The application gains or loses activation in the window system.
void setApplicationActive(bool active);
// Resizes the window's client area. The messages that follow are
// dispatched, and the frame follows the scroll bars that the program shows
// or hides for the new size until the client area has the size asked.
void resizeClient(HWND hwnd, int width, int height);
// Asks the window system to close the window (its close button).
void requestClose(HWND hwnd);

// What the window shows.
bool isVisible(HWND hwnd);
bool scrollBarVisible(HWND hwnd, int bar);
// The client area's back buffer as 0xAARRGGBB pixels.
std::uint32_t clientPixel(HWND hwnd, int x, int y);
bool saveClientImage(HWND hwnd, const std::string& pngPath);
bool saveWindowImage(HWND hwnd, const std::string& pngPath);
// The menu bar's extension button (shown when the menu overflows the width)
// as drawn, 0xAARRGGBB pixels row by row; empty while it is hidden.
std::vector<std::uint32_t> menuExtensionPixels(HWND hwnd);
// The invalid region's bounding rectangle; empty when the window is valid.
RECT invalidBounds(HWND hwnd);
// Top-level windows and dialogs that exist, oldest first.
std::vector<HWND> topLevelWindows();
// The control ids of a dialog, in template order.
std::vector<int> dialogControlIds(HWND dialog);
// Where a window is, in pixels: a control within its dialog's client area,
// a top-level window on the screen (its client area, without decorations).
RECT windowRect(HWND hwnd);
// The dialog font's average character width (x) and height (y) in pixels:
// four horizontal and eight vertical dialog units.
POINT dialogBaseUnits();

// A pixel of a loaded icon as 0xAARRGGBB; 0 where it is transparent.
std::uint32_t iconPixel(HICON icon, int x, int y);

// The interval of a running timer, or nothing.
std::optional<UINT> timerInterval(HWND hwnd, UINT id);

// The exit code of a quit message that waits in the queue, or nothing.
std::optional<int> pendingQuit();
// How often the queue has come back from waiting in the window system
// since the last call: an idle program with no timers comes back never.
int takeQueueWakeups();

} // namespace platform::test
