/*
 * Runs a cupsd out of a temporary folder and plays the network printer behind it. The constructor
 * writes the folders and both configuration files, forks the server, points CUPS_SERVER at its
 * socket and polls until a connection succeeds; the destructor undoes all of this. SocketPrinter
 * listens from its construction on, so a job may connect before receive() is called. The test
 * environment needs both of them up before it can add the queue that joins them.
 */
#include "support/cups.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vxtest {

namespace fs = std::filesystem;

namespace {

constexpr const char* CUPSD = "/usr/sbin/cupsd";
constexpr const char* LPADMIN = "/usr/sbin/lpadmin";

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// cupsd runs its jobs as lp, never as root: the folders it writes belong to
// group lp.
void shareWithLp(const std::string& path, mode_t mode) {
    fs::create_directories(path);
    // Where there is no group lp the owner stays as it is and the mode is still set. Where chown
    // is refused, the folder keeps the mode it was created with.
    if (const group* lp = getgrnam("lp")) {
        if (chown(path.c_str(), 0, lp->gr_gid) != 0) {
            return;
        }
    }
    // Set explicitly because the umask takes bits away from the mode of a newly created folder.
    chmod(path.c_str(), mode);
}

bool answers(const std::string& socketPath) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The array starts zeroed and its last byte is never written, so the path is always
    // terminated; a longer one is cut.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

} // namespace

bool PrivateCups::installed() {
    return access(CUPSD, X_OK) == 0 && access(LPADMIN, X_OK) == 0 &&
           access("/usr/lib/cups/backend/socket", X_OK) == 0;
}

PrivateCups::PrivateCups() {
    // Saved before any early return, so that the destructor can put the variable back however far
    // the start got.
    if (const char* old = std::getenv("CUPS_SERVER")) {
        hadServer_ = true;
        savedServer_ = old;
    }
    if (!installed()) {
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "vessaro-cups-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    folder_ = pattern;
    // mkdtemp creates the folder for its owner alone; jobs running as lp must be able to pass
    // through it.
    chmod(folder_.c_str(), 0755);
    shareWithLp(folder_ + "/conf", 0755);
    shareWithLp(folder_ + "/spool", 0770);
    // The leading 1 is the sticky bit: the group may create files here, but members cannot delete
    // those of others.
    shareWithLp(folder_ + "/spool/tmp", 01770);
    shareWithLp(folder_ + "/cache", 0770);
    shareWithLp(folder_ + "/state", 0755);
    shareWithLp(folder_ + "/log", 0755);
    shareWithLp(folder_ + "/run", 0770);
    socket_ = folder_ + "/run/cups.sock";

    const std::string& f = folder_;
    std::ostringstream files;
    files << "User lp\nGroup lp\nSystemGroup root\n"
          << "ServerRoot " << f << "/conf\n"
          << "RequestRoot " << f << "/spool\n"
          << "TempDir " << f << "/spool/tmp\n"
          << "CacheDir " << f << "/cache\n"
          << "StateDir " << f << "/state\n"
          << "AccessLog " << f << "/log/access_log\n"
          << "ErrorLog " << f << "/log/error_log\n"
          << "PageLog " << f << "/log/page_log\n"
          << "Printcap " << f << "/state/printcap\n"
          << "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\nFileDevice No\n";
    writeText(f + "/conf/cups-files.conf", files.str());
    std::ostringstream server;
    server << "Listen " << socket_ << "\n"
           << "LogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
           << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
           << "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n"
           << "  </Limit>\n</Policy>\n";
    writeText(f + "/conf/cupsd.conf", server.str());

    const std::string cupsdConf = folder_ + "/conf/cupsd.conf";
    const std::string filesConf = folder_ + "/conf/cups-files.conf";
    const pid_t pid = fork();
    if (pid == 0) {
        // A test killed on its time-out takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // With -f cupsd stays in the foreground, so the forked pid remains the server's own and
        // can be waited for and signalled.
        execl(CUPSD, CUPSD, "-f", "-c", cupsdConf.c_str(), "-s", filesConf.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when the exec failed. _exit leaves the exit handlers and stream buffers
        // copied from the test alone.
        _exit(127);
    }
    if (pid < 0) {
        return;
    }
    pid_ = pid;
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!answers(socket_)) {
        int status = 0;
        // Two ways to give up: the server has ended by itself, or 20 seconds have passed. With
        // pid_ back at -1 running() is false, while CUPS_SERVER stays changed until the destructor
        // runs.
        if (waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PrivateCups::~PrivateCups() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // waitpid gives 0 as long as the child lives, so the loop ends once it has been reaped.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The flag tells a variable that was set but empty from one that was not set at all.
    if (hadServer_) {
        setenv("CUPS_SERVER", savedServer_.c_str(), 1);
    } else {
        unsetenv("CUPS_SERVER");
    }
    if (!folder_.empty()) {
        // The overload with an error code reports failure without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

bool PrivateCups::addRawQueue(const std::string& name, int port) const {
    if (!running()) {
        return false;
    }
    const std::string uri = "socket://127.0.0.1:" + std::to_string(port);
    const pid_t pid = fork();
    if (pid == 0) {
        // lpadmin finds the private server through the inherited CUPS_SERVER. An -E after -p
        // enables the queue and lets it accept jobs; no driver is named, so the queue is raw.
        execl(LPADMIN, LPADMIN, "-p", name.c_str(), "-E", "-v", uri.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // A failed fork, a death by signal and the 127 of a failed exec all count as refusal.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::string PrivateCups::errorLog() const {
    std::ifstream in(folder_ + "/log/error_log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

SocketPrinter::SocketPrinter() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back. After a
    // failure port_ stays 0, and SetUp() adds no queue.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
}

SocketPrinter::~SocketPrinter() {
    if (listener_ >= 0) {
        close(listener_);
    }
}

// The time-out applies to each wait, not to the whole job: with 1000 ms, pieces that come 900 ms
// apart are all read. A connection that closes without sending gives an empty string, not nullopt.
std::optional<std::string> SocketPrinter::receive(int timeout_ms) {
    pollfd waiting{listener_, POLLIN, 0};
    if (listener_ < 0 || poll(&waiting, 1, timeout_ms) != 1) {
        return std::nullopt;
    }
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        pollfd readable{connection, POLLIN, 0};
        // A sender that falls silent without closing ends the job here, with the bytes received so
        // far.
        if (poll(&readable, 1, timeout_ms) != 1) {
            break;
        }
        const ssize_t n = read(connection, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(connection);
    return bytes;
}

void CupsEnvironment::SetUp() {
    cups = std::make_unique<PrivateCups>();
    printer = std::make_unique<SocketPrinter>();
    // When either side is missing queueAdded stays false, which tests can check before they print.
    if (cups->running() && printer->port() > 0) {
        queueAdded = cups->addRawQueue("Office", printer->port());
    }
}

void CupsEnvironment::TearDown() {
    printer.reset();
    cups.reset();
}

// The test runner owns the environment and deletes it, so callers must not. Its members are filled
// only when the runner calls SetUp().
CupsEnvironment* addCupsEnvironment() {
    return static_cast<CupsEnvironment*>(::testing::AddGlobalTestEnvironment(new CupsEnvironment));
}

} // namespace vxtest
