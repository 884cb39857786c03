// Windows: the window table, classes, creation and destruction, showing,
// captions, enabling and the keyboard focus.
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <cstring>
#include <map>
#include <memory>

#include "frame_widgets.h"
#include "gui_internal.h"

namespace platform::detail {

namespace {

// Owns the table that maps handles to windows and carries each window from creation to
// destruction. CreateWindow finds a registered class, adds an entry, builds the widgets and sends
// WM_CREATE; ShowWindow reports the first size and activates; DestroyWindow tears down in a fixed
// order. Messages reach a procedure through callWindow. Such a procedure may destroy the very
// window it serves, so code that goes on after a call keeps the handle and looks the window up
// again. The focus and active handles are shared state, which eraseWindow clears when their window
// goes.
struct WindowClass {
    WNDCLASS wc;
    std::string name;
    std::string menuName;
};

std::map<HWND, std::unique_ptr<Window>> windows; // handles grow, so oldest first
std::vector<WindowClass> classes;
HWND focusWindow = 0;
HWND activeWindow = 0;
// One counter for windows, icons and accelerator tables alike. It is incremented before use, so
// the first handle is 0x101.
HANDLE lastHandle = 0x100;

WindowClass* findClass(std::string_view name) {
    for (WindowClass& c : classes) {
        if (c.name.size() == name.size() &&
            strncasecmp(c.name.data(), name.data(), name.size()) == 0) {
            // Points into a vector, so it holds good only until the next class is registered.
            return &c;
        }
    }
    return nullptr;
}

QSize defaultWindowSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize available = screen != nullptr ? screen->availableSize() : QSize(800, 600);
    // Three quarters of the room on the screen: the fallback of 800 by 600 gives 600 by 450.
    return {available.width() * 3 / 4, available.height() * 3 / 4};
}

// Activates the application the way the window system reports it.
void activateTopLevel(Window& w) {
    activeWindow = w.hwnd;
    if (w.widget != nullptr) {
        w.widget->activateWindow();
    }
    setApplicationActiveNow(true);
}

} // namespace

HANDLE newHandle() {
    // Numbers are not handed out again when a window goes, so an old handle fails the lookup and
    // does not name a newer window.
    return ++lastHandle;
}

Window* findWindow(HWND hwnd) {
    const auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

Window* addWindow(WindowKind kind) {
    auto w = std::make_unique<Window>();
    w->hwnd = newHandle();
    w->kind = kind;
    // Taken before the move empties w. The Window stays at this address until its entry is erased.
    Window* raw = w.get();
    windows.emplace(raw->hwnd, std::move(w));
    return raw;
}

std::vector<HWND> allWindows() {
    // A copy of the handles, so that callers can send messages or destroy windows while they loop.
    // A handle may be dead when its turn comes and has to be looked up again.
    std::vector<HWND> out;
    out.reserve(windows.size());
    for (const auto& [hwnd, w] : windows) {
        out.push_back(hwnd);
    }
    return out;
}

bool isTopLevel(const Window& w) {
    return w.kind != WindowKind::Control;
}

Window* windowOfWidget(const QWidget* widget) {
    // Climbs from the widget through its parents, so the nearest one that belongs to a window
    // decides. A child deep inside a client area thus leads to its frame.
    for (const QWidget* p = widget; p != nullptr; p = p->parentWidget()) {
        for (const auto& [hwnd, w] : windows) {
            if (w->widget == p || (w->client != nullptr && w->client == p)) {
                return w.get();
            }
        }
    }
    return nullptr;
}

void eraseWindow(HWND hwnd) {
    if (focusWindow == hwnd) {
        focusWindow = 0;
    }
    if (activeWindow == hwnd) {
        activeWindow = 0;
    }
    // Frees the Window, so pointers to it are dead from here on. The widget is not deleted and no
    // message is sent.
    windows.erase(hwnd);
}

void destroyAllWindowsSilently() {
    // Top-level widgets own their children's widgets; controls only lose
    // their entries.
    std::vector<QPointer<QWidget>> widgets;
    for (auto& [hwnd, w] : windows) {
        if (w->kind == WindowKind::Frame || w->kind == WindowKind::Dialog) {
            // Held through QPointer, since deleting one widget can take another in this list with
            // it; that pointer then reads null and its delete does nothing. Foreign widgets are
            // not collected.
            widgets.push_back(w->widget);
        }
    }
    // The table is emptied before the widgets go, so anything their deletion sets off finds no
    // window to call.
    windows.clear();
    focusWindow = 0;
    activeWindow = 0;
    for (const QPointer<QWidget>& widget : widgets) {
        delete widget.data();
    }
    classes.clear();
}

LRESULT callWindow(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (w.kind) {
    case WindowKind::Frame:
        return w.proc != nullptr ? w.proc(w.hwnd, message, wParam, lParam)
                                 : DefWindowProc(w.hwnd, message, wParam, lParam);
    case WindowKind::Dialog: {
        // Copied before the procedure runs, because it may destroy the dialog and leave w
        // dangling.
        const HWND hwnd = w.hwnd;
        if (w.dlgProc != nullptr && w.dlgProc(hwnd, message, wParam, lParam)) {
            return TRUE;
        }
        // What a dialog does with what its procedure leaves alone.
        switch (message) {
        case WM_CLOSE:
            // Closing a dialog becomes the Cancel command, posted so that it runs after this call
            // has returned.
            postMessage(hwnd, WM_COMMAND, IDCANCEL, 0);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        default:
            return 0;
        }
    }
    case WindowKind::Control:
    case WindowKind::Foreign:
        // These kinds have no procedure here, so a message sent to one is dropped and answered
        // with 0.
        return 0;
    }
    return 0;
}

} // namespace platform::detail

