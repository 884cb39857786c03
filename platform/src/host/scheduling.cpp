#include "scheduling.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "host/log.h"

namespace platform::host {

namespace {

// The kernel's scheduling request, first version (48 bytes); the slice of a
// normal thread is its runtime field.
struct SchedulingRequest {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtimeNs;
    std::uint64_t deadlineNs;
    std::uint64_t periodNs;
};
static_assert(sizeof(SchedulingRequest) == 48);

constexpr std::uint32_t NORMAL_POLICY = 0;
// The least the kernel grants. Beside busy programs on the same processors,
// a step that woke with 0.5 ms still waited up to 1.7 ms for their slices to
// end; with this, under 0.5 ms.
constexpr std::uint64_t SLICE_NS = 100'000;
// The least slack the kernel takes; 0 would mean its default.
constexpr unsigned long WAKE_SLACK_NS = 1;

} // namespace

bool askForShortSlices() {
#ifdef SYS_sched_setattr
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    if (nice == -1 && errno != 0) {
        return false;
    }
    SchedulingRequest request{};
    request.size = sizeof request;
    request.policy = NORMAL_POLICY;
    request.nice = nice; // the niceness the program was started with stays
    request.runtimeNs = SLICE_NS;
    if (::syscall(SYS_sched_setattr, 0, &request, 0) == 0) {
        return true;
    }
    log::write(log::Level::Debug, "short time slices not offered by the kernel (errno %d)", errno);
#endif
    return false;
}

bool askForPreciseWakeUps() {
    if (::prctl(PR_SET_TIMERSLACK, WAKE_SLACK_NS, 0, 0, 0) == 0) {
        return true;
    }
    log::write(log::Level::Debug, "timer slack left as it was (errno %d)", errno);
    return false;
}

void giveWayBeforeSleeping() {
    ::sched_yield();
}

} // namespace platform::host
