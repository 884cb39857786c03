/*
 * Runs the plotter tool as a child process, gathering its output through a pipe, and opens a
 * terminal line as a raw byte channel. All reading goes through collect(), which appends to one
 * growing text that the waiting and searching methods share. No thread reads in the background, so
 * output arrives only while one of these methods is called.
 */
#include "support/plotter_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support/paths.h"

namespace vxtest {

using Clock = std::chrono::steady_clock;

PlotterProcess::PlotterProcess(const std::vector<std::string>& args) {
    int pipeFds[2];
    // Both ends close on exec, while the dup2 copies on 1 and 2 stay open, so the started program
    // holds the pipe only as its output streams.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    const std::string exe = plotterExe();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // The argument array is complete before the fork, so the child only redirects and executes.
    // Status 127 means that the program could not be started.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
}

PlotterProcess::~PlotterProcess() {
    // wait(0) only polls and leaves a running child alone, so it is killed and reaped here.
    if (wait(0) == -1 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
        ::close(out_);
    }
}

void PlotterProcess::collect(int timeout_ms) {
    if (out_ < 0) {
        return;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) {
        return;
    }
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(out_, chunk, sizeof chunk)) > 0) {
        text_.append(chunk, static_cast<std::size_t>(n));
    }
    // Zero is the end of the output, and -1 in out_ records it for the other methods. A negative
    // result, such as an empty non-blocking pipe, keeps the pipe open.
    if (n == 0) {
        ::close(out_);
        out_ = -1;
    }
}

// Waits for a complete first line, so a path is never cut short: "pty: /dev/pts/5" gives
// "/dev/pts/5", and any other first line gives an empty string.
std::string PlotterProcess::ptyPath(int timeout_ms) {
    if (!waitForOutput("\n", timeout_ms)) {
        return {};
    }
    const std::string first = text_.substr(0, text_.find('\n'));
    const std::string prefix = "pty: ";
    return first.rfind(prefix, 0) == 0 ? first.substr(prefix.size()) : std::string{};
}

// Searches everything collected so far, so text printed before the call matches at once.
bool PlotterProcess::waitForOutput(const std::string& text, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (text_.find(text) == std::string::npos) {
        if (out_ < 0 || msLeft(deadline) == 0) {
            return false;
        }
        collect(std::min(msLeft(deadline), 50));
    }
    return true;
}

int PlotterProcess::wait(int timeout_ms) {
    if (pid_ <= 0) {
        return status_;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // A child ended by a signal reports 128 plus its number, so SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            collect(0);
            while (out_ >= 0) {
                collect(100);
            }
            return status_;
        }
        // Emptying the pipe while waiting keeps the child from blocking on a full one and never
        // ending.
        collect(0);
        if (msLeft(deadline) == 0) {
            // A timeout of 0 is a mere query; only a positive one kills the child when it runs
            // out.
            if (timeout_ms > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
            return -1;
        }
        collect(10);
    }
}

void PlotterProcess::signal(int sig) {
    if (pid_ > 0) {
        ::kill(pid_, sig);
    }
}

const std::string& PlotterProcess::output() {
    collect(0);
    return text_;
}

TtyEnd::TtyEnd(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        return;
    }
    termios t{};
    if (::tcgetattr(fd_, &t) == 0) {
        // Raw mode turns off echo, line editing and newline translation, which would alter binary
        // packets.
        cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd_, TCSANOW, &t);
    }
}

TtyEnd::~TtyEnd() {
    close();
}

// May be called again: the descriptor is cleared, so the destructor does nothing after an explicit
// close.
void TtyEnd::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TtyEnd::write(const Bytes& bytes) {
    if (!writeAll(fd_, bytes)) {
        ADD_FAILURE() << "write to the line failed: " << std::strerror(errno);
    }
}

Bytes TtyEnd::read(std::size_t count, int timeout_ms) {
    return readFor(fd_, count, timeout_ms, false);
}

} // namespace vxtest
