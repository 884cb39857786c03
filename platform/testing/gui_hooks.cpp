// The window-system hooks of the tests: real Qt input on the real widgets,
// and read-back of what the windows show.
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QWheelEvent>
#include <sys/resource.h>

#include "comm/driver.h"
#include "core_reset.h"
#include "gui/gui_internal.h"
#include "gui_reset.h"
#include "testing/testing.h"

using namespace platform::detail;

namespace {

// Goes by the kind alone, so a Foreign window does not count, and a handle that findWindow no
// longer knows gives false.
bool isModelessDialog(HWND hwnd) {
    const Window* w = findWindow(hwnd);
    return w != nullptr && w->kind == WindowKind::Dialog;
}

// Runs a message loop for the test. A message is offered to the dialogs first and, when none takes
// it, translated and dispatched. The loop ends when waitMessage has no more to give, on WM_QUIT,
// or once *stop holds; callers with no condition pass a null stop.
void pump(std::optional<Clock::time_point> deadline, const std::function<bool()>* stop) {
    MSG msg;
    while (waitMessage(&msg, 0, 0, 0, deadline, stop)) {
        if (msg.message == WM_QUIT) {
            // Left for the test (or the program's own loop) to see.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        bool handled = false;
        // The windows are listed anew for each message, since handling the one before may have
        // created or destroyed some. The first dialog to take the message ends the search, so it
        // is not handled twice.
        for (HWND hwnd : allWindows()) {
            if (isModelessDialog(hwnd) && IsDialogMessage(hwnd, &msg)) {
                handled = true;
                break;
            }
        }
        if (!handled) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        // Asked again after each message handled, so that a condition this message made true ends
        // the pump before the next one is taken.
        if (stop != nullptr && (*stop)()) {
            return;
        }
    }
}

// Picks the widget that gets a key meant for the window: the client area of a frame, a control
// itself, and in a dialog whichever child has the focus. The result may be null, which pressKey
// checks.
QWidget* keyTarget(Window& w) {
    switch (w.kind) {
    case WindowKind::Frame:
        return w.client;
    case WindowKind::Control:
        return w.widget;
    case WindowKind::Dialog:
    case WindowKind::Foreign: {
        // The focus counts here when it is on a control this dialog owns; a focus in another
        // window must not draw the key away from the one the test named.
        if (const Window* f = findWindow(GetFocus());
            f != nullptr && f->kind == WindowKind::Control && f->owner == w.hwnd) {
            return f->widget;
        }
        // Qt remembers the child last given the focus even while the window is not active, so this
        // works without real activation. With no such child the dialog's own widget takes the key.
        if (w.widget != nullptr && w.widget->focusWidget() != nullptr) {
            return w.widget->focusWidget();
        }
        return w.widget;
    }
    }
    return nullptr;
}

// The text a key event carries beside its key code. Shift alone alters it, and for letters alone:
// VK 0x51 gives "q", or "Q" with Shift, while Shift+1 still gives "1". Keys without text, such as
// the arrows, give an empty string.
QString keyText(UINT vk, Qt::KeyboardModifiers mods) {
    if (vk >= 'A' && vk <= 'Z') {
        return QString(QChar((mods & Qt::ShiftModifier) ? vk : vk - 'A' + 'a'));
    }
    if ((vk >= '0' && vk <= '9') || vk == VK_SPACE) {
        return QString(QChar(vk));
    }
    switch (vk) {
    case VK_RETURN:
        return QStringLiteral("\r");
    case VK_ESCAPE:
        return QString(QChar(0x1B));
    case VK_TAB:
        return QStringLiteral("\t");
    case VK_BACK:
        return QString(QChar(0x08));
    default:
        return {};
    }
}

// Finds a push button by its control id, or null. A Foreign dialog has its ids in a property of
// its Qt buttons; other dialogs are looked up through GetDlgItem.
QPushButton* buttonOf(HWND dialog, int id) {
    Window* w = findWindow(dialog);
    if (w == nullptr) {
        return nullptr;
    }
    if (w->kind == WindowKind::Foreign) {
        if (w->widget == nullptr) {
            return nullptr;
        }
        for (QPushButton* b : w->widget->findChildren<QPushButton*>()) {
            // The property is tested for validity first because a missing one converts to 0 and
            // would pass for a button with id 0.
            if (b->property("controlId").isValid() && b->property("controlId").toInt() == id) {
                return b;
            }
        }
        return nullptr;
    }
    const HWND control = GetDlgItem(dialog, id);
    const Window* c = findWindow(control);
    // The cast gives null for a control of another widget class, such as a check box, so
    // clickButton leaves those alone.
    return c != nullptr ? qobject_cast<QPushButton*>(c->widget.data()) : nullptr;
}

// Frames alone have these bars here. A value other than SB_HORZ means the vertical one.
QScrollBar* scrollBarOf(HWND hwnd, int bar) {
    const Window* w = findWindow(hwnd);
    if (w == nullptr || w->kind != WindowKind::Frame) {
        return nullptr;
    }
    return bar == SB_HORZ ? w->hbar.bar : w->vbar.bar;
}

} // namespace

void platform::test::reset() {
    resetSessionEnd();
    destroyAllWindowsSilently();
    removeWindowDeviceContexts();
    resetMenus();
    resetTimers();
    forgetRecords();
    comm::closeAllPorts();
    forgetMemoryComms();
    forgetModelledUarts();
    // What the window system still has to say about the windows just gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The queue and the activation come after the Qt events above, whose handlers may still post
    // messages or change the activation; reset earlier, they could carry leftovers into the next
    // test.
    resetQueue();
    resetActivation();
    // The result is dropped on purpose: the call moves the baseline, so that the next test does
    // not count the waits made so far.
    takeQueueWakeups();
}

void platform::test::setModalHook(ModalHook hook) {
    detail::modalHook = std::move(hook);
}

std::optional<int> platform::test::pendingQuit() {
    return pendingQuitCode();
}

// Counted as the kernel counts this thread's waits, so that the program
// keeps no count of its own: the queue is the only thing here that waits.
int platform::test::takeQueueWakeups() {
    // The baseline of the last call. If the thread's total was 120 then and is 125 now, the result
    // is 5. The total belongs to the calling thread but the baseline is shared, so calls must come
    // from one and the same thread; other blocking waits of that thread count too.
    static long seen = 0;
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const long n = usage.ru_nvcsw - seen;
    seen = usage.ru_nvcsw;
    return static_cast<int>(n);
}

std::optional<UINT> platform::test::timerInterval(HWND hwnd, UINT id) {
    for (const detail::Timer& t : detail::timers) {
        if (t.hwnd == hwnd && t.id == id) {
            return t.interval_ms;
        }
    }
    return std::nullopt;
}

void platform::test::pumpFor(int ms) {
    // A negative time becomes 0. With no stop condition, a WM_QUIT is what can end this before the
    // deadline.
    pump(Clock::now() + std::chrono::milliseconds(std::max(ms, 0)), nullptr);
}

bool platform::test::pumpUntil(const std::function<bool()>& done, int timeout_ms) {
    // A condition that holds already returns without a message being taken. It is asked many
    // times, so it should have no side effects.
    if (done()) {
        return true;
    }
    pump(Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0)), &done);
    // Asked once more because the pump may have ended at the deadline or on WM_QUIT, neither of
    // which says whether the condition holds.
    return done();
}