using namespace platform::detail;

BOOL RegisterClass(const WNDCLASS* wc) {
    if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr ||
        findClass(wc->lpszClassName) != nullptr) {
        return FALSE;
    }
    // The names are copied into strings, so the lookups don't depend on the caller's memory.
    WindowClass c{*wc, wc->lpszClassName, wc->lpszMenuName ? wc->lpszMenuName : ""};
    classes.push_back(std::move(c));
    return TRUE;
}

HWND CreateWindow(const char* className, const char* windowName, DWORD style, int x, int y,
                  int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    const WindowClass* c = className != nullptr ? findClass(className) : nullptr;
    if (c == nullptr) {
        return 0;
    }
    Window& w = *addWindow(WindowKind::Frame);
    const HWND hwnd = w.hwnd;
    // A caller that passes no instance gets the one of the class; the menu below is loaded from
    // it.
    w.instance = instance != 0 ? instance : c->wc.hInstance;
    w.proc = c->wc.lpfnWndProc;
    w.classStyle = c->wc.style;
    w.style = style;
    w.background = c->wc.hbrBackground;
    w.owner = parent;
    w.text = windowName != nullptr ? windowName : "";
    // WS_CAPTION is made of more than one bit, so the test is for the whole value. A window
    // without WS_POPUP has a caption whatever else its style says.
    const bool captioned = (style & WS_CAPTION) == WS_CAPTION || (style & WS_POPUP) == 0;
    buildFrameWidgets(w, !captioned);
    w.widget->setWindowTitle(QString::fromLatin1(w.text.c_str()));
    if (c->wc.hIcon != 0) {
        const QImage icon = iconImage(c->wc.hIcon);
        if (!icon.isNull()) {
            w.widget->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
        }
    }
    // A default width lets the window system choose the whole size.
    const QSize chosen = defaultWindowSize();
    QSize size(width, height);
    if (width == CW_USEDEFAULT || width <= 0) {
        // With 1920 by 1040 available, a default width gives 1440 by 780 and the height passed in
        // is ignored. Width 300 with a default height gives 300 by 780.
        size = chosen;
    } else if (height == CW_USEDEFAULT || height <= 0) {
        size.setHeight(chosen.height());
    }
    w.widget->resize(size);
    if (x != CW_USEDEFAULT) {
        // With a default x the window isn't moved and y is ignored. A default y beside a given x
        // counts as 0.
        w.widget->move(x, y == CW_USEDEFAULT ? 0 : y);
    }
    if (menu == 0 && !c->menuName.empty()) {
        menu = LoadMenu(w.instance, c->menuName.c_str());
    }
    w.menu = menu;
    // Menu bar and layout come before WM_CREATE, so a handler that asks for the client size meets
    // a frame already laid out.
    w.menuBarDirty = menu != 0;
    refreshMenuBar(w);
    layoutFrame(w);
    // The handler may register classes or destroy the window, so neither c nor w is used after
    // this call. An answer of -1 refuses the creation.
    if (callWindow(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (Window* created = findWindow(hwnd); created != nullptr && (style & WS_VISIBLE)) {
        ShowWindow(hwnd, SW_SHOW);
    }
    return findWindow(hwnd) != nullptr ? hwnd : 0;
}

BOOL ShowWindow(HWND hwnd, int cmdShow) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->widget == nullptr) {
        return FALSE;
    }
    const BOOL wasVisible = w->widget->isVisible() ? TRUE : FALSE;
    if (cmdShow == SW_HIDE) {
        w->widget->hide();
        return wasVisible;
    }
    flushMenuBars();
    switch (cmdShow) {
    case SW_SHOWMAXIMIZED:
        w->widget->showMaximized();
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        w->widget->showMinimized();
        break;
    default:
        w->widget->show();
        break;
    }
    // True once in a window's life; hiding and showing again neither repeats the first WM_SIZE nor
    // activates the window.
    const bool firstShow = !w->everShown;
    w->everShown = true;
    if (w->kind == WindowKind::Frame) {
        layoutFrame(*w);
        if (firstShow) {
            // The first size goes out at once, before the first paint.
            const QSize size = w->client->size();
            w->reportedClientSize = size;
            // A WM_SIZE still in the queue is out of date, as the call below delivers the current
            // size itself. For 640 by 480, lParam has 640 in the low word and 480 in the high
            // word.
            removePosted([hwnd](const MSG& m) { return m.hwnd == hwnd && m.message == WM_SIZE; });
            callWindow(
                *w, WM_SIZE, 0,
                MAKELPARAM(static_cast<WORD>(size.width()), static_cast<WORD>(size.height())));
            // The WM_SIZE handler may have destroyed the window.
            w = findWindow(hwnd);
            if (w == nullptr) {
                return wasVisible;
            }
            if (w->widget != nullptr) {
                w->client->setFocus();
                focusWindow = hwnd;
            }
        }
    }
    if (firstShow && cmdShow != SW_SHOWNOACTIVATE && cmdShow != SW_SHOWMINIMIZED &&
        cmdShow != SW_MINIMIZE) {
        activateTopLevel(*w);
    }
    return wasVisible;
}

