// Message boxes: a dialog of our own (text, icon, buttons per type), modal
// through the application's loop like any dialog box.
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QStyle>

#include "gui_internal.h"
#include "host/host.h"
#include "host/log.h"

namespace platform::detail {

namespace {

// Builds a message box as a dialog window with controls, runs it modally and returns the id that
// ended it. MessageBox measures the text, lays out icon, text and button row, disables the owner
// and enters runModal. Meanwhile messageBoxProc turns WM_COMMAND into EndDialog, which supplies
// the result the loop waits for. In service mode no window is made and the answer is picked at
// once.
constexpr int TEXT_ID = 0xFFFF;
constexpr int ICON_ID = 20;

// Reached through a function: a watch may be set during static
// initialisation, before a plain global of this file would be.
MessageBoxWatch& watch() {
    static MessageBoxWatch set;
    return set;
}
// Pairs the watch's shown and ended calls when boxes nest. The first box gets 1; boxes answered in
// service mode take no number.
std::uint64_t lastSerial = 0;

struct ButtonSpec {
    int id;
    const char* text;
};

// The order matters: the first entry becomes the default button and is the answer in service mode,
// for example IDYES for MB_YESNO. Unknown types fall back to OK, so the list is never empty and
// front() is valid.
std::vector<ButtonSpec> buttonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL:
        return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
        return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default:
        return {{IDOK, "OK"}};
    }
}

std::optional<QStyle::StandardPixmap> iconOf(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        return QStyle::SP_MessageBoxCritical;
    case MB_ICONQUESTION:
        return QStyle::SP_MessageBoxQuestion;
    case MB_ICONEXCLAMATION:
        return QStyle::SP_MessageBoxWarning;
    case MB_ICONASTERISK:
        return QStyle::SP_MessageBoxInformation;
    default:
        return std::nullopt;
    }
}

bool hasButton(const Window& box, int id) {
    for (HWND control : box.controls) {
        const Window* c = findWindow(control);
        if (c != nullptr && c->controlKind == ControlKind::Button && c->controlId == id) {
            return true;
        }
    }
    return false;
}

int buttonCount(const Window& box) {
    int n = 0;
    for (HWND control : box.controls) {
        const Window* c = findWindow(control);
        n += c != nullptr && c->controlKind == ControlKind::Button ? 1 : 0;
    }
    return n;
}

BOOL messageBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    const Window* box = findWindow(hwnd);
    if (box == nullptr || message != WM_COMMAND) {
        return FALSE;
    }
    const int id = LOWORD(wParam);
    // Only an id the box offers can end it. A Yes/No box has no Cancel button, so closing its
    // frame sends IDCANCEL to no effect and the box stays open.
    if (hasButton(*box, id)) {
        EndDialog(hwnd, id);
    } else if (id == IDCANCEL && buttonCount(*box) == 1 && hasButton(*box, IDOK)) {
        // A box with only OK closes on Escape, with OK.
        EndDialog(hwnd, IDOK);
    }
    return TRUE;
}

class BoxWidget final : public QFrame {
  public:
    explicit BoxWidget(HWND hwnd) : hwnd_(hwnd) {}

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    HWND hwnd_;
};

void BoxWidget::closeEvent(QCloseEvent* event) {
    // Qt must not close the widget itself. The request goes through the queue as a Cancel command,
    // and MessageBox destroys the window after its loop.
    event->ignore();
    if (findWindow(hwnd_) != nullptr) {
        postMessage(hwnd_, WM_COMMAND, IDCANCEL, 0);
    }
}

} // namespace

void setMessageBoxWatch(MessageBoxWatch w) {
    watch() = std::move(w);
}

} // namespace platform::detail

