// The main window and its job list view.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace vx::app {

struct ViewState {
    std::int16_t lineHeight = 0;
    std::int16_t charWidth = 0;
    std::int16_t clientWidth = 0;
    std::int16_t clientHeight = 0;
    std::int16_t vScrollPos = 0;
    std::int16_t vScrollMax = 0;
    std::int16_t hScrollPos = 0;
    std::int16_t hScrollMax = 0;
};
extern ViewState view;

LRESULT VX_MWNDO(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void updateScrollRanges();
void paintJobList(HWND hwnd);

} // namespace vx::app
