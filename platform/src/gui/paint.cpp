// Painting into a window's back buffer: window device contexts, the invalid
// region, BeginPaint/EndPaint and ScrollWindow. The client widget shows the
// buffer; nothing is drawn on the screen directly.
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <cstring>

#include "device_contexts.h"
#include "gui_internal.h"

namespace platform::detail {

namespace {

// Damage to a frame window gathers in its invalid region, and a later WM_PAINT turns it into
// drawing. invalidate() adds to the region, windowNeedingPaint() finds a visible window that has
// one, and BeginPaint takes the region, erases it and hands out a context clipped to it, which
// EndPaint drops. Text goes into the window's image first, then the client widget is asked to
// update the same area. ScrollWindow shifts pixels and invalid region together and invalidates the
// strip it uncovers. Brush handles are this base plus a stock number.
constexpr HBRUSH STOCK_BASE = 0x7F000000;

// RECT excludes its right and bottom edges while QRect's corner points are inclusive, hence the
// -1: RECT{0, 0, 10, 5} becomes corners (0,0) and (9,4), still 10 wide and 5 high.
QRect toQRect(const RECT& r) {
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

QRect clientRect(const Window& w) {
    return QRect(QPoint(0, 0), bufferSize(w));
}

// Draws on the back buffer of its window; a BeginPaint context is clipped
// to the region that was invalid.
class WindowContext final : public DeviceContext {
  public:
    WindowContext(HWND hwnd, std::optional<QRegion> clip) : hwnd_(hwnd), clip_(std::move(clip)) {}

    HWND hwnd() const { return hwnd_; }

    bool textMetrics(TEXTMETRIC* tm) override {
        const QFontMetrics fm(windowFont());
        tm->tmHeight = fm.height();
        tm->tmAscent = fm.ascent();
        tm->tmDescent = fm.descent();
        tm->tmInternalLeading = 0;
        tm->tmExternalLeading = std::max(0, fm.leading());
        tm->tmAveCharWidth = fm.horizontalAdvance(QLatin1Char('0'));
        tm->tmMaxCharWidth = fm.maxWidth();
        return true;
    }

    bool textOut(int x, int y, std::string_view text) override {
        // The context holds a handle, not a pointer, and looks the window up at each call, so text
        // sent after the window is gone fails here instead of reaching a dead object.
        Window* w = findWindow(hwnd_);
        if (w == nullptr || w->buffer.isNull()) {
            return false;
        }
        const QFont font = windowFont();
        const QFontMetrics fm(font);
        const QString s = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
        const QRect cell(x, y, fm.horizontalAdvance(s), fm.height());
        QPainter painter(&w->buffer);
        // Contexts from GetDC carry no clip and may draw anywhere in the buffer, whatever is
        // invalid.
        if (clip_) {
            painter.setClipRegion(*clip_);
        }
        painter.setFont(font);
        // Opaque text, black on white, as the default context draws it.
        painter.fillRect(cell, Qt::white);
        painter.setPen(Qt::black);
        // The caller's y is the top of the cell but drawText wants the baseline: with an ascent of
        // 12, text at y 20 is drawn at 32.
        painter.drawText(x, y + fm.ascent(), s);
        painter.end();
        if (w->client != nullptr) {
            w->client->update(cell);
        }
        return true;
    }

  private:
    HWND hwnd_;
    std::optional<QRegion> clip_;
};

void erase(Window& w, const QRegion& region) {
    if (w.background == 0 || w.buffer.isNull()) {
        return;
    }
    QPainter painter(&w.buffer);
    const QColor colour = brushColour(w.background);
    for (const QRect& r : region) {
        painter.fillRect(r, colour);
    }
}

} // namespace

// Built once, on first use, which must come after the application object exists. Metrics and
// drawing share this font, so the sizes a program is told match what textOut paints.
QFont windowFont() {
    static const QFont font = [] {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        f.setFixedPitch(true);
        // Whole-pixel advances keep the columns of a line under each other.
        f.setHintingPreference(QFont::PreferFullHinting);
        return f;
    }();
    return font;
}

// Stock numbers 1 to 4 run from light grey to black; 0 and any unknown handle fall through to
// white. For example 0x7F000004 leaves 4, black.
QColor brushColour(HBRUSH brush) {
    switch (brush - STOCK_BASE) {
    case 1:
        return QColor(0xC0, 0xC0, 0xC0);
    case 2:
        return QColor(0x80, 0x80, 0x80);
    case 3:
        return QColor(0x40, 0x40, 0x40);
    case 4:
        return Qt::black;
    default:
        return Qt::white;
    }
}

void invalidate(Window& w, const QRect& rect, bool eraseToo) {
    const QRect r = rect.intersected(clientRect(w));
    if (r.isEmpty()) {
        return;
    }
    w.invalid += r;
    // The erase wish is kept for the whole region: once one caller asked for it, a later call
    // without it doesn't cancel it.
    w.eraseNeeded = w.eraseNeeded || eraseToo;
    wakeQueue();
}

// Only looks: the region stays, so the same window is reported again until BeginPaint or
// ValidateRect empties it. A filter of 0 accepts any window.
HWND windowNeedingPaint(HWND filter) {
    for (HWND hwnd : allWindows()) {
        const Window* w = findWindow(hwnd);
        if (w != nullptr && w->kind == WindowKind::Frame && !w->invalid.isEmpty() &&
            w->widget != nullptr && w->widget->isVisible() && (filter == 0 || filter == hwnd)) {
            return hwnd;
        }
    }
    return 0;
}

void removeWindowDeviceContexts() {
    removeDeviceContextsIf(
        [](DeviceContext& dc) { return dynamic_cast<WindowContext*>(&dc) != nullptr; });
}

} // namespace platform::detail

using namespace platform::detail;

HBRUSH GetStockObject(int object) {
    return STOCK_BASE + object;
}

HDC GetDC(HWND hwnd) {
    const Window* w = findWindow(hwnd);
    if (w == nullptr || w->kind != WindowKind::Frame) {
        return 0;
    }
    return addDeviceContext(std::make_unique<WindowContext>(hwnd, std::nullopt));
}

int ReleaseDC(HWND hwnd, HDC hdc) {
    // The cast gives null both for an unknown handle and for a context of another kind, so only
    // window contexts can be released here, and only with the window they were made for.
    auto* dc = dynamic_cast<WindowContext*>(findDeviceContext(hdc));
    if (dc == nullptr || dc->hwnd() != hwnd) {
        return 0;
    }
    removeDeviceContext(hdc);
    return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    Window* w = findWindow(hwnd);
    if (ps == nullptr) {
        return 0;
    }
    *ps = PAINTSTRUCT{};
    if (w == nullptr || w->kind != WindowKind::Frame) {
        return 0;
    }
    // Copied before the window's region is cleared, since the erase and the new context's clip
    // still need it.
    const QRegion region = w->invalid;
    const QRect bounds = region.boundingRect();
    // Back to exclusive edges: left 10 and width 30 give right 40.
    ps->rcPaint = RECT{bounds.left(), bounds.top(), bounds.left() + bounds.width(),
                       bounds.top() + bounds.height()};
    if (w->eraseNeeded) {
        erase(*w, region);
        // With no background brush the program erases for itself.
        ps->fErase = w->background == 0 ? TRUE : FALSE;
    }
    // Cleared before the program draws, so whatever is invalidated during its painting starts a
    // new region and leads to another WM_PAINT.
    w->invalid = QRegion();
    w->eraseNeeded = false;
    ps->hdc = addDeviceContext(std::make_unique<WindowContext>(hwnd, region));
    // The erase above touched only the buffer; this brings it to the widget even if the program
    // draws nothing.
    if (w->client != nullptr) {
        w->client->update(bounds);
    }
    return ps->hdc;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (ps == nullptr) {
        return;
    }
    ReleaseDC(hwnd, ps->hdc);
}

// Calls the window procedure directly, without waiting for the queue; does nothing when the window
// is hidden or nothing is invalid.
void UpdateWindow(HWND hwnd) {
    Window* w = findWindow(hwnd);
    if (w != nullptr && w->kind == WindowKind::Frame && !w->invalid.isEmpty() &&
        w->widget != nullptr && w->widget->isVisible()) {
        callWindow(*w, WM_PAINT, 0, 0);
    }
}

void InvalidateRect(HWND hwnd, const RECT* rect, BOOL eraseToo) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->kind != WindowKind::Frame) {
        return;
    }
    invalidate(*w, rect != nullptr ? toQRect(*rect) : clientRect(*w), eraseToo != FALSE);
}

