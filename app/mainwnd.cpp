#include "app/mainwnd.h"

#include <algorithm>

#include "app/commands.h"
#include "app/startup.h"
#include "app/state.h"
#include "jobstore/joblist.h"
#include "link/link.h"
#include "win/windows.h"

namespace vx::app {

namespace {

constexpr int HORIZONTAL_PAGE = 8; // columns

// A font that reports no size would divide by zero; one pixel keeps the
// arithmetic defined.
int rowHeight() {
    return std::max<int>(1, App.view.lineHeight);
}
int columnWidth() {
    return std::max<int>(1, App.view.charWidth);
}

// Limits a change of a scroll position to what keeps it within 0 … max.
int clampChange(int change, int pos, int max) {
    change = std::min(change, max - pos);
    return std::max(change, -pos);
}

void measureFont(HWND hwnd) {
    const HDC hdc = GetDC(hwnd);
    TEXTMETRIC tm;
    GetTextMetrics(hdc, &tm);
    App.view.lineHeight = static_cast<std::int16_t>(tm.tmHeight + tm.tmExternalLeading);
    App.view.charWidth = static_cast<std::int16_t>(tm.tmAveCharWidth);
    ReleaseDC(hwnd, hdc);
}

// The change that a line or page code asks for, in rows or columns; 0 for
// every other code.
int stepChange(int code, int page) {
    switch (code) {
    case SB_LINEUP:
        return -1;
    case SB_LINEDOWN:
        return 1;
    case SB_PAGEUP:
        return -page;
    case SB_PAGEDOWN:
        return page;
    default:
        return 0;
    }
}

// Moves one bar's position by the change, cut to 0 … max, and the pixels
// already drawn with it: `unit` pixels a step, along the bar's own axis.
// Whether anything moved.
bool scrollBy(HWND hwnd, int bar, std::int16_t& pos, int max, int change, int unit) {
    change = clampChange(change, pos, max);
    if (change == 0) {
        return false;
    }
    pos = static_cast<std::int16_t>(pos + change);
    const int pixels = -unit * change;
    ScrollWindow(hwnd, bar == SB_HORZ ? pixels : 0, bar == SB_VERT ? pixels : 0, nullptr, nullptr);
    SetScrollPos(hwnd, bar, pos, TRUE);
    return true;
}

void scrollHorizontally(HWND hwnd, int code, int thumb) {
    // SB_THUMBTRACK changes nothing: the list moves sideways only on release.
    const int change =
        code == SB_THUMBPOSITION ? thumb - App.view.hScrollPos : stepChange(code, HORIZONTAL_PAGE);
    scrollBy(hwnd, SB_HORZ, App.view.hScrollPos, App.view.hScrollMax, change, App.view.charWidth);
}

void scrollVertically(HWND hwnd, int code, int thumb) {
    int change = 0;
    switch (code) {
    case SB_THUMBTRACK: // the list follows the thumb while it is dragged
        change = thumb - App.view.vScrollPos;
        break;
    case SB_TOP:
        change = -App.view.vScrollPos;
        break;
    case SB_BOTTOM:
        change = App.view.vScrollMax - App.view.vScrollPos;
        break;
    default: // SB_THUMBPOSITION gives 0: the thumb has been followed already
        change = stepChange(code, std::max(1, App.view.clientHeight / rowHeight()));
        break;
    }
    if (scrollBy(hwnd, SB_VERT, App.view.vScrollPos, App.view.vScrollMax, change,
                 App.view.lineHeight)) {
        UpdateWindow(hwnd); // the uncovered rows are painted at once
    }
}

} // namespace

std::optional<KeyScroll> scrollForKey(UINT virtualKey) {
    switch (virtualKey) {
    case VK_UP:
        return KeyScroll{WM_VSCROLL, SB_LINEUP};
    case VK_DOWN:
        return KeyScroll{WM_VSCROLL, SB_LINEDOWN};
    case VK_PRIOR:
        return KeyScroll{WM_VSCROLL, SB_PAGEUP};
    case VK_NEXT:
        return KeyScroll{WM_VSCROLL, SB_PAGEDOWN};
    case VK_HOME:
        return KeyScroll{WM_VSCROLL, SB_TOP};
    case VK_END:
        return KeyScroll{WM_VSCROLL, SB_BOTTOM};
    case VK_LEFT:
        return KeyScroll{WM_HSCROLL, SB_LINEUP};
    case VK_RIGHT:
        return KeyScroll{WM_HSCROLL, SB_LINEDOWN};
    default:
        return std::nullopt;
    }
}

void updateScrollRanges() {
    const auto& list = jobstore::JobList;
    App.view.vScrollMax = static_cast<std::int16_t>(
        std::max(0, list.lineCount - App.view.clientHeight / rowHeight() + 2));
    App.view.vScrollPos = std::min(App.view.vScrollPos, App.view.vScrollMax);
    App.view.hScrollMax = static_cast<std::int16_t>(
        std::max(0, list.longestLine - App.view.clientWidth / columnWidth() + 1));
    App.view.hScrollPos = std::min(App.view.hScrollPos, App.view.hScrollMax);

    SetScrollRange(App.mainWindow, SB_VERT, 0, App.view.vScrollMax, FALSE);
    SetScrollPos(App.mainWindow, SB_VERT, App.view.vScrollPos, TRUE);
    SetScrollRange(App.mainWindow, SB_HORZ, 0, App.view.hScrollMax, FALSE);
    SetScrollPos(App.mainWindow, SB_HORZ, App.view.hScrollPos, TRUE);
}

void showStoredJob() {
    updateScrollRanges();
    InvalidateRect(App.mainWindow, nullptr, TRUE);
}

void paintJobList(HWND hwnd) {
    PAINTSTRUCT ps;
    const HDC hdc = BeginPaint(hwnd, &ps);
    const int height = rowHeight();
    const int first = std::max(0, ps.rcPaint.top / height + App.view.vScrollPos - 1);
    const int end =
        std::min(ps.rcPaint.bottom / height + App.view.vScrollPos, jobstore::JobList.lineCount + 1);
    const int x = App.view.charWidth * (1 - App.view.hScrollPos);
    auto rowY = [&](int slot) { return (slot - App.view.vScrollPos + 1) * App.view.lineHeight; };
    auto drawn = [&](int slot) { return slot >= first && slot < end; };

    int slot = 0;
    bool blankRowToCome = true;
    // Slots below the update rectangle are never drawn, so the walk stops there.
    for (HGLOBAL handle = jobstore::JobList.head; handle != 0 && slot < end;) {
        const auto* entry = static_cast<const jobstore::JobEntry*>(GlobalLock(handle));
        if (entry == nullptr) {
            break;
        }
        if (entry->number == jobstore::FOLDER_NUMBER && blankRowToCome) {
            if (drawn(slot)) {
                TextOut(hdc, x, rowY(slot), " ", 1);
            }
            blankRowToCome = false;
            ++slot;
        }
        if (drawn(slot)) {
            TextOut(hdc, x, rowY(slot), entry->text, entry->length);
        }
        ++slot;
        const HGLOBAL next = entry->next;
        GlobalUnlock(handle);
        handle = next;
    }
    ValidateRect(hwnd, nullptr);
    EndPaint(hwnd, &ps);
}

LRESULT VX_MWNDO(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        measureFont(hwnd);
        buildDevicesMenu(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        App.view.clientWidth =
            static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        App.view.clientHeight =
            static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(lParam)));
        updateScrollRanges();
        return 0;
    case WM_PAINT:
        updateScrollRanges();
        paintJobList(hwnd);
        return 0;
    case WM_CLOSE:
        return shutDown(hwnd, true);
    case WM_QUERYENDSESSION:
        return shutDown(hwnd, false);
    case WM_ACTIVATEAPP:
        // Once the session has been let go the folder label is gone; the
        // list stays empty.
        if (wParam != 0 && !shutDownDone()) {
            jobstore::rebuild();
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    case WM_COMMAND:
        return handleCommand(hwnd, LOWORD(wParam));
    case WM_TIMER:
        link::tick();
        return 0;
    case WM_HSCROLL:
        scrollHorizontally(hwnd, static_cast<int>(wParam),
                           LOWORD(static_cast<std::uintptr_t>(lParam)));
        return 0;
    case WM_VSCROLL:
        scrollVertically(hwnd, static_cast<int>(wParam),
                         LOWORD(static_cast<std::uintptr_t>(lParam)));
        return 0;
    case WM_KEYDOWN:
        if (const auto scroll = scrollForKey(static_cast<UINT>(wParam))) {
            SendMessage(hwnd, scroll->message, static_cast<WPARAM>(scroll->code), 0);
            return 0;
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

} // namespace vx::app
