// Dialogs built from templates: modeless (CreateDialog) and modal
// (DialogBox, run by the application's own loop so the queue keeps
// flowing), their controls, and the dialog keys of IsDialogMessage.
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWindow>
#include <cctype>
#include <cstring>

#include "embed/embedding.h"
#include "gui_internal.h"

namespace platform::detail {

namespace {

// The id Enter sends when no push button has the focus and none is marked as default.
constexpr int DEFAULT_BUTTON_ID = IDOK;

// Hands a close request to closeByProgram instead of letting QFrame close by itself. It keeps the
// handle rather than a pointer to the Window entry.
class DialogWidget final : public QFrame {
  public:
    explicit DialogWidget(HWND hwnd) : hwnd_(hwnd) {}

  protected:
    void closeEvent(QCloseEvent* event) override { closeByProgram(hwnd_, event); }

  private:
    HWND hwnd_;
};

// Keys of a dialog and its controls go through the queue, where
// IsDialogMessage gives Enter, Escape and Tab their meaning.
class DialogKeys final : public QObject {
  public:
    using QObject::QObject;

  protected:
    // Returning true stops Qt from delivering the event to the widget. Keys of a widget that
    // belongs to no known window are left to Qt.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        const HWND hwnd = hwndOf(widget);
        if (hwnd == 0) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        postKeyEvent(hwnd, *key, event->type() == QEvent::KeyPress);
        // Space presses a focused push button the Qt way; every other key
        // stays with the queue, and is not handed on to the dialog again.
        return key->key() != Qt::Key_Space;
    }

  private:
    // windowOfWidget can give the dialog for a widget inside it, so the controls are searched for
    // the widget itself first. Without a match the key belongs to the window as a whole.
    static HWND hwndOf(const QWidget* widget) {
        Window* w = windowOfWidget(widget);
        if (w == nullptr) {
            return 0;
        }
        for (HWND control : w->controls) {
            const Window* c = findWindow(control);
            if (c != nullptr && c->widget == widget) {
                return control;
            }
        }
        return w->hwnd;
    }
};

// One filter serves all dialogs, as it holds no state and finds the window anew for each event.
// The application is its parent, so the first call must come after QApplication exists.
DialogKeys* dialogKeys() {
    static DialogKeys* keys = new DialogKeys(QApplication::instance());
    return keys;
}

// Adding half the divisor rounds to the nearest pixel: 10 units at a base of 7 are 17.5 pixels,
// and (70 + 2) / 4 gives 18.
int toPixelsX(int units, int baseX) {
    return (units * baseX + 2) / 4;
}
// The same rounding by eighths: 9 units at a base of 15 are 16.875 pixels, and (135 + 4) / 8 gives
// 17.
int toPixelsY(int units, int baseY) {
    return (units * baseY + 4) / 8;
}

// Foreign windows pass as dialogs here, which lets EndDialog and the item calls accept them.
// IsDialogMessage refuses them with a check of its own.
Window* dialogOf(HWND hwnd) {
    Window* w = findWindow(hwnd);
    return w != nullptr && (w->kind == WindowKind::Dialog || w->kind == WindowKind::Foreign)
               ? w
               : nullptr;
}

// With duplicate ids the control added first is found.
Window* controlOf(HWND dialog, int id) {
    const Window* d = dialogOf(dialog);
    if (d == nullptr) {
        return nullptr;
    }
    for (HWND control : d->controls) {
        Window* c = findWindow(control);
        // Ids compare as the 16-bit values they were: -1 is 0xFFFF.
        if (c != nullptr && static_cast<WORD>(c->controlId) == static_cast<WORD>(id)) {
            return c;
        }
    }
    return nullptr;
}

// Does not look at whether the button is enabled; the Enter handling checks that before it sends
// the command.
HWND defaultButton(const Window& dialog) {
    for (HWND control : dialog.controls) {
        const Window* c = findWindow(control);
        if (c != nullptr && c->controlKind == ControlKind::Button && c->defaultButton) {
            return control;
        }
    }
    return 0;
}

// The enabled push button whose text marks this key with '&' ("&Ok": O).
const Window* buttonWithMnemonic(const Window& dialog, UINT vk) {
    // Key codes equal the character for capital letters and digits alone, so other keys can't be
    // compared with the text.
    if (!((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))) {
        return nullptr;
    }
    for (HWND control : dialog.controls) {
        const Window* c = findWindow(control);
        if (c == nullptr || c->controlKind != ControlKind::Button || !c->enabled) {
            continue;
        }
        const std::string& text = c->text;
        // Stopping one short of the end keeps text[i + 1] in range and lets a trailing '&' mark
        // nothing.
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '&') {
                // In "Save && &Exit" the pair at 5 and 6 is stepped over as one, so the '&' at 8
                // is read as the mark of E. Without the extra step the second '&' would be taken
                // for a mark of its own.
                if (text[i + 1] != '&' &&
                    std::toupper(static_cast<unsigned char>(text[i + 1])) == static_cast<int>(vk)) {
                    return c;
                }
                ++i; // "&&" is a plain ampersand
            }
        }
    }
    return nullptr;
}