void SetWindowText(HWND hwnd, const char* text) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return;
    }
    // Kept even when there is no widget, because GetWindowText reads this copy.
    w->text = text != nullptr ? text : "";
    if (w->widget == nullptr) {
        return;
    }
    const QString qtext = QString::fromLatin1(w->text.c_str());
    if (w->kind == WindowKind::Control) {
        if (auto* label = qobject_cast<QLabel*>(w->widget.data())) {
            // Setting text on a QLabel would replace its picture, so for an icon the text is
            // merely stored.
            if (w->controlKind != ControlKind::Icon) {
                label->setText(qtext);
            }
        } else if (auto* button = qobject_cast<QPushButton*>(w->widget.data())) {
            button->setText(qtext);
        }
    } else {
        w->widget->setWindowTitle(qtext);
    }
}

int GetWindowText(HWND hwnd, char* buffer, int size) {
    const Window* w = findWindow(hwnd);
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    if (w == nullptr) {
        return 0;
    }
    // Leaves room for the terminator: "Hello" with size 4 gives "Hel" and returns 3.
    const int n = std::min(static_cast<int>(w->text.size()), size - 1);
    std::memcpy(buffer, w->text.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

BOOL DestroyWindow(HWND hwnd) {
    Window* w = findWindow(hwnd);
    // The flag stops a second pass: a WM_DESTROY handler that calls DestroyWindow on its own
    // window gets FALSE.
    if (w == nullptr || w->destroying) {
        return FALSE;
    }
    w->destroying = true;
    // Owned windows go first, as on the classic platform.
    for (HWND other : allWindows()) {
        const Window* o = findWindow(other);
        // Controls also name their dialog as owner, but they are left for the loop further down.
        if (o != nullptr && o->owner == hwnd && isTopLevel(*o)) {
            DestroyWindow(other);
        }
    }
    // Destroying the owned windows ran their procedures, so the old pointer can't be relied on.
    w = findWindow(hwnd);
    if (w == nullptr) {
        return TRUE;
    }
    // Whichever way it became active: by the program, or by the window
    // system (a window of a library, the user's click).
    const bool wasActive =
        activeWindow == hwnd || (w->widget != nullptr && isTopLevel(*w) && w->widget->isVisible() &&
                                 w->widget->isActiveWindow());
    // Read now, like the activation state above: hiding the window changes the one, and erasing
    // its entry takes the other away.
    const HWND owner = w->owner;
    if (w->widget != nullptr && isTopLevel(*w)) {
        w->widget->hide();
    }
    callWindow(*w, WM_DESTROY, 0, 0);
    // After WM_DESTROY, so that timers set by the handler go as well.
    killTimersOf(hwnd);
    w = findWindow(hwnd);
    if (w == nullptr) {
        return TRUE;
    }
    if (w->menu != 0) {
        destroyMenuTree(w->menu);
        w->menu = 0;
    }
    for (HWND control : w->controls) {
        // Just the table entries go here; the widgets are deleted along with the dialog's own.
        eraseWindow(control);
    }
    if (w->kind == WindowKind::Control) {
        if (Window* dialog = findWindow(w->owner)) {
            // A control destroyed by itself must also leave its dialog's list, or a dead handle
            // would stay in it.
            std::erase(dialog->controls, hwnd);
        }
    }
    // Widget and ownership are noted before eraseWindow frees w. If the widget is already gone,
    // the pointer is null and the delete harmless.
    QPointer<QWidget> widget = w->widget;
    // A foreign window's widget belongs to someone else: it is hidden above but not deleted.
    const bool ownsWidget = w->kind != WindowKind::Foreign;
    eraseWindow(hwnd);
    if (ownsWidget) {
        delete widget.data();
    }
    // The owner takes the activation back, after the window has gone from
    // the screen: the window system would otherwise hand the focus to the
    // root window, and the next switch away and back would go unseen.
    if (wasActive) {
        // The owner is looked up by handle, since it may have gone in the meantime or never have
        // been given.
        if (Window* o = findWindow(owner); o != nullptr && o->widget != nullptr) {
            activeWindow = owner;
            o->widget->raise();
            o->widget->activateWindow();
        }
    }
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return findWindow(hwnd) != nullptr ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    const Window* w = findWindow(hwnd);
    return w != nullptr && w->enabled ? TRUE : FALSE;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // Even with nothing to draw, BeginPaint is needed to empty the invalid region; otherwise
        // the window would be asked to paint again and again.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_QUERYENDSESSION:
        return TRUE;
    default:
        return 0;
    }
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    // The result is the state before the call: TRUE if the window was disabled.
    const BOOL wasDisabled = w->enabled ? FALSE : TRUE;
    w->enabled = enable != FALSE;
    if (w->widget != nullptr) {
        w->widget->setEnabled(w->enabled);
    }
    if (!w->enabled && focusWindow != 0) {
        // A disabled window keeps no keyboard focus.
        const Window* f = findWindow(focusWindow);
        // The focus may also sit in something the window owns, such as a control of a disabled
        // dialog.
        if (f != nullptr && (focusWindow == hwnd || f->owner == hwnd)) {
            focusWindow = 0;
        }
    }
    return wasDisabled;
}

HWND SetFocus(HWND hwnd) {
    const HWND previous = GetFocus();
    if (hwnd == 0) {
        // Handle 0 takes the focus away, while an unknown handle below leaves it where it is. Both
        // return the previous holder.
        focusWindow = 0;
        return previous;
    }
    Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return previous;
    }
    focusWindow = hwnd;
    if (w->kind == WindowKind::Frame && w->client != nullptr) {
        // In a frame the client area takes the keyboard, not the outer widget with its menu and
        // scroll bars.
        w->client->setFocus();
    } else if (w->widget != nullptr) {
        w->widget->setFocus();
    }
    return previous;
}

