// The floor of a step's lateness: how late this machine wakes a program that
// does nothing but wait for an absolute kernel timer every 100 ms, beside
// the programs measured. Runs for the ticks given, or with none until
// SIGTERM; prints the lateness of its wake-ups, in µs, as JSON, with every
// stall (a wake-up later than STALL_NS) and when it was due, so that the
// exchanges it met can be told apart.
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "floor_report.h"
#include "host/scheduling.h"
#include "ticks.h"

namespace {

using vxbench::nowNs;

constexpr std::int64_t STALL_NS = 300'000;

} // namespace

int main(int argc, char** argv) {
    const long ticks = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    vxbench::stopOnSigterm();
    // What the program asks of the scheduler, in the program's own words: the
    // timer's default slack (50 µs) and the default slices beside busy loops
    // would count against the machine what the program does not pay. It
    // gives way before each sleep as the program's event loop does.
    platform::host::askForPreciseWakeUps();
    platform::host::askForShortSlices();
    constexpr std::int64_t period = 100'000'000;
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0) {
        std::perror("timerfd_create");
        return 1;
    }
    std::vector<std::int64_t> late;
    std::vector<std::pair<std::int64_t, std::int64_t>> stalls; // due, late
    std::int64_t due = nowNs();
    for (long i = 0; !vxbench::stopping && (ticks <= 0 || i < ticks); ++i) {
        due += period;
        platform::host::giveWayBeforeSleeping();
        if (!vxbench::waitUntil(fd, due)) {
            break;
        }
        late.push_back(nowNs() - due);
        if (late.back() > STALL_NS) {
            stalls.emplace_back(due, late.back());
        }
    }
    vxbench::printFloor("ticks", std::move(late), stalls, STALL_NS);
    return 0;
}
