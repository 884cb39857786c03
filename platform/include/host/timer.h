// A timer set to a due time on the steady clock: a periodic step that sets
// its timer anew after each step keeps a fixed grid with it, where SetTimer's
// whole milliseconds from now would drift by the step's own length.
#pragma once

#include <chrono>

#include "win/types.h"

namespace platform {

using TimerClock = std::chrono::steady_clock;

// As SetTimer, but the first WM_TIMER falls due at `due` (at once when that
// has passed), the later ones every `interval_ms` after it. 0 when no timer
// can be set.
UINT setTimerAt(HWND hwnd, UINT id, UINT interval_ms, TimerClock::time_point due);

} // namespace platform
