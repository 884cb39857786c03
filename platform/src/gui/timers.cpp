// Timers. A timer's WM_TIMER is made when the queue is looked at and the
// timer is due, so at most one is ever pending per timer, and killing the
// timer takes the pending one with it.
#include <vector>

#include "gui_internal.h"
#include "host/timer.h"

namespace platform::detail {

std::vector<Timer> timers;

namespace {

UINT nextThreadTimerId = 0x7F00;

Timer* findTimer(HWND hwnd, UINT id) {
    for (Timer& t : timers) {
        if (t.hwnd == hwnd && t.id == id) {
            return &t;
        }
    }
    return nullptr;
}

} // namespace

std::optional<DueTimer> takeDueTimer(HWND filter, bool remove) {
    const Clock::time_point now = Clock::now();
    Timer* best = nullptr;
    for (Timer& t : timers) {
        if (t.due <= now && (filter == 0 || t.hwnd == filter) &&
            (best == nullptr || t.due < best->due)) {
            best = &t;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    const DueTimer due{best->hwnd, best->id, best->proc};
    if (remove) {
        // The next tick stays on the timer's grid; ticks missed meanwhile
        // come as this one.
        const auto interval = std::chrono::milliseconds(best->interval_ms);
        best->due += interval;
        if (best->due <= now) {
            best->due += interval * ((now - best->due) / interval + 1);
        }
    }
    return due;
}

std::optional<Clock::time_point> earliestTimer(HWND filter) {
    std::optional<Clock::time_point> earliest;
    for (const Timer& t : timers) {
        if ((filter == 0 || t.hwnd == filter) && (!earliest || t.due < *earliest)) {
            earliest = t.due;
        }
    }
    return earliest;
}

void killTimersOf(HWND hwnd) {
    std::erase_if(timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
}

void resetTimers() {
    timers.clear();
}

} // namespace platform::detail

using namespace platform::detail;

namespace {

UINT setTimer(HWND hwnd, UINT id, UINT interval_ms, TIMERPROC proc,
              std::optional<Clock::time_point> due) {
    if (hwnd != 0 && findWindow(hwnd) == nullptr) {
        return 0;
    }
    if (hwnd == 0) {
        // A timer without a window is told apart by an id of the platform's.
        id = nextThreadTimerId++;
    }
    // A zero interval would starve everything behind the timer.
    const UINT interval = std::max<UINT>(interval_ms, 1);
    const Clock::time_point first =
        due.value_or(Clock::now() + std::chrono::milliseconds(interval));
    if (Timer* t = findTimer(hwnd, id)) {
        t->interval_ms = interval;
        t->proc = proc;
        t->due = first;
    } else {
        timers.push_back({hwnd, id, interval, proc, first});
    }
    // No wake-up of the event loop: timers are set on the queue's own thread,
    // which looks at them again before it waits.
    return id != 0 ? id : 1;
}

} // namespace

UINT platform::setTimerAt(HWND hwnd, UINT id, UINT interval_ms, TimerClock::time_point due) {
    return setTimer(hwnd, id, interval_ms, nullptr, due);
}

UINT SetTimer(HWND hwnd, UINT id, UINT elapse_ms, TIMERPROC proc) {
    return setTimer(hwnd, id, elapse_ms, proc, std::nullopt);
}

BOOL KillTimer(HWND hwnd, UINT id) {
    const auto removed =
        std::erase_if(timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    return removed > 0 ? TRUE : FALSE;
}