void platform::test::pressKey(HWND hwnd, UINT virtualKey) {
    pressKey(hwnd, virtualKey, 0);
}

// Sends a press and a release straight to the target widget. sendEvent is synchronous, so the
// handlers have run when this returns. An unknown window or a key with no Qt counterpart is
// ignored.
void platform::test::pressKey(HWND hwnd, UINT virtualKey, BYTE modifiers) {
    Window* w = findWindow(hwnd);
    const int key = qtKeyOf(virtualKey);
    if (w == nullptr || key == 0) {
        return;
    }
    QWidget* target = keyTarget(*w);
    // The window system gives a disabled window no keys.
    if (target == nullptr || !target->isEnabled() || !IsWindowEnabled(hwnd)) {
        return;
    }
    Qt::KeyboardModifiers mods;
    if (modifiers & FSHIFT) {
        mods |= Qt::ShiftModifier;
    }
    if (modifiers & FCONTROL) {
        mods |= Qt::ControlModifier;
    }
    if (modifiers & FALT) {
        mods |= Qt::AltModifier;
    }
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, and its focus handling expects that
    // for moving backwards.
    if (virtualKey == VK_TAB && (mods & Qt::ShiftModifier)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backtab, mods, keyText(virtualKey, mods));
        QCoreApplication::sendEvent(target, &press);
    } else {
        QKeyEvent press(QEvent::KeyPress, key, mods, keyText(virtualKey, mods));
        QCoreApplication::sendEvent(target, &press);
    }
    // The press may have destroyed the window, as when Escape closes a dialog; its target is then
    // gone too, and there is nothing to release the key on.
    if (findWindow(hwnd) == nullptr) {
        return;
    }
    QKeyEvent release(QEvent::KeyRelease, key, mods, keyText(virtualKey, mods));
    QCoreApplication::sendEvent(target, &release);
}

void platform::test::clickButton(HWND dialog, int controlId) {
    if (QPushButton* b = buttonOf(dialog, controlId)) {
        // click() does nothing on a disabled button, as with a real mouse.
        b->click();
    }
}

