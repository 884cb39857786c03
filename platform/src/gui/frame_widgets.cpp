// Frame windows on Qt: the program paints into a back buffer; the client
// widget only shows it. Closing, keys and scroll-bar actions become queued
// messages, so the program's code never runs inside a Qt event handler.
#include "frame_widgets.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace platform::detail {

namespace {

// Turns Qt's events for a frame window into queued messages and keeps the window's back buffer the
// size of its client area. buildFrameWidgets makes the widgets once. From then on a resize of the
// frame runs layoutFrame, which places the parts and calls clientSizeMaybeChanged, and that renews
// the buffer, marks what must be painted and queues WM_SIZE. Wheel, key, scroll-bar and close
// events go straight to postMessage. The widgets and the scroll-bar handlers hold the HWND, not
// the Window, and look it up at each use, so an event that arrives after the table entry has gone
// posts nothing to scroll, resize or close.
class FrameWidget final : public QWidget {
  public:
    FrameWidget(HWND hwnd, Qt::WindowFlags flags) : QWidget(nullptr, flags), hwnd_(hwnd) {}

  protected:
    void resizeEvent(QResizeEvent*) override {
        if (Window* w = findWindow(hwnd_)) {
            layoutFrame(*w);
        }
    }
    void closeEvent(QCloseEvent* event) override { closeByProgram(hwnd_, event); }

  private:
    HWND hwnd_;
};

class ClientWidget final : public QWidget {
  public:
    ClientWidget(HWND hwnd, QWidget* parent) : QWidget(parent), hwnd_(hwnd) {
        setFocusPolicy(Qt::StrongFocus);
        // Qt erases nothing before paintEvent with this attribute, so paintEvent has to cover the
        // whole exposed area itself; hence its fillRect under the image.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        Window* w = findWindow(hwnd_);
        if (w == nullptr) {
            return;
        }
        if (w->buffer.devicePixelRatio() != devicePixelRatio()) {
            // Moved to a screen of another scale: a buffer of its pixels,
            // painted afresh by the program.
            clientSizeMaybeChanged(*w);
        }
        QPainter painter(this);
        const QRect area = event->rect();
        painter.fillRect(area, brushColour(w->background));
        // Read only now, as the call above may have replaced the buffer. The source rectangle is
        // in buffer pixels: at a ratio of 2, an exposed area of 30 by 40 at (10, 20) is taken from
        // 60 by 80 pixels at (20, 40).
        const qreal ratio = w->buffer.devicePixelRatio();
        painter.drawImage(QRectF(area), w->buffer,
                          QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio,
                                 area.height() * ratio));
    }
    // The wheel scrolls as the bars' arrows do: three lines a notch, sideways
    // with Shift. Fine-grained wheels add up to whole notches.
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        const bool sideways = (event->modifiers() & Qt::ShiftModifier) != 0 || delta.y() == 0;
        int& rest = sideways ? horizontalRest_ : verticalRest_;
        // With Shift held the turn may come in either component, so x is taken when it is not zero
        // and y otherwise.
        rest += sideways ? (delta.x() != 0 ? delta.x() : delta.y()) : delta.y();
        // The division truncates towards zero, so the rest keeps its sign: 300 gives 2 notches and
        // leaves 60, -150 gives -1 and leaves -30.
        const int notches = rest / WHEEL_NOTCH;
        rest -= notches * WHEEL_NOTCH;
        event->accept();
        if (notches == 0 || findWindow(hwnd_) == nullptr) {
            return;
        }
        const UINT message = sideways ? WM_HSCROLL : WM_VSCROLL;
        // Away from the user (positive) is up, or to the left.
        const WPARAM code = notches > 0 ? SB_LINEUP : SB_LINEDOWN;
        // Two notches post six line messages, then a single SB_ENDSCROLL closes them all.
        for (int i = 0; i < std::abs(notches) * LINES_PER_NOTCH; ++i) {
            postMessage(hwnd_, message, code, 0);
        }
        postMessage(hwnd_, message, SB_ENDSCROLL, 0);
    }
    void keyPressEvent(QKeyEvent* event) override { postKeyEvent(hwnd_, *event, true); }
    void keyReleaseEvent(QKeyEvent* event) override { postKeyEvent(hwnd_, *event, false); }
    bool focusNextPrevChild(bool) override { return false; } // Tab is a key like any other

  private:
    static constexpr int WHEEL_NOTCH = 120; // eighths of a degree
    static constexpr int LINES_PER_NOTCH = 3;
    HWND hwnd_;
    // Turn not yet spent as a whole notch, always less than one notch either way. Each direction
    // has its own, so half a notch down never completes one sideways.
    int verticalRest_ = 0;
    int horizontalRest_ = 0;
};