// Goes round at both ends. When the focus is on none of the stops, the first one gets it, in
// either direction.
void moveFocus(const Window& dialog, bool backwards) {
    const std::vector<HWND> stops = tabStops(dialog);
    if (stops.empty()) {
        return;
    }
    const HWND focus = GetFocus();
    auto it = std::find(stops.begin(), stops.end(), focus);
    std::size_t index = 0;
    if (it != stops.end()) {
        const auto at = static_cast<std::size_t>(it - stops.begin());
        // The size is added before 1 is taken off so that the unsigned index can't fall below
        // zero: from 0 of 3 stops, backwards gives (0 + 3 - 1) % 3 = 2.
        index = backwards ? (at + stops.size() - 1) % stops.size() : (at + 1) % stops.size();
    }
    SetFocus(stops[index]);
}

} // namespace

void applyDialogFrame(QWidget* widget, DWORD style) {
    Qt::WindowFlags flags = Qt::Dialog;
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared. A
    // dialog with just one of them has a border but no title bar.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        // A title bar without a system menu: no close button either.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    } else {
        flags |= Qt::FramelessWindowHint;
        if (auto* frame = qobject_cast<QFrame*>(widget);
            frame != nullptr && (style & (WS_DLGFRAME | WS_BORDER | DS_MODALFRAME))) {
            frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
            frame->setLineWidth(2);
        }
    }
    // Qt hides a widget when its window flags change, so this belongs before the dialog is shown.
    widget->setWindowFlags(flags);
}

void setTransientOwner(QWidget* widget, HWND owner) {
    const Window* o = findWindow(owner);
    if (o == nullptr || o->widget == nullptr) {
        return;
    }
    // The window system keeps an owned window above its owner.
    widget->winId();
    // The winId call makes Qt create the native window, without which windowHandle would be null.
    // The owner may still lack one, and then no link is made.
    if (widget->windowHandle() != nullptr && o->widget->windowHandle() != nullptr) {
        widget->windowHandle()->setTransientParent(o->widget->windowHandle());
    }
}

// The offset counts from the top left of the owner's client area, or of its whole widget when it
// has none. Without an owner it counts from the origin of the screen coordinates.
void placeOnOwner(QWidget* widget, HWND owner, QPoint offset) {
    QPoint origin(0, 0);
    if (const Window* o = findWindow(owner); o != nullptr && o->widget != nullptr) {
        const QWidget* area = o->client != nullptr ? o->client : o->widget.data();
        origin = area->mapToGlobal(QPoint(0, 0));
    }
    setTransientOwner(widget, owner);
    widget->move(origin + offset);
}

void installDialogKeys(Window&, QWidget* widget) {
    widget->installEventFilter(dialogKeys());
}

// The order is that in which the controls were added, so for a template it is the template's. The
// list is built anew on each call, so a control enabled or disabled since is taken into account.
std::vector<HWND> tabStops(const Window& dialog) {
    std::vector<HWND> out;
    for (HWND control : dialog.controls) {
        const Window* c = findWindow(control);
        if (c != nullptr && c->tabStop && c->enabled && c->widget != nullptr) {
            out.push_back(control);
        }
    }
    return out;
}