// Turns the wheel over the middle of the client area. The amount is in eighths of a degree, Qt's
// unit: 120 is one notch of a common wheel, and positive turns away from the user. Of the
// modifiers, Shift alone is passed on.
void platform::test::turnWheel(HWND hwnd, int eighths, BYTE modifiers) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->client == nullptr) {
        return;
    }
    const Qt::KeyboardModifiers mods = (modifiers & FSHIFT) ? Qt::ShiftModifier : Qt::NoModifier;
    const QPointF at(w->client->width() / 2.0, w->client->height() / 2.0);
    QWheelEvent event(at, w->client->mapToGlobal(at), QPoint(), QPoint(0, eighths), Qt::NoButton,
                      mods, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w->client, &event);
}

void platform::test::scrollBarAction(HWND hwnd, int bar, int code) {
    QScrollBar* s = scrollBarOf(hwnd, bar);
    if (s == nullptr || !s->isEnabled()) {
        return;
    }
    switch (code) {
    case SB_LINEUP:
        s->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case SB_LINEDOWN:
        s->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case SB_PAGEUP:
        s->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case SB_PAGEDOWN:
        s->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case SB_TOP:
        s->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
    case SB_BOTTOM:
        s->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    case SB_THUMBTRACK:
        // SliderMove changes no position by itself; it reports the thumb as moved to where it
        // stands.
        s->triggerAction(QAbstractSlider::SliderMove);
        break;
    case SB_THUMBPOSITION:
        // Press and release without a move, so the bar signals the end of a drag at its present
        // position.
        s->setSliderDown(true);
        s->setSliderDown(false);
        break;
    default:
        break;
    }
}

void platform::test::dragScrollThumb(HWND hwnd, int bar, int position) {
    QScrollBar* s = scrollBarOf(hwnd, bar);
    if (s == nullptr || !s->isEnabled()) {
        return;
    }
    // The thumb must be down before it moves, since Qt emits sliderMoved only for a held slider.
    // The position is clamped to the bar's range, and the release ends the drag.
    s->setSliderDown(true);
    s->setSliderPosition(position);
    s->setSliderDown(false);
}

void platform::test::chooseMenuItem(HWND hwnd, UINT id) {
    flushMenuBars();
    if (!IsWindowEnabled(hwnd)) {
        return;
    }
    if (QAction* action = menuAction(hwnd, id); action != nullptr && action->isEnabled()) {
        action->trigger();
    }
}

void platform::test::setApplicationActive(bool active) {
    noteApplicationActive(active);
}

// Resizes the frame until its client area has the size asked, in at most four rounds. The window
// is looked up anew in each, as the program may destroy it while handling the resize.
void platform::test::resizeClient(HWND hwnd, int width, int height) {
    const QSize wanted(std::max(width, 0), std::max(height, 0));
    // The scroll bars that the program shows for the new size take room of
    // their own; the frame follows until the client area has the size asked.
    for (int round = 0; round < 4; ++round) {
        Window* w = findWindow(hwnd);
        if (w == nullptr || w->kind != WindowKind::Frame || w->widget == nullptr) {
            return;
        }
        if (round > 0 && w->client->size() == wanted) {
            return;
        }
        // What the frame adds around the client area now. A 640x480 frame with a 620x440 client
        // adds 20x40, so 300x200 needs 320x240. If a 15 pixel bar then appears at the side, the
        // next round measures 35 and widens the frame to 335.
        const QSize extra = w->widget->size() - w->client->size();
        w->widget->resize(wanted + extra);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Laid out before the next round measures the client, which would otherwise still have its
        // old size.
        if (Window* after = findWindow(hwnd)) {
            layoutFrame(*after);
        }
        pump(Clock::now(), nullptr);
    }
}

void platform::test::requestClose(HWND hwnd) {
    if (Window* w = findWindow(hwnd); w != nullptr && w->widget != nullptr) {
        // Goes through Qt's close event, so whatever handles that event can refuse and the window
        // may remain.
        w->widget->close();
    }
}

bool platform::test::isVisible(HWND hwnd) {
    const Window* w = findWindow(hwnd);
    return w != nullptr && w->widget != nullptr && w->widget->isVisible();
}

bool platform::test::scrollBarVisible(HWND hwnd, int bar) {
    const QScrollBar* s = scrollBarOf(hwnd, bar);
    // isHidden tells whether the bar itself was hidden; isVisible would also be false for a shown
    // bar in a window not yet on screen.
    return s != nullptr && !s->isHidden();
}

