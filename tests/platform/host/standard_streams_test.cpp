// A program started without its standard descriptors gets them on /dev/null
// before it opens anything; output that does not get there is told.
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/host.h"

namespace {

// Runs body in a child with the descriptors given closed; its exit status.
int inChild(std::initializer_list<int> closed, const std::function<int()>& body) {
    // The body runs in a fork because it closes and replaces descriptors that the test program
    // itself needs. Its return value becomes the exit status, so it must fit in 0 to 255.
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const int fd : closed) {
            ::close(fd);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status; 100 stands for that, a value none of the
    // bodies below returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Compares device numbers, so it holds however the descriptor was opened; a closed descriptor
// fails fstat and gives false.
bool isDevNull(int fd) {
    struct stat st {
    }, null{};
    return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null.st_rdev;
}

TEST(StandardStreams, ThoseClosedAreOpenedOnDevNullBeforeAnythingElse) {
    for (const auto& closed : {std::initializer_list<int>{0, 1, 2}, {1, 2}, {2}, {0}}) {
        SCOPED_TRACE(closed.size());
        // 0 when each closed one is /dev/null and a file opened next is none of them.
        EXPECT_EQ(inChild(closed,
                          [&] {
                              platform::openStandardStreams();
                              for (const int fd : closed) {
                                  if (!isDevNull(fd)) {
                                      // Tells which one failed: 11 means descriptor 1 is not on
                                      // /dev/null.
                                      return 10 + fd;
                                  }
                              }
                              // open gives the lowest free number, so one above 2 shows that 0, 1
                              // and 2 are all taken. A failed open gives -1 and ends in 20 as
                              // well.
                              return ::open("/dev/zero", O_RDONLY) > 2 ? 0 : 20;
                          }),
                  0);
    }
}

TEST(StandardStreams, ThoseOpenAreLeftAsTheyAre) {
    EXPECT_EQ(inChild({},
                      [] {
                          int ends[2];
                          // A pipe differs from /dev/null in its type, so a descriptor 1 that was
                          // needlessly reopened would no longer show as a FIFO.
                          if (::pipe(ends) != 0 || ::dup2(ends[1], 1) != 1) {
                              return 1;
                          }
                          platform::openStandardStreams();
                          struct stat st {};
                          return ::fstat(1, &st) == 0 && S_ISFIFO(st.st_mode) ? 0 : 2;
                      }),
              0);
}

TEST(StandardStreams, OutputLostToAFullDiskIsTold) {
    EXPECT_EQ(inChild({},
                      [] {
                          const int full = ::open("/dev/full", O_WRONLY);
                          if (full < 0 || ::dup2(full, 1) != 1) {
                              return 1;
                          }
                          // Writes to /dev/full fail with ENOSPC, but stdio may hold the line in
                          // its buffer, so the loss may show only at a flush.
                          std::printf("a line that cannot be written\n");
                          std::string reason;
                          if (platform::standardOutputWritten(reason)) {
                              return 2;
                          }
                          return reason == "No space left on device" ? 0 : 3;
                      }),
              0);
    EXPECT_EQ(inChild({},
                      [] {
                          std::printf("a line\n");
                          std::string reason;
                          return platform::standardOutputWritten(reason) ? 0 : 1;
                      }),
              0);
}

} // namespace