// Enters a control in the window table, builds its widget as a child of the dialog's and appends
// it to the dialog's list. The dialog's widget must exist already. That child link also makes Qt
// delete the control with the dialog.
HWND addControl(Window& dialog, ControlKind kind, int id, std::string_view text, DWORD style,
                const QRect& rect) {
    Window& c = *addWindow(WindowKind::Control);
    const HWND hwnd = c.hwnd;
    const HWND dialogHwnd = dialog.hwnd;
    c.owner = dialogHwnd;
    c.instance = dialog.instance;
    c.controlKind = kind;
    c.controlId = id;
    c.style = style;
    c.text = std::string(text);
    const QString qtext = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    QWidget* widget = nullptr;
    switch (kind) {
    case ControlKind::Static: {
        auto* label = new QLabel(qtext, dialog.widget);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        // The low four bits hold one number, not separate flags, so they are compared as a whole.
        // Values other than SS_CENTER and SS_RIGHT align to the left.
        const DWORD align = style & 0x0F;
        Qt::Alignment a = Qt::AlignLeft;
        if (align == SS_CENTER) {
            a = Qt::AlignHCenter;
        } else if (align == SS_RIGHT) {
            a = Qt::AlignRight;
        }
        label->setAlignment(a | Qt::AlignTop);
        widget = label;
        break;
    }
    case ControlKind::Icon: {
        auto* label = new QLabel(dialog.widget);
        // For an icon the text is the name of the icon resource, not something to show. If no
        // image comes of it, the label stays empty.
        const QImage image = iconImage(loadIconNamed(dialog.instance, text));
        if (!image.isNull()) {
            label->setPixmap(QPixmap::fromImage(image));
        }
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
    }
    case ControlKind::Button: {
        auto* button = new QPushButton(qtext, dialog.widget);
        c.defaultButton = (style & 0x0F) == BS_DEFPUSHBUTTON;
        // A push button is a tab stop even without WS_TABSTOP in its style.
        c.tabStop = true;
        button->setDefault(c.defaultButton);
        // IsDialogMessage picks the button for Enter from c.defaultButton, so Qt must not choose
        // one of its own by focus.
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::StrongFocus);
        // Captures handles instead of the Window references, as the dialog may be gone by the time
        // of a click. The command is posted rather than sent, so the program's handler doesn't
        // run, and perhaps destroy the button, inside Qt's own click handling.
        QObject::connect(button, &QPushButton::clicked, button, [dialogHwnd, hwnd, id] {
            if (findWindow(dialogHwnd) != nullptr) {
                postMessage(dialogHwnd, WM_COMMAND, static_cast<WORD>(id),
                            MAKELPARAM(static_cast<WORD>(hwnd), 0));
            }
        });
        widget = button;
        break;
    }
    }
    if (style & WS_TABSTOP) {
        c.tabStop = true;
    }
    // Both places must agree: tab stops and marked letters go by the entry's flag, mouse and focus
    // by the widget.
    if (style & WS_DISABLED) {
        c.enabled = false;
        widget->setEnabled(false);
    }
    QRect geometry = rect;
    if (kind == ControlKind::Icon) {
        // An icon control takes the size of its icon.
        if (const QLabel* label = qobject_cast<QLabel*>(widget); !label->pixmap().isNull()) {
            // Grows but never shrinks the rectangle: 20 by 40 with an icon of 32 by 32 becomes 32
            // by 40.
            geometry.setSize(geometry.size().expandedTo(label->pixmap().size()));
        }
    }
    widget->setGeometry(geometry);
    widget->show();
    c.widget = widget;
    installDialogKeys(dialog, widget);
    dialog.controls.push_back(hwnd);
    return hwnd;
}

// Builds the window and its controls hidden, lets the program set them up in WM_INITDIALOG, then
// sets the focus and shows the result. The dialog procedure can destroy the dialog on the way, so
// the handle is looked up again after each such step, and d must not be used past that message.
HWND createDialogFrom(const DialogResource& tmpl, HINSTANCE instance, HWND owner, DLGPROC proc,
                      bool forceVisible) {
    Window& d = *addWindow(WindowKind::Dialog);
    const HWND hwnd = d.hwnd;
    d.instance = instance;
    d.owner = findWindow(owner) != nullptr ? owner : 0;
    d.dlgProc = proc;
    d.style = tmpl.style;
    d.text = std::string(tmpl.caption);
    auto* widget = new DialogWidget(hwnd);
    d.widget = widget;
    applyDialogFrame(widget, tmpl.style);
    widget->setWindowTitle(QString::fromLatin1(d.text.c_str()));
    // Dialog units: a quarter of the dialog font's average character width
    // across, an eighth of its height down.
    const QFontMetrics fm(QApplication::font());
    const int baseX = fm.averageCharWidth();
    const int baseY = fm.height();
    // Read after applyDialogFrame, which may have set the frame. Qt draws the frame inside the
    // widget, so the size grows by it on both sides and the controls move in: with a frame of 2,
    // an area 200 wide needs 204, and a control at 0 stands at 2.
    const int frame = widget->frameWidth();
    widget->resize(toPixelsX(tmpl.cx, baseX) + 2 * frame, toPixelsY(tmpl.cy, baseY) + 2 * frame);
    for (const DialogControlResource& r : tmpl.controls) {
        const QRect rect(toPixelsX(r.x, baseX) + frame, toPixelsY(r.y, baseY) + frame,
                         toPixelsX(r.cx, baseX), toPixelsY(r.cy, baseY));
        addControl(d, r.kind, r.id, r.text, r.style, rect);
    }
    installDialogKeys(d, widget);
    placeOnOwner(widget, d.owner, QPoint(toPixelsX(tmpl.x, baseX), toPixelsY(tmpl.y, baseY)));
    // Taken before WM_INITDIALOG, because the message carries the control that is to get the
    // focus. Without tab stops the default button stands in.
    const std::vector<HWND> stops = tabStops(d);
    HWND first = !stops.empty() ? stops.front() : defaultButton(d);
    // A nonzero answer asks for the focus to be set here; zero means the procedure has seen to it.
    // The lookup must come before SetFocus, as the answer may come from a dialog already
    // destroyed.
    if (callWindow(d, WM_INITDIALOG, static_cast<WPARAM>(first), 0) &&
        findWindow(hwnd) != nullptr && first != 0) {
        SetFocus(first);
    }
    if (findWindow(hwnd) == nullptr) {
        return 0;
    }
    if (forceVisible || (tmpl.style & WS_VISIBLE)) {
        // A modeless dialog that no key can reach (it has no tab stop, like
        // a status window) is shown without taking the activation: the keys
        // stay with the window the user is working in.
        const bool onlyShows = !forceVisible && stops.empty();
        if (onlyShows) {
            widget->setAttribute(Qt::WA_ShowWithoutActivating);
        }
        ShowWindow(hwnd, onlyShows ? SW_SHOWNOACTIVATE : SW_SHOW);
    }
    // Asked once more after ShowWindow, so that a caller gets no handle of a dialog that has gone
    // meanwhile.
    return findWindow(hwnd) != nullptr ? hwnd : 0;
}

} // namespace platform::detail

