// The absolute 100 ms ticks of the bench's own loops (the bare timer loop and
// the bare responder), on CLOCK_MONOTONIC as the program's grid is.
#pragma once

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

namespace vxbench {

inline std::int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Waits on the timer until `dueNs`; false when the wait was cut short (a
// signal).
inline bool waitUntil(int timerFd, std::int64_t dueNs) {
    itimerspec when{};
    when.it_value.tv_sec = static_cast<std::time_t>(dueNs / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(dueNs % 1'000'000'000);
    timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &when, nullptr);
    pollfd p{timerFd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
        return false;
    }
    std::uint64_t expiries = 0;
    return read(timerFd, &expiries, sizeof expiries) == sizeof expiries;
}

} // namespace vxbench
