// The standard scroll bars of a frame window. A bar whose range is empty
// (minimum equal to maximum) is hidden, and the client area takes its room.
#include <QScrollBar>

#include "gui_internal.h"

using namespace platform::detail;

namespace {

// Keeps range and position of a frame's two bars in the window's own state and copies them to the
// Qt bars. The setters and getters find that state through barOf; with an unknown window, a window
// of another kind or another bar number, setters do nothing and getters give 0.
ScrollBarState* barOf(HWND hwnd, int bar) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->kind != WindowKind::Frame || (bar != SB_HORZ && bar != SB_VERT)) {
        return nullptr;
    }
    return bar == SB_HORZ ? &w->hbar : &w->vbar;
}

} // namespace

void SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL) {
    ScrollBarState* s = barOf(hwnd, bar);
    if (s == nullptr) {
        return;
    }
    if (maxPos < minPos) {
        std::swap(minPos, maxPos);
    }
    s->minPos = minPos;
    s->maxPos = maxPos;
    // The swap above matters here, as std::clamp needs its bounds in order. Position 50 becomes 20
    // under a new range of 0 to 20.
    s->pos = std::clamp(s->pos, minPos, maxPos);
    // Without this, a change made by the program would be signalled like one made by the user.
    const QSignalBlocker quiet(s->bar);
    s->bar->setRange(minPos, maxPos);
    s->bar->setValue(s->pos);
    const bool shown = minPos != maxPos;
    if (shown != s->shown) {
        s->shown = shown;
        layoutFrame(*findWindow(hwnd));
    }
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL) {
    ScrollBarState* s = barOf(hwnd, bar);
    if (s == nullptr) {
        return 0;
    }
    const int previous = s->pos;
    s->pos = std::clamp(pos, s->minPos, s->maxPos);
    // While the user drags the slider it is not pulled away; the new position is just recorded.
    if (!s->bar->isSliderDown()) {
        const QSignalBlocker quiet(s->bar);
        s->bar->setValue(s->pos);
        s->bar->setSliderPosition(s->pos);
    }
    return previous;
}

int GetScrollPos(HWND hwnd, int bar) {
    const ScrollBarState* s = barOf(hwnd, bar);
    return s != nullptr ? s->pos : 0;
}

void GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
    const ScrollBarState* s = barOf(hwnd, bar);
    if (minPos != nullptr) {
        *minPos = s != nullptr ? s->minPos : 0;
    }
    if (maxPos != nullptr) {
        *maxPos = s != nullptr ? s->maxPos : 0;
    }
}