using namespace platform::detail;

// Enters a widget built elsewhere in the window table, so that it has a handle and can own
// dialogs. Registering the same widget again gives the same handle.
HWND platform::embed::registerForeignWindow(QWidget* widget, HWND owner) {
    if (widget == nullptr) {
        return 0;
    }
    // windowOfWidget may answer for a widget that merely lies inside a window, so the entry counts
    // only if this is its own widget.
    if (Window* existing = windowOfWidget(widget);
        existing != nullptr && existing->widget == widget) {
        return existing->hwnd;
    }
    Window& w = *addWindow(WindowKind::Foreign);
    const HWND hwnd = w.hwnd;
    w.owner = findWindow(owner) != nullptr ? owner : 0;
    w.widget = widget;
    w.everShown = widget->isVisible();
    w.text = widget->windowTitle().toStdString();
    if (const Window* o = findWindow(w.owner)) {
        w.instance = o->instance;
    }
    // Drops the entry when the widget is deleted from outside. The lookup by handle covers an
    // entry erased earlier, and the check of the kind keeps any other sort of window untouched.
    QObject::connect(widget, &QObject::destroyed, [hwnd] {
        if (Window* gone = findWindow(hwnd); gone != nullptr && gone->kind == WindowKind::Foreign) {
            eraseWindow(hwnd);
        }
    });
    return hwnd;
}

// Gives 0 when the template is missing or when the dialog was destroyed while it was being set up.
HWND CreateDialog(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc) {
    const DialogResource* tmpl =
        templateName != nullptr ? findDialogResource(instance, templateName) : nullptr;
    return tmpl != nullptr ? createDialogFrom(*tmpl, instance, owner, proc, false) : 0;
}

// Gives the value passed to EndDialog. A missing template, a dialog that didn't survive its
// creation and one destroyed without EndDialog all give -1.
int DialogBox(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc) {
    const DialogResource* tmpl =
        templateName != nullptr ? findDialogResource(instance, templateName) : nullptr;
    if (tmpl == nullptr) {
        return -1;
    }
    // Remembers whether this call disabled the owner. One that was disabled already, say by an
    // outer modal dialog, must stay so when this dialog ends.
    const bool disableOwner = IsWindow(owner) && IsWindowEnabled(owner);
    if (disableOwner) {
        EnableWindow(owner, FALSE);
    }
    const HWND dialog = createDialogFrom(*tmpl, instance, owner, proc, true);
    int result = -1;
    if (dialog != 0) {
        // The loop ends on EndDialog or when the dialog no longer exists; without the second case
        // a destroyed dialog would keep it running.
        runModal(dialog, [dialog] {
            const Window* d = findWindow(dialog);
            return d == nullptr || d->dialogEnded;
        });
        // Looked up again, since the entry may have been erased while the loop ran.
        if (const Window* d = findWindow(dialog); d != nullptr && d->dialogEnded) {
            result = d->dialogResult;
        }
    }
    // The owner comes back before the dialog goes, so it takes the activation.
    if (disableOwner && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
    }
    DestroyWindow(dialog);
    return result;
}

