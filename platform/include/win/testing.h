// Hooks for the tests: they drive the real windows, dialogs and devices of
// the platform and read back what the program did. Not used by the program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win/comm.h"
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

// Live counts, for leak checks.
int liveProcInstances();
int liveGlobalBlocks();
int liveLocalBlocks();

// An in-memory serial device: OpenComm of its port text reaches it instead
// of a host device. The test plays the plotter: it feeds bytes, holds and
// raises CTS and DSR, and reads what the program wrote and did to the lines.
class MemoryComm {
  public:
    virtual ~MemoryComm() = default;
    // Bytes from the plotter, arriving at the port.
    virtual void feed(std::span<const BYTE> bytes) = 0;
    // Bytes that have left the output queue for the plotter since the last call.
    virtual std::vector<BYTE> takeWritten() = 0;
    virtual void setCts(bool raised) = 0;
    virtual void setDsr(bool raised) = 0;
    virtual bool rts() const = 0;
    virtual bool dtr() const = 0;
    // Every modem-line change the program made, in order: "RTS+", "RTS-",
    // "DTR+", "DTR-".
    virtual std::vector<std::string> lineHistory() const = 0;
    // The settings last applied with SetCommState.
    virtual DCB settings() const = 0;
    virtual bool isOpen() const = 0;
    virtual int openCount() const = 0;
    // The device fails as an unplugged adapter does (hang-up, EIO).
    virtual void fail() = 0;
    // The device works again.
    virtual void restore() = 0;
};
// Installs the device under the port text (e.g. "COM7:"); it stays until
// reset() or removeMemoryComm.
std::shared_ptr<MemoryComm> installMemoryComm(std::string_view portText);
void removeMemoryComm(std::string_view portText);

// A printer driver that records instead of printing: CreateDC with its
// driver name (case ignored) gives a printer device context whose pages,
// lines and escapes are kept here for the test to read.
struct TestPrinterSetup {
    POINT pageSize{};            // what GETPHYSPAGESIZE reports, device units
    bool reportsPageSize = true; // false: GETPHYSPAGESIZE fails and leaves its point alone
    TEXTMETRIC metrics{};        // the printer's font
    bool refuseStartDoc = false;
    int refusePage = 0; // the NEWFRAME that ends this page (counted from 1) fails; 0: none
    // Runs inside NEWFRAME and ENDDOC, just before the abort procedure is
    // called, with the number of the page being ended (0 in ENDDOC).
    std::function<void(int page)> beforeAbortProc;
};

struct PrintedLine {
    int x;
    int y;
    std::string text;
};

enum class PrintoutState { Open, Delivered, Discarded };

// One document, from STARTDOC on.
struct TestPrintout {
    std::string name;
    // Every page begun, in order; while the document is open the last one is
    // the page being drawn. A trailing page left empty at ENDDOC is dropped.
    std::vector<std::vector<PrintedLine>> pages;
    PrintoutState state = PrintoutState::Open;
};

// The device and port that CreateDC was given; nothing for a null port.
struct TestPrinterContext {
    std::string device;
    std::optional<std::string> port;
};

struct TestPrinterLog {
    std::vector<TestPrinterContext> created; // every CreateDC, in order
    std::vector<int> escapes;                // every Escape on its contexts, in order
    std::vector<TestPrintout> printouts;
    int abortProcCalls = 0;
    int liveContexts = 0;
};

// Installs the driver until removeTestPrinter; the log is shared
// by all of its contexts.
std::shared_ptr<TestPrinterLog> installTestPrinter(std::string_view driverName,
                                                   TestPrinterSetup setup);
void removeTestPrinter(std::string_view driverName);

} // namespace platform::test