// The vertical codes serve both bars, since SB_LINELEFT and its kin have the same values. -1
// stands for an action without a message, which wireScrollBar drops.
int scrollCodeOf(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        return SB_LINEUP;
    case QAbstractSlider::SliderSingleStepAdd:
        return SB_LINEDOWN;
    case QAbstractSlider::SliderPageStepSub:
        return SB_PAGEUP;
    case QAbstractSlider::SliderPageStepAdd:
        return SB_PAGEDOWN;
    case QAbstractSlider::SliderToMinimum:
        return SB_TOP;
    case QAbstractSlider::SliderToMaximum:
        return SB_BOTTOM;
    case QAbstractSlider::SliderMove:
        return SB_THUMBTRACK;
    default:
        return -1;
    }
}

// Anything but SB_HORZ means the vertical bar.
ScrollBarState& barOf(Window& w, int bar) {
    return bar == SB_HORZ ? w.hbar : w.vbar;
}

void wireScrollBar(HWND hwnd, int bar, QScrollBar* scrollBar) {
    const UINT message = bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL;
    QObject::connect(scrollBar, &QAbstractSlider::actionTriggered, scrollBar,
                     [hwnd, bar, message, scrollBar](int action) {
                         Window* w = findWindow(hwnd);
                         const int code = scrollCodeOf(action);
                         if (w == nullptr || code < 0) {
                             return;
                         }
                         // Qt emits actionTriggered once sliderPosition has moved but before value
                         // follows. The place asked for must therefore be read here, before the
                         // thumb is set back below.
                         const int position = scrollBar->sliderPosition();
                         postMessage(hwnd, message, static_cast<WPARAM>(code),
                                     MAKELPARAM(static_cast<WORD>(position), 0));
                         // A drag is left alone: the thumb stays under the mouse, and SB_ENDSCROLL
                         // comes from the sliderReleased handler.
                         if (code != SB_THUMBTRACK) {
                             // The program moves the thumb, with SetScrollPos.
                             scrollBar->setSliderPosition(barOf(*w, bar).pos);
                             postMessage(hwnd, message, SB_ENDSCROLL, 0);
                         }
                     });
    QObject::connect(scrollBar, &QAbstractSlider::sliderReleased, scrollBar,
                     [hwnd, message, scrollBar] {
                         if (findWindow(hwnd) == nullptr) {
                             return;
                         }
                         const int position = scrollBar->sliderPosition();
                         postMessage(hwnd, message, SB_THUMBPOSITION,
                                     MAKELPARAM(static_cast<WORD>(position), 0));
                         postMessage(hwnd, message, SB_ENDSCROLL, 0);
                     });
}

} // namespace

// Needs w.hwnd and w.style set beforehand, and shows nothing itself. The frame is the Qt parent of
// all the other widgets, so deleting it deletes them too.
void buildFrameWidgets(Window& w, bool frameless) {
    Qt::WindowFlags flags = Qt::Window;
    if (frameless) {
        flags |= Qt::FramelessWindowHint;
    }
    auto* frame = new FrameWidget(w.hwnd, flags);
    w.widget = frame;
    w.client = new ClientWidget(w.hwnd, frame);
    // Focus given to the frame lands on the client widget, the one that handles keys.
    frame->setFocusProxy(w.client);
    for (int bar : {SB_HORZ, SB_VERT}) {
        auto* scrollBar = new QScrollBar(bar == SB_HORZ ? Qt::Horizontal : Qt::Vertical, frame);
        // A click on a bar must not take the keyboard away from the client area.
        scrollBar->setFocusPolicy(Qt::NoFocus);
        scrollBar->setRange(0, 0);
        scrollBar->setPageStep(1);
        wireScrollBar(w.hwnd, bar, scrollBar);
        ScrollBarState& state = barOf(w, bar);
        state.bar = scrollBar;
        // A window made with a scroll-bar style starts with the bar shown
        // and a range of 0 to 100, as the classic platform does.
        const bool styled = (w.style & (bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL)) != 0;
        state.shown = styled;
        if (styled) {
            state.maxPos = 100;
            scrollBar->setRange(0, 100);
        }
        scrollBar->setVisible(styled);
    }
    // Covers the square where the two bars meet, which belongs to neither bar nor to the client
    // area.
    w.corner = new QWidget(frame);
    w.corner->setAutoFillBackground(true);
}

