/*
 * Runs a ser2net process for one serial device and offers the loopback socket helpers that tests
 * use beside it. The constructor makes a temporary folder, picks a free port, writes the
 * configuration there, forks the server and then waits until the kernel lists the port as
 * listening. The folder also holds the log, so the destructor stops the process before it removes
 * the folder.
 */
#include "support/ser2net.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vxtest {
namespace {

constexpr const char* SER2NET = "/usr/sbin/ser2net";

// Whether /proc/net/tcp shows a listening socket on the port.
bool listensOn(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    char wanted[8];
    // The table prints ports as four upper-case hex digits, so port 8080 is looked for as ":1F90"
    // at the end of a local address such as "0100007F:1F90".
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is TCP_LISTEN; a connection on the same port has another state and does not
        // count.
        if (state == "0A" && local.size() >= 5 && local.substr(local.size() - 5) == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace

int freeLoopbackPort() {
    // Binding to port 0 lets the kernel choose, and getsockname() then tells which port it chose.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

int loopbackListener(int* port) {
    // Close-on-exec keeps the descriptor out of programs that the test starts later. The caller
    // owns it, and port is written only on success.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Looks in the kernel's table instead of connecting, since a trial connection would itself become
// a client of the server.
bool waitForListener(int port, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (listensOn(port)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Ser2net::available() {
    return ::access(SER2NET, X_OK) == 0;
}

// The blocking recv() returns once the greeting arrives. Those bytes, up to 64, are consumed, so
// the caller reads what follows them.
int servedClientOf(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char greeting[64];
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::recv(fd, greeting, sizeof greeting, 0) <= 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

Ser2net::Ser2net(const std::string& device, bool rfc2217, bool keepsItsClient) : rfc2217_(rfc2217) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vessaro-ser2net-XXXXXX").string();
    // Without a folder nothing is started: pid_ stays -1 and running() is false.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    dir_ = pattern;
    port_ = freeLoopbackPort();
    const std::string config = dir_ + "/ser2net.yaml";
    std::ofstream(config) << "%YAML 1.1\n---\n"
                          << "connection: &port\n"
                          << "  accepter: " << (rfc2217 ? "telnet(rfc2217),tcp," : "tcp,")
                          << "127.0.0.1," << port_ << "\n"
                          << "  connector: serialdev," << device << ",9600n81,local\n"
                          << "  options:\n"
                          << "    kickolduser: " << (keepsItsClient ? "false" : "true") << "\n";
    const std::string logPath = dir_ + "/log";
    pid_ = ::fork();
    if (pid_ == 0) {
        if (!std::freopen(logPath.c_str(), "w", stdout) ||
            !std::freopen(logPath.c_str(), "a", stderr)) {
            ::_exit(127);
        }
        ::execl(SER2NET, SER2NET, "-d", "-u", "-c", config.c_str(), "-P", (dir_ + "/pid").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    listening_ = pid_ > 0 && waitForListener(port_, 5000);
}

Ser2net::~Ser2net() {
    stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

// Clearing pid_ makes a second call do nothing, which the destructor relies on after an explicit
// stop(). The log stays readable until the destructor.
void Ser2net::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string Ser2net::url() const {
    return std::string(rfc2217_ ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
}

std::string Ser2net::log() const {
    std::ifstream in(dir_ + "/log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace vxtest