HWND GetFocus() {
    // A handle whose window no longer exists is reported as 0.
    return findWindow(focusWindow) != nullptr ? focusWindow : 0;
}

HWND GetActiveWindow() {
    return findWindow(activeWindow) != nullptr ? activeWindow : 0;
}

void GetClientRect(HWND hwnd, RECT* rect) {
    if (rect == nullptr) {
        return;
    }
    *rect = RECT{};
    const Window* w = findWindow(hwnd);
    if (w == nullptr || w->widget == nullptr) {
        return;
    }
    // A frame is measured by its client widget; a window without one, by its whole widget. With no
    // window or widget the rectangle stays all zero.
    const QSize size = w->client != nullptr ? w->client->size() : w->widget->size();
    rect->right = size.width();
    rect->bottom = size.height();
}

HINSTANCE GetWindowInstance(HWND hwnd) {
    const Window* w = findWindow(hwnd);
    return w != nullptr ? w->instance : 0;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = findWindow(hwnd);
    // Runs the procedure directly and returns its answer, without going through the queue.
    return w != nullptr ? callWindow(*w, message, wParam, lParam) : 0;
}

namespace platform::detail {
void noteFocusWidget(QWidget* widget) {
    // Follows focus changes that Qt reports, such as a click or the Tab key. A widget that belongs
    // to no window here leaves the recorded focus unchanged.
    if (Window* w = windowOfWidget(widget)) {
        // A control of a dialog, or a frame through its client area.
        for (HWND control : w->controls) {
            const Window* c = findWindow(control);
            if (c != nullptr && c->widget == widget) {
                focusWindow = control;
                return;
            }
        }
        focusWindow = w->hwnd;
    }
}
} // namespace platform::detail