// Places the children by hand. In a frame of 640 by 480 with a menu bar 20 high and both bars 16
// thick, the client gets 624 by 444 at (0, 20) and the corner sits at (624, 464).
void layoutFrame(Window& w) {
    QWidget* frame = w.widget;
    if (frame == nullptr || w.client == nullptr) {
        return;
    }
    const int width = frame->width();
    const int height = frame->height();
    int top = 0;
    // isHidden is false for a child whose window is merely not shown yet, so the menu bar gets its
    // room before the first show as well. Its height depends on the width because entries may
    // wrap; without such a height the size hint serves.
    if (w.menuBar != nullptr && !w.menuBar->isHidden()) {
        top = w.menuBar->heightForWidth(width);
        if (top <= 0) {
            top = w.menuBar->sizeHint().height();
        }
        w.menuBar->setGeometry(0, 0, width, top);
    }
    const int extent = frame->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, frame);
    const int clientWidth = std::max(0, width - (w.vbar.shown ? extent : 0));
    const int clientHeight = std::max(0, height - top - (w.hbar.shown ? extent : 0));
    w.client->setGeometry(0, top, clientWidth, clientHeight);
    w.vbar.bar->setGeometry(clientWidth, top, extent, clientHeight);
    w.hbar.bar->setGeometry(0, top + clientHeight, clientWidth, extent);
    w.vbar.bar->setVisible(w.vbar.shown);
    w.hbar.bar->setVisible(w.hbar.shown);
    w.corner->setGeometry(clientWidth, top + clientHeight, extent, extent);
    w.corner->setVisible(w.vbar.shown && w.hbar.shown);
    clientSizeMaybeChanged(w);
}

// A buffer of 1000 by 500 pixels at a ratio of 2 counts as 500 by 250; a null buffer counts as
// empty.
QSize bufferSize(const Window& w) {
    return w.buffer.deviceIndependentSize().toSize();
}

namespace {

// The buffer as a view of the storage's top left, with the storage's rows.
QImage viewOf(QImage& storage, QSize size) {
    // The view owns no pixels, so the storage must outlive it. bits() would copy the pixels if
    // another QImage shared them, so the storage must have no second holder.
    return QImage(storage.bits(), size.width(), size.height(), storage.bytesPerLine(),
                  QImage::Format_RGB32);
}

// Frame-sized storage in huge pages where the kernel gives them: the first
// fill of a window's buffer then faults in two pages instead of some 700,
// a millisecond of every start.
QImage frameStorage(QSize size) {
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    const qsizetype rowBytes = qsizetype{size.width()} * 4;
    const std::size_t bytes = static_cast<std::size_t>(rowBytes) * size.height();
    // Too small to fill one huge page: an ordinary image does.
    if (bytes < HUGE_PAGE) {
        return QImage(size, QImage::Format_RGB32);
    }
    // aligned_alloc wants a multiple of the alignment: 1280 by 800 takes 4,096,000 bytes and is
    // rounded up to two pages, 4,194,304.
    const std::size_t whole = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* data = std::aligned_alloc(HUGE_PAGE, whole);
    if (data == nullptr) {
        return QImage(size, QImage::Format_RGB32);
    }
    ::madvise(data, whole, MADV_HUGEPAGE); // a hint: refused, small pages serve
    // The image frees the memory through this function when its last copy goes; views made by
    // viewOf do not count as copies.
    return QImage(
        static_cast<uchar*>(data), size.width(), size.height(), rowBytes, QImage::Format_RGB32,
        [](void* memory) { std::free(memory); }, data);
}

// The pixels that stay are where they were; those uncovered get the
// background, as in a new buffer.
void resizeInStorage(Window& w, QSize size) {
    const QSize old = w.buffer.size();
    // One pixel filled by Qt gives the colour as the raw value that std::fill needs.
    QImage background(1, 1, QImage::Format_RGB32);
    background.fill(brushColour(w.background));
    const QRgb fill = *reinterpret_cast<const QRgb*>(background.constScanLine(0));
    w.buffer = viewOf(w.bufferStorage, size);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(w.buffer.scanLine(y));
        // From 600 to 616 wide, columns 600 to 615 are filled; rows below the old height are
        // filled from column 0. The fill also wipes what a larger client area once left in the
        // storage.
        const int kept = y < old.height() ? std::min(old.width(), size.width()) : 0;
        std::fill(row + kept, row + size.width(), fill);
    }
}

} // namespace

