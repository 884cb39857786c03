// The floor of a durable store: how long this machine's disk takes to keep a
// small file the way a save keeps a job (a new file written and flushed,
// renamed over the old one, the folder flushed), once every 100 ms in FOLDER,
// beside the programs measured. Runs until SIGTERM; prints the stores'
// durations, in µs, as JSON, with every stall (a store longer than STALL_NS)
// and when it started, so that the saves it met can be told apart.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "floor_report.h"
#include "ticks.h"

namespace {

using vxbench::nowNs;

constexpr std::int64_t STALL_NS = 5'000'000;

bool store(const std::string& folder) {
    static const std::array<char, 512> bytes = [] {
        std::array<char, 512> b{};
        b.fill('x');
        return b;
    }();
    const std::string temporary = folder + "/.floor.tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written =
        write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const bool flushed = fsync(fd) == 0;
    close(fd);
    if (!written || !flushed || rename(temporary.c_str(), (folder + "/floor.vxo").c_str()) != 0) {
        return false;
    }
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return false;
    }
    const bool kept = fsync(dir) == 0;
    close(dir);
    return kept;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_flushfloor FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    vxbench::stopOnSigterm();
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    constexpr std::int64_t period = 100'000'000;
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0) {
        std::perror("timerfd_create");
        return 1;
    }
    std::vector<std::int64_t> took;
    std::vector<std::pair<std::int64_t, std::int64_t>> stalls; // start, duration
    std::int64_t due = nowNs();
    while (!vxbench::stopping) {
        due += period;
        if (!vxbench::waitUntil(fd, due)) {
            break;
        }
        const std::int64_t start = nowNs();
        if (!store(folder)) {
            std::perror(folder.c_str());
            return 1;
        }
        took.push_back(nowNs() - start);
        if (took.back() > STALL_NS) {
            stalls.emplace_back(start, took.back());
        }
    }
    vxbench::printFloor("stores", std::move(took), stalls, STALL_NS);
    return 0;
}
