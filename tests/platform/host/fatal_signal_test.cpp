// Bytes held for a file reach it when the program dies of a fault, and the
// fault still ends the program as it would have.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "host/fatal_signal.h"

namespace {

std::atomic<int> heldFd{-1};
char heldBytes[64];
std::atomic<std::size_t> heldSize{0};

[[maybe_unused]] void badAccess() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

struct Fault {
    const char* what;
    void (*die)();
};

TEST(FatalSignal, TheHeldBytesAreWrittenAndTheFaultStillEndsTheProgram) {
    const Fault faults[] = {
        {"abort", [] { std::abort(); }},
        {"a segmentation fault sent", [] { std::raise(SIGSEGV); }},
#ifndef __SANITIZE_ADDRESS__ // the address sanitizer keeps that fault to itself
        {"a bad access", badAccess},
#endif
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        char path[] = "/tmp/vx-fatal-XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        EXPECT_DEATH(
            {
                heldFd = fd;
                platform::writeHeldOnFatalSignal({&heldFd, heldBytes, &heldSize});
                const std::string line = std::string("held before ") + fault.what + "\n";
                line.copy(heldBytes, line.size());
                heldSize = line.size();
                fault.die();
            },
            "");
        std::ifstream in(path);
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), std::string("held before ") + fault.what + "\n");
        ::close(fd);
        ::unlink(path);
    }
}

} // namespace
