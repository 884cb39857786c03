// The main window and its job list view.
#pragma once

#include <cstdint>
#include <optional>

#include "win/types.h"

namespace vx::app {

LRESULT VX_MWNDO(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void updateScrollRanges();
// A save has changed the list: the view follows.
void showStoredJob();
void paintJobList(HWND hwnd);

// The scrolling a key asks for, as a scroll-bar message and code: an
// extension, as later programs of the platform added it. Nothing for a key
// that does not scroll.
struct KeyScroll {
    UINT message; // WM_VSCROLL or WM_HSCROLL
    int code;
};
std::optional<KeyScroll> scrollForKey(UINT virtualKey);

} // namespace vx::app