// Marks and hides the dialog but does not destroy it; DialogBox does that once its loop has
// returned and the result is read. The queue is woken so that the loop can notice the mark without
// waiting for the next message.
BOOL EndDialog(HWND dialog, int result) {
    Window* d = dialogOf(dialog);
    if (d == nullptr) {
        return FALSE;
    }
    d->dialogEnded = true;
    d->dialogResult = result;
    if (d->widget != nullptr) {
        d->widget->hide();
    }
    wakeQueue();
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    const Window* c = controlOf(dialog, id);
    return c != nullptr ? c->hwnd : 0;
}

void SetDlgItemText(HWND dialog, int id, const char* text) {
    if (const Window* c = controlOf(dialog, id)) {
        SetWindowText(c->hwnd, text);
    }
}

UINT GetDlgItemText(HWND dialog, int id, char* buffer, int size) {
    const Window* c = controlOf(dialog, id);
    if (c == nullptr) {
        // A missing control leaves an empty string, so the caller doesn't read what was in the
        // buffer before.
        if (buffer != nullptr && size > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    return static_cast<UINT>(GetWindowText(c->hwnd, buffer, size));
}

// TRUE means the message is dealt with, either as a dialog key or by dispatching it here, so the
// caller must not dispatch it again. FALSE leaves it to the caller.
BOOL IsDialogMessage(HWND dialog, MSG* msg) {
    Window* d = dialogOf(dialog);
    if (d == nullptr || msg == nullptr || d->kind != WindowKind::Dialog) {
        return FALSE;
    }
    const Window* target = findWindow(msg->hwnd);
    // Takes messages for the dialog itself and for controls it owns; those of other windows,
    // including dialogs owned by this one, are refused.
    if (target == nullptr || (msg->hwnd != dialog &&
                              !(target->kind == WindowKind::Control && target->owner == dialog))) {
        return FALSE;
    }
    // An Alt key that marks no button falls through to the normal dispatch at the end.
    if (msg->message == WM_SYSKEYDOWN) {
        // Alt with a button's marked letter.
        if (const Window* b = buttonWithMnemonic(*d, static_cast<UINT>(msg->wParam))) {
            SendMessage(dialog, WM_COMMAND, static_cast<WORD>(b->controlId),
                        MAKELPARAM(static_cast<WORD>(b->hwnd), 0));
            return TRUE;
        }
    }
    if (msg->message == WM_KEYDOWN) {
        switch (msg->wParam) {
        case VK_RETURN: {
            // A focused push button answers Enter itself; else the default one.
            HWND button = 0;
            if (const Window* f = findWindow(GetFocus());
                f != nullptr && f->owner == dialog && f->controlKind == ControlKind::Button) {
                button = f->hwnd;
            } else {
                button = defaultButton(*d);
            }
            const Window* b = findWindow(button);
            const int id = b != nullptr ? b->controlId : DEFAULT_BUTTON_ID;
            // A disabled button swallows Enter: nothing is sent, yet the key counts as handled.
            // With no button at all, IDOK goes out with a zero handle.
            if (b == nullptr || b->enabled) {
                SendMessage(dialog, WM_COMMAND, static_cast<WORD>(id),
                            MAKELPARAM(static_cast<WORD>(button), 0));
            }
            return TRUE;
        }
        case VK_ESCAPE: {
            // The button is looked up for its handle alone. Escape sends IDCANCEL even when the
            // dialog has no such button or it is disabled.
            const Window* cancel = controlOf(dialog, IDCANCEL);
            SendMessage(dialog, WM_COMMAND, IDCANCEL,
                        MAKELPARAM(static_cast<WORD>(cancel != nullptr ? cancel->hwnd : 0), 0));
            return TRUE;
        }
        case VK_TAB:
            moveFocus(*d, (currentKeyInfo().modifiers & Qt::ShiftModifier) != 0);
            return TRUE;
        default:
            // Plain letters work as well as Alt with the letter. With Ctrl held the key is not
            // taken for a button and goes on to the dispatch.
            if (const Window* b = buttonWithMnemonic(*d, static_cast<UINT>(msg->wParam));
                b != nullptr && !(currentKeyInfo().modifiers & Qt::ControlModifier)) {
                SendMessage(dialog, WM_COMMAND, static_cast<WORD>(b->controlId),
                            MAKELPARAM(static_cast<WORD>(b->hwnd), 0));
                return TRUE;
            }
            break;
        }
    }
    // Whatever was not a dialog key, paint and mouse messages included, is delivered here, because
    // TRUE tells the caller's loop to skip it.
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}
