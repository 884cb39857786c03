// Shared state of the window-system services: the window table, the queue's
// internal entry points, menus, timers and resources as the other GUI files
// reach them. Only the platform's own sources include this.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/resources.h"
#include "win/user.h"

class QKeyEvent;
class QMenuBar;
class QAction;
class QScrollBar;

class QCloseEvent;

namespace platform::detail {

using Clock = std::chrono::steady_clock;

// One handle space for windows, menus, device contexts, accelerator tables
// and icons: a handle of one kind is never a valid handle of another, and a
// handle is never reused, so a stale one stays detectably stale.
HANDLE newHandle();

enum class WindowKind {
    Frame,   // a window of a registered class: back buffer, menu bar, scroll bars
    Dialog,  // a dialog from a template, or a message box
    Control, // a control inside a dialog
    Foreign, // a top-level Qt widget made elsewhere and registered as a window
};

struct ScrollBarState {
    QScrollBar* bar = nullptr;
    int minPos = 0;
    int maxPos = 0;
    int pos = 0;
    bool shown = false;
};

struct Window {
    HWND hwnd = 0;
    WindowKind kind = WindowKind::Frame;
    HINSTANCE instance = 0;
    WNDPROC proc = nullptr;
    DLGPROC dlgProc = nullptr;
    UINT classStyle = 0;
    DWORD style = 0;
    HBRUSH background = 0;
    // Top-level windows: the owner; controls: their dialog.
    HWND owner = 0;
    std::string text;
    bool enabled = true;
    bool everShown = false;
    bool destroying = false;

    QPointer<QWidget> widget; // the top-level widget, or the control's widget

    // Frame windows.
    QWidget* client = nullptr;
    QMenuBar* menuBar = nullptr;
    QWidget* corner = nullptr;
    HMENU menu = 0;
    bool menuBarDirty = false;
    ScrollBarState hbar;
    ScrollBarState vbar;
    // In device pixels, at the screen's device-pixel ratio, so that text is
    // drawn as sharp as the window system's own; painted and measured in
    // the client area's coordinates (bufferSize).
    QImage buffer;
    // At a ratio of 1 the buffer is a view of the top left of this image, the
    // size of the whole frame: a scroll bar shown or hidden then changes the
    // client area in place, with no new image (2 ms of page faults a time).
    QImage bufferStorage;
    QRegion invalid;
    bool eraseNeeded = false;
    QSize reportedClientSize{-1, -1};

    // Dialogs and their controls.
    std::vector<HWND> controls; // in template order
    int controlId = 0;
    ControlKind controlKind = ControlKind::Static;
    bool defaultButton = false;
    bool tabStop = false;
    bool dialogEnded = false;
    int dialogResult = 0;
};

// The window table, oldest first.
Window* findWindow(HWND hwnd);
Window* addWindow(WindowKind kind);
std::vector<HWND> allWindows();
bool isTopLevel(const Window& w);
Window* windowOfWidget(const QWidget* widget);
// Removes the entry without any message; the caller has dealt with the widget.
void eraseWindow(HWND hwnd);
void destroyAllWindowsSilently();

// Calls the window's or dialog's procedure.
LRESULT callWindow(Window& w, UINT message, WPARAM wParam, LPARAM lParam);

// Queue.
struct KeyInfo {
    Qt::KeyboardModifiers modifiers;
    char character = 0;
};
void postMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, KeyInfo key = {});
// The window system's close request becomes WM_CLOSE: the program decides
// whether the window goes.
void closeByProgram(HWND hwnd, QCloseEvent* event);
void removePosted(const std::function<bool(const MSG&)>& match);
// Waits for the next message as GetMessage does. Gives false without a
// message when the deadline passes or `stop` holds (checked whenever the
// window system has delivered something).
bool waitMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax,
                 std::optional<Clock::time_point> deadline, const std::function<bool()>* stop);
