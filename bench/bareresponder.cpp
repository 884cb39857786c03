// The least a noop's exchange can take on the bench's line: a responder that
// answers command 3 at the first step of a 100 ms grid after the command came
// in whole, as the program's link does, and does nothing else. What it is late
// by is the machine's and the line's (the timer's wake-up, the
// pseudo-terminal's hand-over, the relay), the floor of the program's noops.
//   bench_bareresponder PORT TRACE
// Writes its grid's origin to TRACE in the program's trace's words, then
// answers until SIGTERM.
#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "ticks.h"

namespace {

constexpr std::int64_t PERIOD_NS = 100'000'000;
constexpr std::size_t PACKET = 5;
constexpr unsigned char NOOP = 3;
constexpr std::array<unsigned char, PACKET> STATUS_OK = {9, 0, 0, 0, 0};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_bareresponder PORT TRACE\n");
        return 2;
    }
    vxbench::stopOnSigterm();
    const int port = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    if (port < 0 || tcgetattr(port, &raw) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    cfmakeraw(&raw);
    tcsetattr(port, TCSANOW, &raw);
    // The program asks for the same: no slack on its timer.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    const std::int64_t origin = vxbench::nowNs();
    std::FILE* trace = std::fopen(argv[2], "w");
    if (timer < 0 || trace == nullptr) {
        std::perror("bench_bareresponder");
        return 1;
    }
    std::fprintf(trace, "bare responder steps every %lld ms from %lld ns\n",
                 static_cast<long long>(PERIOD_NS / 1'000'000), static_cast<long long>(origin));
    std::fclose(trace);
    std::array<unsigned char, 256> held{};
    std::size_t count = 0;
    for (std::int64_t due = origin + PERIOD_NS; vxbench::stopping == 0; due += PERIOD_NS) {
        if (!vxbench::waitUntil(timer, due)) {
            continue; // SIGTERM
        }
        // The step: what came in, and an answer to each whole noop.
        const ssize_t got = read(port, held.data() + count, held.size() - count);
        if (got > 0) {
            count += static_cast<std::size_t>(got);
        }
        std::size_t at = 0;
        for (; count - at >= PACKET; at += PACKET) {
            if (held[at] == NOOP && write(port, STATUS_OK.data(), PACKET) < 0 && errno != EAGAIN) {
                std::perror("write");
            }
        }
        for (std::size_t i = at; i < count; ++i) {
            held[i - at] = held[i];
        }
        count -= at;
    }
    return 0;
}
