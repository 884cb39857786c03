// The absolute 100 ms ticks of the bench's own loops (the floors and the bare
// responder), on CLOCK_MONOTONIC as the program's grid is, and their end.
#pragma once

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <ctime>

namespace vxbench {

inline std::int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Set once SIGTERM came: the loops run until then.
inline volatile std::sig_atomic_t stopping = 0;

// Without SA_RESTART, so that a wait under way ends at once.
inline void stopOnSigterm() {
    struct sigaction on {};
    on.sa_handler = [](int) { stopping = 1; };
    sigaction(SIGTERM, &on, nullptr);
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