std::uint32_t platform::test::clientPixel(HWND hwnd, int x, int y) {
    const Window* w = findWindow(hwnd);
    if (w == nullptr) {
        return 0;
    }
    // The device pixel at the client point's top left.
    const qreal ratio = w->buffer.devicePixelRatio();
    // At a ratio of 1.5 the point (3, 1) becomes (4.5, 1.5) and rounds to (5, 2). A point outside
    // the buffer gives 0, as does an unknown window.
    const QPoint at = (QPointF(x, y) * ratio).toPoint();
    if (!w->buffer.valid(at)) {
        return 0;
    }
    return static_cast<std::uint32_t>(w->buffer.pixel(at));
}

// Saves the window's drawing buffer as it stands, at device resolution and without child widgets,
// whereas saveWindowImage has Qt render the widget with its children.
bool platform::test::saveClientImage(HWND hwnd, const std::string& pngPath) {
    const Window* w = findWindow(hwnd);
    return w != nullptr && !w->buffer.isNull() &&
           w->buffer.save(QString::fromStdString(pngPath), "PNG");
}

bool platform::test::saveWindowImage(HWND hwnd, const std::string& pngPath) {
    const Window* w = findWindow(hwnd);
    if (w == nullptr || w->widget == nullptr) {
        return false;
    }
    return w->widget->grab().save(QString::fromStdString(pngPath), "PNG");
}

std::vector<std::uint32_t> platform::test::menuExtensionPixels(HWND hwnd) {
    flushMenuBars();
    const Window* w = findWindow(hwnd);
    if (w == nullptr || w->menuBar == nullptr) {
        return {};
    }
    // The bar's one tool button is its extension.
    auto* button = w->menuBar->findChild<QToolButton*>();
    if (button == nullptr || !button->isVisible()) {
        return {};
    }
    // This format stores a pixel as one QRgb, which the cast of the rows below relies on.
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint32_t> pixels;
    // Copied row by row from the top, so pixel (x, y) lands at y * width + x.
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        pixels.insert(pixels.end(), row, row + image.width());
    }
    return pixels;
}

RECT platform::test::invalidBounds(HWND hwnd) {
    const Window* w = findWindow(hwnd);
    if (w == nullptr || w->invalid.isEmpty()) {
        return RECT{};
    }
    const QRect r = w->invalid.boundingRect();
    // A RECT's right and bottom lie just outside, but QRect::right() is the last column inside.
    // Left 10 and width 5 must give 15, where QRect::right() would give 14.
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

std::vector<HWND> platform::test::topLevelWindows() {
    std::vector<HWND> out;
    for (HWND hwnd : allWindows()) {
        const Window* w = findWindow(hwnd);
        if (w != nullptr && isTopLevel(*w)) {
            out.push_back(hwnd);
        }
    }
    return out;
}

std::vector<int> platform::test::dialogControlIds(HWND dialog) {
    std::vector<int> out;
    const Window* w = findWindow(dialog);
    if (w == nullptr) {
        return out;
    }
    // A Foreign dialog reports its push buttons that have an id; the others report whatever
    // controls they list, of any class.
    if (w->kind == WindowKind::Foreign && w->widget != nullptr) {
        for (QPushButton* b : w->widget->findChildren<QPushButton*>()) {
            if (b->property("controlId").isValid()) {
                out.push_back(b->property("controlId").toInt());
            }
        }
        return out;
    }
    for (HWND control : w->controls) {
        if (const Window* c = findWindow(control)) {
            out.push_back(c->controlId);
        }
    }
    return out;
}

RECT platform::test::windowRect(HWND hwnd) {
    const Window* w = findWindow(hwnd);
    if (w == nullptr || w->widget == nullptr) {
        return RECT{};
    }
    QRect r = w->widget->geometry();
    if (w->kind == WindowKind::Control) {
        // Within the dialog's client area, inside its frame.
        if (const Window* d = findWindow(w->owner); d != nullptr && d->widget != nullptr) {
            if (const auto* frame = qobject_cast<const QFrame*>(d->widget.data())) {
                // With a frame 2 wide, a control at (12, 22) in the widget is at (10, 20) in the
                // client area.
                r.translate(-frame->frameWidth(), -frame->frameWidth());
            }
        }
    }
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The average character width and the height of the application font; a dialog unit is a quarter
// of the first across and an eighth of the second down.
POINT platform::test::dialogBaseUnits() {
    const QFontMetrics fm(QApplication::font());
    return POINT{fm.averageCharWidth(), fm.height()};
}

std::uint32_t platform::test::iconPixel(HICON icon, int x, int y) {
    const QImage image = iconImage(icon);
    if (!image.valid(x, y)) {
        return 0;
    }
    const QRgb pixel = image.pixel(x, y);
    // A fully transparent pixel gives 0 whatever colour bits it holds, the same as a point outside
    // the image.
    return qAlpha(pixel) == 0 ? 0 : static_cast<std::uint32_t>(pixel);
}