// Needs w.client. Called after each layout and from paintEvent on a change of scale; with size and
// ratio unchanged the buffer stays as it is.
void clientSizeMaybeChanged(Window& w) {
    const QSize size = w.client->size();
    const qreal ratio = w.client->devicePixelRatio();
    const bool rescaled = !w.buffer.isNull() && w.buffer.devicePixelRatio() != ratio;
    if (size != bufferSize(w) || rescaled) {
        const QSize old = bufferSize(w);
        const QSize wanted = size.expandedTo(QSize(0, 0));
        // In place only while the buffer is a view of the storage and the new size fits into it. A
        // buffer made at another ratio has no storage, so it never passes.
        const bool inPlace = ratio == 1 && !rescaled && !w.buffer.isNull() &&
                             w.buffer.constBits() == w.bufferStorage.constBits() &&
                             wanted.width() <= w.bufferStorage.width() &&
                             wanted.height() <= w.bufferStorage.height();
        if (inPlace) {
            resizeInStorage(w, wanted);
        } else {
            QImage storage;
            QImage buffer;
            if (ratio == 1) {
                // Sized for the whole frame, so that the client area can later grow over a hidden
                // bar within the same memory.
                storage = frameStorage(wanted.expandedTo(w.widget->size()));
                buffer = viewOf(storage, wanted);
            } else {
                buffer = QImage((QSizeF(wanted) * ratio).toSize(), QImage::Format_RGB32);
                buffer.setDevicePixelRatio(ratio);
            }
            buffer.fill(brushColour(w.background));
            // After a change of scale the old pixels are not carried over, as the whole area is
            // invalidated below.
            if (!w.buffer.isNull() && !rescaled) {
                QPainter painter(&buffer);
                painter.drawImage(0, 0, w.buffer);
            }
            // The buffer goes first: the old one may be a view of the old storage, which the next
            // line frees. Moving a QImage leaves its pixels where they are, so the new view stays
            // valid.
            w.buffer = std::move(buffer);
            w.bufferStorage = std::move(storage);
        }
        const bool widthChanged = old.width() != size.width();
        const bool heightChanged = old.height() != size.height();
        // The whole area is painted again if the class asks for it on this change, if there was
        // nothing before, or if the scale changed.
        if (((w.classStyle & CS_HREDRAW) && widthChanged) ||
            ((w.classStyle & CS_VREDRAW) && heightChanged) || old.isEmpty() || rescaled) {
            invalidate(w, QRect(QPoint(0, 0), size), true);
        } else {
            // Otherwise only the new strips: from 600 by 400 to 620 by 410 that is 20 columns at
            // the right and 10 rows at the bottom. Shrinking uncovers nothing.
            QRegion uncovered(QRect(QPoint(0, 0), size));
            uncovered -= QRect(QPoint(0, 0), old);
            for (const QRect& r : uncovered) {
                invalidate(w, r, true);
            }
        }
        w.invalid &= QRect(QPoint(0, 0), size);
    }
    // Outside the block above because the buffer may have reached its size before the window was
    // shown. The initial (-1, -1) matches no real size, so the first call after that always
    // reports.
    if (w.everShown && size != w.reportedClientSize) {
        w.reportedClientSize = size;
        const HWND hwnd = w.hwnd;
        // Only the latest size matters to a program that gets behind.
        removePosted([hwnd](const MSG& m) { return m.hwnd == hwnd && m.message == WM_SIZE; });
        postMessage(hwnd, WM_SIZE, 0,
                    MAKELPARAM(static_cast<WORD>(size.width()), static_cast<WORD>(size.height())));
    }
}

void postKeyEvent(HWND hwnd, const QKeyEvent& event, bool down) {
    const UINT vk = virtualKeyOf(event.key());
    if (vk == 0) {
        return;
    }
    const bool alt = (event.modifiers() & Qt::AltModifier) != 0;
    UINT message = down ? WM_KEYDOWN : WM_KEYUP;
    if (alt) {
        message = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    }
    // Repeat count 1; bit 29: Alt held; bit 30: the key was down before;
    // bit 31: released.
    DWORD flags = 1;
    if (alt) {
        flags |= 1u << 29;
    }
    // A first press gives 0x00000001, a repeat 0x40000001, a release 0xC0000001, and a release
    // with Alt 0xE0000001.
    if (event.isAutoRepeat() || !down) {
        flags |= 1u << 30;
    }
    if (!down) {
        flags |= 1u << 31;
    }
    KeyInfo info{event.modifiers(), 0};
    const QString text = event.text();
    // Only a press carries a character, and only one that fits a single byte. Return, Backspace,
    // Escape and Tab have text below 0x20 and take the branch below, where the virtual key equals
    // the ASCII code. Other control characters, such as that of Ctrl+A, leave it 0.
    if (down && text.size() == 1 && text[0].unicode() >= 0x20 && text[0].unicode() < 0x100 &&
        text[0].unicode() != 0x7F) {
        info.character = static_cast<char>(text[0].unicode());
    } else if (down && (vk == VK_RETURN || vk == VK_BACK || vk == VK_ESCAPE || vk == VK_TAB)) {
        info.character = static_cast<char>(vk);
    }
    postMessage(hwnd, message, vk, static_cast<LPARAM>(flags), info);
}

void closeByProgram(HWND hwnd, QCloseEvent* event) {
    // Ignored in every case, or Qt would hide the window before the program has answered WM_CLOSE.
    event->ignore();
    if (findWindow(hwnd) != nullptr) {
        postMessage(hwnd, WM_CLOSE, 0, 0);
    }
}

} // namespace platform::detail
