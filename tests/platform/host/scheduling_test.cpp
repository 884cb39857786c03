// The shipped program asks for short time slices for its threads and keeps
// the niceness it was started with.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/home.h"

namespace {

// The slice a thread asked for; 0 where the kernel keeps none.
std::uint64_t sliceOf(pid_t tid) {
    // The kernel's first version of the state, 48 bytes: size and policy,
    // flags, niceness and priority, then the slice (the runtime).
    std::uint64_t words[6] = {};
    if (::syscall(SYS_sched_getattr, tid, words, sizeof words, 0) != 0) {
        return 0;
    }
    return words[3];
}

TEST(Scheduling, TheProgramRunsWithShortSlicesAtTheNicenessItWasStartedWith) {
    if (sliceOf(0) == 0) {
        GTEST_SKIP() << "this kernel keeps no slice of a normal thread";
    }
    vxtest::TempHome home;
    home.writeProfile("tov.ini", "[tovinfo]\nvessaro=C:\\JOBS\n");
    vxtest::TempHome::makeFolder(home.driveC() + "/JOBS");
    const std::string program = std::string(VX_BINARY_DIR) + "/vessaro";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpriority(PRIO_PROCESS, 0, 5);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Asked before the window system starts: a second is plenty.
    std::uint64_t slice = 0;
    for (int i = 0; i < 100 && slice != 100'000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        slice = sliceOf(pid);
    }
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(slice, 100'000u);
    EXPECT_EQ(nice, 5) << "the niceness the program was started with was lost";
}

} // namespace
