#include "support/desktop.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/paths.h"

extern char** environ;

namespace vxtest {

using Clock = std::chrono::steady_clock;

namespace {

bool onPath(const char* program) {
    // The name goes into the shell command unquoted, so it must be a plain word.
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void stopChild(pid_t pid) {
    // This guard matters: kill with -1 would signal every process the user may signal, and with 0
    // the test's own process group.
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A child that goes when the test does, even when the test is killed.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::string& logFile, int keepFd = -1) {
    // All lists are built before the fork, so the child allocates no memory; another thread could
    // have held the allocator's lock at that moment.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    for (const std::string& added : environment) {
        // The key keeps its "=": for "DISPLAY=:5" it is "DISPLAY=", which removes "DISPLAY=:0" but
        // not "DISPLAYS=x". An entry without "=" would give an empty key and remove everything, so
        // entries must have the form NAME=value.
        const std::string key = added.substr(0, added.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
        env.push_back(added);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // Closes what the test has open, and also the log's first descriptor, now held as 1 and 2.
        // keepFd is the one that the child was told about by number.
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != keepFd) {
                close(fd);
            }
        }
        // The program is looked up on the PATH of the test process, not on one given in envp.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Xvfb's own choice of a free display is not safe against another Xvfb
// choosing at the same moment: one that gives a number up removes the socket
// file of the server that kept it. Starts are taken one at a time, across
// processes; and the server is kept from resetting when its last client
// goes, since a reset remakes a listener whose file went and drops a client
// that is connecting then.
class XvfbStartLock {
  public:
    XvfbStartLock()
        : fd_(open("/tmp/.vessaro-test-xvfb.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) {
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~XvfbStartLock() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    XvfbStartLock(const XvfbStartLock&) = delete;
    XvfbStartLock& operator=(const XvfbStartLock&) = delete;

  private:
    int fd_;
};

// The display number Xvfb names on its pipe, or empty when it names none.
std::string announcedDisplay(int fd) {
    std::string number;
    pollfd p{fd, POLLIN, 0};
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos && Clock::now() < until) {
        if (poll(&p, 1, 100) > 0) {
            char c[16];
            const ssize_t n = read(fd, c, sizeof c);
            if (n <= 0) {
                break;
            }
            number.append(c, static_cast<std::size_t>(n));
        }
    }
    if (number.find('\n') == std::string::npos) {
        return {};
    }
    return std::string(":").append(number, 0, number.find('\n'));
}

} // namespace

bool XDisplay::installed(bool windowManager) {
    return onPath("Xvfb") && onPath("xdotool") && onPath("xwininfo") &&
           (!windowManager || onPath("openbox"));
}

XDisplay::XDisplay(bool windowManager) {
    if (!installed(windowManager)) {
        return;
    }
    {
        const XvfbStartLock oneAtATime;
        // A server that cannot be reached as it says it is ready is replaced.
        for (int attempt = 0; attempt < 3 && name_.empty(); ++attempt) {
            int ready[2];
            if (pipe(ready) != 0) {
                return;
            }
            // Xvfb picks a display that no other server holds and names it on the pipe.
            xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                           "800x600x24", "-nolisten", "tcp", "-noreset"},
                          {}, "/dev/null", ready[1]);
            close(ready[1]);
            name_ = announcedDisplay(ready[0]);
            close(ready[0]);
            if (!name_.empty() &&
                run("xwininfo -root 2>/dev/null").find("Window id") == std::string::npos) {
                name_.clear();
            }
            if (name_.empty()) {
                stopChild(xvfb_);
                xvfb_ = -1;
            }
        }
    }
    if (name_.empty()) {
        return;
    }
    if (windowManager) {
        wm_ = spawn({"openbox"}, {"DISPLAY=" + name_}, "/dev/null");
        // Ready once it has put its check window on the root.
        for (int i = 0; i < 100 && run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") ==
                                       std::string::npos;
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

XDisplay::~XDisplay() {
    // The window manager is a client of the server, so it goes first.
    stopChild(wm_);
    stopChild(xvfb_);
}

std::string XDisplay::run(const std::string& command) const {
    std::string out;
    // The assignment covers only the first command of the string; one after a pipe or a semicolon
    // would not see it. The exit status is dropped, so a failure shows only in the output.
    const std::string full = "DISPLAY=" + name_ + " " + command;
    if (FILE* pipe = popen(full.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

std::string XDisplay::waitForWindow(const std::string& title, int timeout_ms) const {
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The title stands between single quotes and must not contain one. The search runs at
        // least once, even with a time-out of 0.
        std::istringstream ids(
            run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
        std::string id;
        if (ids >> id) {
            return id;
        }
        if (Clock::now() > until) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

XDisplay::Geometry XDisplay::geometry(const std::string& window) const {
    Geometry g;
    std::istringstream text(run("xdotool getwindowgeometry --shell " + window));
    for (std::string line; std::getline(text, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        // For "WIDTH=800" eq is 5: the key is "WIDTH" and the number starts at character 6. Other
        // keys are passed over, and a window that is not found leaves all zeros.
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") {
            g.x = value;
        } else if (key == "Y") {
            g.y = value;
        } else if (key == "WIDTH") {
            g.width = value;
        } else if (key == "HEIGHT") {
            g.height = value;
        }
    }
    return g;
}

std::string XDisplay::focusedWindow() const {
    std::string id = run("xdotool getwindowfocus 2>/dev/null");
    // Without its line end the id can be compared with one from waitForWindow().
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) {
        id.pop_back();
    }
    return id;
}

ProgramRun::ProgramRun(const std::vector<std::string>& environment,
                       const std::vector<std::string>& args, const std::string& logFile) {
    std::vector<std::string> argv{vessaroExe()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment;
    // In a sanitizer build: the desktop bus library that xcb brings in keeps
    // a buffer to the end; that is not the program's.
    if (std::getenv("LSAN_OPTIONS") == nullptr) {
        // Written before the start, because the program reads it while running. An LSAN_OPTIONS
        // already set in the test process is inherited instead.
        const std::string suppressions = logFile + ".lsan.supp";
        std::ofstream(suppressions) << "leak:libdbus-1.so\n";
        env.push_back("LSAN_OPTIONS=suppressions=" + suppressions);
    }
    pid_ = spawn(argv, env, logFile);
}

ProgramRun::~ProgramRun() {
    if (running()) {
        stop();
    }
}

bool ProgramRun::running() {
    if (pid_ <= 0 || status_ != -1) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // A death by signal is told as shells do, so SIGKILL (9) gives 137. No result can be -1,
        // which stands for not ended yet.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

void ProgramRun::pause() const {
    // A stopped child still counts as running, since waitpid is not asked to report stops.
    kill(pid_, SIGSTOP);
}

void ProgramRun::resume() const {
    kill(pid_, SIGCONT);
}

// A signal that comes before the program has its handler, while it is still
// being loaded, would end it outright.
bool catchesTerm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            // Signal n has bit n - 1, so SIGTERM (15) is bit 14, 0x4000 in the hexadecimal mask.
            const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            return ((mask >> (SIGTERM - 1)) & 1) != 0;
        }
    }
    return false;
}

int ProgramRun::stop() {
    if (!running()) {
        return status_;
    }
    // A paused program could neither install its handler nor act on SIGTERM, so it is resumed
    // first. The wait for the handler lasts about five seconds, and then the signal is sent
    // anyway.
    kill(pid_, SIGCONT);
    for (int i = 0; i < 500 && !catchesTerm(pid_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGTERM);
    const int status = wait(10000);
    if (status == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Any value but -1 marks the child as reaped, so running() does not wait for it again.
        // Later calls of stop() or wait() give -2.
        status_ = -2;
        return -1;
    }
    return status;
}

int ProgramRun::wait(int timeout_ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (running()) {
        if (Clock::now() > until) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

} // namespace vxtest