void ValidateRect(HWND hwnd, const RECT* rect) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->kind != WindowKind::Frame) {
        return;
    }
    if (rect == nullptr) {
        w->invalid = QRegion();
    } else {
        w->invalid -= toQRect(*rect);
    }
    // A partial validation keeps the erase wish for the part that remains.
    if (w->invalid.isEmpty()) {
        w->eraseNeeded = false;
    }
}

namespace {

// Moves the pixels of `area` (logical pixels) by dx, dy within the buffer, in
// place: only what stays inside the area is copied, row by row in the order
// that never reads a row already overwritten. A move by a page or more
// copies nothing.
void moveInBuffer(QImage& buffer, const QRect& area, int dx, int dy) {
    const qreal ratio = buffer.devicePixelRatio();
    const QRect device =
        QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio).toRect() &
        buffer.rect();
    const QPoint by(qRound(dx * ratio), qRound(dy * ratio));
    const QRect target = device & device.translated(by);
    // The copying below counts four bytes to a pixel, so other depths are left alone.
    if (target.isEmpty() || buffer.depth() != 32) {
        return;
    }
    const QRect source = target.translated(-by);
    const auto rowBytes = static_cast<std::size_t>(target.width()) * 4;
    const qsizetype stride = buffer.bytesPerLine();
    uchar* bits = buffer.bits();
    const auto at = [&](int x, int y) { return bits + y * stride + static_cast<qsizetype>(x) * 4; };
    // With 100 rows and a move of 20 down, rows 0-79 go to 20-99; starting at the bottom, row 79
    // is read before row 59 overwrites it. Upward moves start at the top. In a purely sideways
    // move source and target share a row, which memmove allows for.
    if (by.y() > 0) {
        for (int row = target.height() - 1; row >= 0; --row) {
            std::memmove(at(target.x(), target.y() + row), at(source.x(), source.y() + row),
                         rowBytes);
        }
    } else {
        for (int row = 0; row < target.height(); ++row) {
            std::memmove(at(target.x(), target.y() + row), at(source.x(), source.y() + row),
                         rowBytes);
        }
    }
}

} // namespace

void ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scrollRect, const RECT* clipRect) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->kind != WindowKind::Frame || w->buffer.isNull() ||
        (dx == 0 && dy == 0)) {
        return;
    }
    QRect area = scrollRect != nullptr ? toQRect(*scrollRect) : clientRect(*w);
    area &= clientRect(*w);
    if (clipRect != nullptr) {
        area &= toQRect(*clipRect);
    }
    if (area.isEmpty()) {
        return;
    }
    moveInBuffer(w->buffer, area, dx, dy);
    // What was already invalid moves with the pixels; what the move
    // uncovered is painted afresh.
    const QRegion insideBefore = w->invalid & area;
    // Example for rows 0-99 moved up by 20: invalid rows 30-39 become 10-19, invalid rows 0-9
    // leave the area and are dropped, and rows 80-99 are uncovered.
    w->invalid -= area;
    w->invalid += insideBefore.translated(dx, dy) & area;
    QRegion uncovered(area);
    uncovered -= area.translated(dx, dy);
    // Erased at once, as the widget may show the buffer before WM_PAINT comes and would otherwise
    // show the old pixels left there.
    erase(*w, uncovered);
    for (const QRect& r : uncovered) {
        invalidate(*w, r, true);
    }
    if (w->client != nullptr) {
        w->client->update(area);
    }
}
