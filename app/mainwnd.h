// The main window and its job list view.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace vx::app {

LRESULT VX_MWNDO(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void updateScrollRanges();
// A save has changed the list: the view follows.
void showStoredJob();
void paintJobList(HWND hwnd);

} // namespace vx::app