void wakeQueue();
void resetQueue();
std::optional<int> pendingQuitCode();
// The key state that goes with the message last taken from the queue.
KeyInfo currentKeyInfo();
// The application's activation, as the window system reports it; applied
// when the queue is next looked at, so that a quick flip in between (one
// window closing, another taking over) reaches nobody.
void noteApplicationActive(bool active);
void setApplicationActiveNow(bool active);
bool applicationActive();
void resetActivation();
// The modal loop of dialogs and message boxes.
void runModal(HWND dialog, const std::function<bool()>& done);
// Called once for every modal dialog or message box, right after it is
// shown, inside its own modal loop; none is set in the program.
using ModalHook = std::function<void(HWND dialog)>;
extern ModalHook modalHook;
void callModalHook(HWND dialog);

// Timers.
struct DueTimer {
    HWND hwnd;
    UINT id;
    TIMERPROC proc;
};
std::optional<DueTimer> takeDueTimer(HWND filter, bool remove);
// The next time a timer that the filter lets through falls due.
std::optional<Clock::time_point> earliestTimer(HWND filter);
void killTimersOf(HWND hwnd);
void resetTimers();
struct Timer {
    HWND hwnd;
    UINT id;
    UINT interval_ms;
    TIMERPROC proc;
    Clock::time_point due;
};
extern std::vector<Timer> timers;

// Painting and frames.
QFont windowFont();
QColor brushColour(HBRUSH brush);
void layoutFrame(Window& w);
void clientSizeMaybeChanged(Window& w);
// The back buffer's size in client coordinates.
QSize bufferSize(const Window& w);
void invalidate(Window& w, const QRect& rect, bool erase);
HWND windowNeedingPaint(HWND filter);
void removeWindowDeviceContexts();
class DeviceContext;
void removeDeviceContextsIf(const std::function<bool(DeviceContext&)>& match);
void flushMenuBars();

// Menus.
void installMenuBarStyle();
void markMenuChanged(HMENU menu);
void refreshMenuBar(Window& w);
void destroyMenuTree(HMENU menu);
void resetMenus();
bool menuItemChecked(HMENU menu, UINT id);
QAction* menuAction(HWND hwnd, UINT id);

// Dialogs.
HWND addControl(Window& dialog, ControlKind kind, int id, std::string_view text, DWORD style,
                const QRect& rect);
void installDialogKeys(Window& dialog, QWidget* widget);
std::vector<HWND> tabStops(const Window& dialog);
// Gives the dialog's widget a window frame per its style.
void applyDialogFrame(QWidget* widget, DWORD style);
void placeOnOwner(QWidget* widget, HWND owner, QPoint offset);
void setTransientOwner(QWidget* widget, HWND owner);

// Message boxes. A watch, when set, sees every box when it is shown and
// again when it has ended; none is set in the program.
struct MessageBoxWatch {
    std::function<void(std::uint64_t serial, HWND owner, const std::string& text,
                       const std::string& caption, UINT type)>
        shown;
    std::function<void(std::uint64_t serial, int result)> ended;
};
void setMessageBoxWatch(MessageBoxWatch watch);

// Resources.
const ResourceTable* resourcesOf(HINSTANCE instance);
const DialogResource* findDialogResource(HINSTANCE instance, std::string_view name);
const MenuResource* findMenuResource(HINSTANCE instance, std::string_view name);
QImage iconImage(HICON icon);
HICON loadIconNamed(HINSTANCE instance, std::string_view name);
const std::vector<AccelResource>* accelTable(HACCEL accel);

// Session end: installSessionEnd listens for the signals that
// host/session_signals.h catches, and for the desktop's log-out.
void installSessionEnd();
void requestSessionEnd();
bool takeSessionEndRequest();
void runSessionEnd();
void resetSessionEnd();

// The display's connection has failed: Qt ends the process after it says so.
bool displayConnectionBroken();
// Ends the program as at a session end, the cause logged, with
// EXIT_UNAVAILABLE.
[[noreturn]] void endForLostDisplay(const char* remark);

// A watch on TextOut, on any device context; none is set in the program.
using TextOutWatch = std::function<void(HDC hdc, int x, int y, std::string_view text)>;
void setTextOutWatch(TextOutWatch watch);

// Keys: Qt keys to virtual keys and back.
UINT virtualKeyOf(int qtKey);
int qtKeyOf(UINT virtualKey);
void postKeyEvent(HWND hwnd, const QKeyEvent& event, bool down);
// The window system moved the keyboard focus to this widget.
void noteFocusWidget(QWidget* widget);

} // namespace platform::detail