using namespace platform::detail;

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    const std::string boxText = text != nullptr ? text : "";
    const std::string boxCaption = caption != nullptr ? caption : "Error";
    if (platform::serviceMode()) {
        // Nobody could answer it: the first button, which is the one that
        // goes on in every box of the program, and a line instead.
        platform::log::write(platform::log::Level::Warn, "box not shown: %s: %s",
                             boxCaption.c_str(), boxText.c_str());
        return buttonsOf(type).front().id;
    }
    const std::uint64_t serial = ++lastSerial;
    if (watch().shown) {
        watch().shown(serial, owner, boxText, boxCaption, type);
    }
    Window& box = *addWindow(WindowKind::Dialog);
    const HWND hwnd = box.hwnd;
    // A handle that names no window counts as no owner, which also skips the placing and disabling
    // below.
    box.owner = findWindow(owner) != nullptr ? owner : 0;
    box.dlgProc = messageBoxProc;
    box.style = WS_POPUP | WS_CAPTION;
    box.text = boxCaption;
    if (const Window* o = findWindow(box.owner)) {
        box.instance = o->instance;
    }
    auto* widget = new BoxWidget(hwnd);
    box.widget = widget;
    applyDialogFrame(widget, box.style);
    widget->setWindowTitle(QString::fromLatin1(box.text.c_str()));

    // Most sizes follow from the font. A height of 16 gives a margin of 16, buttons 26 high and
    // gaps of 8.
    const QFontMetrics fm(widget->font());
    const int margin = fm.height();
    const int lineHeight = fm.height();
    int x = margin;
    const int top = margin;
    int iconHeight = 0;
    if (const auto pixmap = iconOf(type)) {
        const QIcon icon = widget->style()->standardIcon(*pixmap, nullptr, widget);
        const HWND iconHwnd = addControl(box, ControlKind::Icon, ICON_ID, "", WS_CHILD | WS_VISIBLE,
                                         QRect(x, top, 32, 32));
        if (auto* label = qobject_cast<QLabel*>(findWindow(iconHwnd)->widget.data())) {
            label->setPixmap(icon.pixmap(32, 32));
        }
        x += 32 + margin;
        iconHeight = 32;
    }
    // The text wraps at about 50 characters and grows downwards.
    const QString qtext = QString::fromLatin1(boxText.c_str());
    const int maxWidth = fm.averageCharWidth() * 50;
    // The height of 10000 is only room to wrap in; the rectangle returned is that of the wrapped
    // text.
    const QRect textBounds =
        fm.boundingRect(QRect(0, 0, maxWidth, 10000), Qt::TextWordWrap | Qt::AlignLeft, qtext);
    const int textWidth = std::max(textBounds.width(), fm.averageCharWidth() * 10) + 2;
    const int textHeight = std::max(textBounds.height(), lineHeight);
    // Text lower than the icon is centred beside it: 16 high next to 32 starts 8 down. Taller text
    // starts at the top.
    addControl(box, ControlKind::Static, TEXT_ID, boxText, WS_CHILD | WS_VISIBLE | SS_LEFT,
               QRect(x, top + std::max(0, (iconHeight - textHeight) / 2), textWidth, textHeight));

    const std::vector<ButtonSpec> buttons = buttonsOf(type);
    const int buttonWidth =
        std::max(fm.averageCharWidth() * 10, fm.horizontalAdvance("Cancel") + 24);
    const int buttonHeight = lineHeight + 10;
    const int gap = margin / 2;
    // Three buttons of 80 with gaps of 8 take 3 * 80 + 2 * 8 = 256.
    const int rowWidth =
        static_cast<int>(buttons.size()) * buttonWidth + static_cast<int>(buttons.size() - 1) * gap;
    const int contentWidth = std::max(x + textWidth + margin, rowWidth + 2 * margin);
    const int buttonTop = top + std::max(iconHeight, textHeight) + margin;
    // The row is centred: 256 wide in a content width of 300, it starts at 22.
    int bx = (contentWidth - rowWidth) / 2;
    bool first = true;
    for (const ButtonSpec& b : buttons) {
        addControl(box, ControlKind::Button, b.id, b.text,
                   WS_CHILD | WS_VISIBLE | WS_TABSTOP | (first ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                   QRect(bx, buttonTop, buttonWidth, buttonHeight));
        bx += buttonWidth + gap;
        first = false;
    }
    widget->resize(contentWidth, buttonTop + buttonHeight + margin);
    installDialogKeys(box, widget);
    // Centred on the owner, or on the screen.
    if (const Window* o = findWindow(box.owner); o != nullptr && o->widget != nullptr) {
        const QRect area = o->widget->frameGeometry();
        placeOnOwner(widget, 0, area.center() - QPoint(widget->width() / 2, widget->height() / 2));
        setTransientOwner(widget, box.owner);
    }

    // An owner that is already disabled, perhaps by an outer box, is left alone here and must not
    // be enabled afterwards.
    const bool disableOwner = box.owner != 0 && IsWindowEnabled(box.owner);
    // Copied because the box may be destroyed during the loop; from there on only handles are
    // used, looked up afresh.
    const HWND ownerHwnd = box.owner;
    if (disableOwner) {
        EnableWindow(ownerHwnd, FALSE);
    }
    const std::vector<HWND> stops = tabStops(box);
    ShowWindow(hwnd, SW_SHOW);
    if (!stops.empty()) {
        SetFocus(stops.front());
    }
    runModal(hwnd, [hwnd] {
        const Window* b = findWindow(hwnd);
        return b == nullptr || b->dialogEnded;
    });
    // Stays 0 when the loop ends without EndDialog, as on a quit message or when the box was
    // destroyed from elsewhere.
    int result = 0;
    if (const Window* b = findWindow(hwnd); b != nullptr && b->dialogEnded) {
        result = b->dialogResult;
    }
    // Enabled before the box goes, so that the window system can hand activation back to the
    // owner. The owner may itself have been destroyed meanwhile.
    if (disableOwner && IsWindow(ownerHwnd)) {
        EnableWindow(ownerHwnd, TRUE);
    }
    DestroyWindow(hwnd);
    // Tested again because the watch may have been replaced while the box was open.
    if (watch().ended) {
        watch().ended(serial, result);
    }
    return result;
}
