/*
 * Carries bytes between the plotter and the other side, with waits that a signal can cut short.
 * Line logs and paces what is sent, keeps the deadlines and holds bytes not yet asked for in
 * pending_, while a Transport below it does the input and output. Reading goes from receive or
 * pause through readUntil, which also works the timed CTS changes, to the transport's read. That
 * read gives false for a lost line, but FdTransport gives true when time is up or a stop came;
 * readUntil turns a stop into false. holdStopsForWaits has to run before the first wait.
 */
#include "wire.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace plotter {

// Holds the number of the signal that asked for the stop, 0 until then. The handler writes it, so
// it has a type that a signal handler may set.
volatile std::sig_atomic_t stopRequested = 0;

// Blocks the stop signals so that they stay pending until waitOrStop lets them in. Without this,
// one could arrive between the test of stopRequested and the sleep, and the sleep would run its
// full length.
void holdStopsForWaits() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stops, sig);
    }
    sigprocmask(SIG_BLOCK, &stops, nullptr);
}

// Waits for the descriptors, or just sleeps when given none. A stop that has already come is
// reported like an interrupted call, -1 with EINTR, without waiting.
int waitOrStop(pollfd* fds, nfds_t count, std::chrono::nanoseconds wait) {
    if (stopRequested != 0) {
        errno = EINTR;
        return -1;
    }
    // A time already past becomes 0, as ppoll refuses a negative one. The split below keeps the
    // nanoseconds under a second: 1,500,000,000 becomes 1 s and 500,000,000 ns.
    wait = std::max(wait, std::chrono::nanoseconds{0});
    const timespec span{static_cast<time_t>(wait.count() / 1'000'000'000),
                        static_cast<long>(wait.count() % 1'000'000'000)};
    sigset_t none;
    sigemptyset(&none);
    // The empty mask holds only for the length of this call, and ppoll swaps it in as one step
    // with the start of the wait.
    return ::ppoll(fds, count, &span, &none);
}

namespace {

// Rounds down, so less than a millisecond counts as 0. FdTransport::read may thus return slightly
// early; receive and pause check the clock themselves and call again.
int msUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Goes on after partial writes until all bytes are out. False can mean that some of them have
// already gone.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            // The second is no limit on the whole write: when it runs out, the loop tries again. A
            // stop or a hang-up ends it.
            const int ready = waitOrStop(&p, 1, std::chrono::seconds(1));
            if (stopRequested != 0 || (ready > 0 && (p.revents & (POLLERR | POLLHUP)) != 0)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Leaves the descriptor as it is when it has no terminal settings to read.
void configureRaw(int fd, const Options& options) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // Cleared first, whatever the line was set to before; even parity is then PARENB with PARODD
    // off.
    t.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB | PARODD);
    if (options.evenParity) {
        t.c_cflag |= PARENB;
    }
    speed_t speed = B9600;
    switch (options.baud) {
    case 1200:
        speed = B1200;
        break;
    case 2400:
        speed = B2400;
        break;
    case 4800:
        speed = B4800;
        break;
    case 19200:
        speed = B19200;
        break;
    case 38400:
        speed = B38400;
        break;
    default:
        break;
    }
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // With VMIN at 0 an idle line could read as 0 bytes, which FdTransport::read takes for a
    // hang-up; with 1 it gives EAGAIN.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
}

// A descriptor that carries the bytes as they are: a tty or a pty master.
class FdTransport : public Transport {
  public:
    // Takes ownership of fd, which the destructor closes.
    explicit FdTransport(int fd) : fd_(fd) {}
    ~FdTransport() override { ::close(fd_); }

    bool waitForPeer(Clock::time_point) override { return true; }

    bool write(std::span<const std::uint8_t> bytes) override { return writeAll(fd_, bytes); }

    // Tries the descriptor before looking at the deadline, so bytes already there are taken even
    // when time is up. True with nothing added means the deadline or a stop; false means that the
    // line is gone.
    bool read(Bytes* into, Clock::time_point deadline) override {
        while (true) {
            std::uint8_t chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                into->insert(into->end(), chunk, chunk + n);
                return true;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                return false; // hung up, or the other side closed the pty
            }
            const int left = msUntil(deadline);
            if (left == 0) {
                return true;
            }
            pollfd p{fd_, POLLIN, 0};
            // The result is not needed: the next read tells data, silence and a hang-up apart.
            waitOrStop(&p, 1, std::chrono::milliseconds(left));
            if (stopRequested != 0) {
                return true; // the line is there; the caller sees the stop
            }
        }
    }

  protected:
    int fd_;
};

class PtyTransport final : public FdTransport {
  public:
    PtyTransport(int master, std::string link) : FdTransport(master), link_(std::move(link)) {}
    // The link goes first; the base class then closes the master.
    ~PtyTransport() override {
        if (!link_.empty()) {
            ::unlink(link_.c_str());
        }
    }

    // A pty master reports POLLHUP while no one has the slave side open.
    bool waitForPeer(Clock::time_point deadline) override {
        while (true) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 0);
            if ((p.revents & POLLHUP) == 0) {
                return true;
            }
            // Tested after the poll, so the slave side is looked at once even with a timeout of 0.
            if (msUntil(deadline) == 0 || stopRequested != 0) {
                return false;
            }
            // poll returns at once while POLLHUP stands, so waiting on the descriptor would spin;
            // a short sleep between looks avoids that.
            waitOrStop(nullptr, 0, std::chrono::milliseconds(20));
        }
    }

  private:
    std::string link_;
};

} // namespace

// The answer of a transport that carries no such signal. Line passes it up, so a CTS or DSR change
// fails there instead of passing unnoticed.
bool Transport::setCts(bool) {
    return false;
}
bool Transport::setDsr(bool) {
    return false;
}

std::unique_ptr<Transport> openDevice(const Options& options, std::string* error) {
    // O_NONBLOCK keeps the open from waiting for a carrier and makes read and write give EAGAIN,
    // on which the deadlines here depend. O_NOCTTY keeps the device from becoming the controlling
    // terminal.
    const int fd = ::open(options.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + options.device + ": " + std::strerror(errno);
        return nullptr;
    }
    configureRaw(fd, options);
    return std::make_unique<FdTransport>(fd);
}

std::unique_ptr<Transport> openPty(const Options& options, std::string* error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        *error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        // The message is built before this close, which could change errno.
        if (master >= 0) {
            ::close(master);
        }
        return nullptr;
    }
    // Opened and closed once so that the master shows POLLHUP until the PC
    // opens the slave side; set raw meanwhile, as a plotter's line is.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        configureRaw(slave, options);
        ::close(slave);
    }
    // An old link is removed first, since symlink fails on a name that exists.
    if (!options.link.empty()) {
        ::unlink(options.link.c_str());
        if (::symlink(name, options.link.c_str()) != 0) {
            *error = "cannot make the link " + options.link + ": " + std::strerror(errno);
            ::close(master);
            return nullptr;
        }
    }
    std::printf("pty: %s\n", name);
    // Without the flush, a program reading this through a pipe might not see the name while the
    // plotter waits for it to open the slave side.
    std::fflush(stdout);
    return std::make_unique<PtyTransport>(master, options.link);
}

Line::Line(std::unique_ptr<Transport> transport, const Options& options)
    : transport_(std::move(transport)), options_(options), start_(Clock::now()) {}

bool Line::waitForPeer() {
    if (!transport_->waitForPeer(Clock::now() +
                                 std::chrono::milliseconds(options_.openTimeoutMs))) {
        return false;
    }
    // Nothing is read during the settle time. A stop in it gives false, like a peer that never
    // came; the caller tells them apart by stopRequested.
    waitOrStop(nullptr, 0, std::chrono::milliseconds(options_.settleMs));
    return stopRequested == 0;
}

bool Line::send(const Bytes& bytes, const std::string& label) {
    log("->", bytes, label);
    if (options_.paceBaud <= 0) {
        return transport_->write(bytes);
    }
    // Start, data and stop bits, and a parity bit when the line has one.
    const int bitsPerByte = options_.evenParity ? 11 : 10;
    // At 9600 baud and 10 bits a byte takes 1,041,666 ns. The LL matters, as the product of
    // 10,000,000,000 does not fit in 32 bits.
    const auto perByte =
        std::chrono::nanoseconds(1'000'000'000LL * bitsPerByte / options_.paceBaud);
    // Send times are counted from the start, not from the previous byte, so one late write does
    // not slow the bytes after it.
    auto next = Clock::now();
    for (const std::uint8_t byte : bytes) {
        waitOrStop(nullptr, 0, next - Clock::now());
        if (stopRequested != 0 || !transport_->write(std::span(&byte, 1))) {
            return false;
        }
        next += perByte;
    }
    return true;
}

// Hands out exactly count bytes and keeps any surplus for the next call: of 40 that arrived for a
// count of 32, 8 stay in pending_. One deadline covers the whole block, and after a timeout the
// partial bytes stay in pending_ too.
ReadOutcome Line::receive(std::size_t count, const std::string& label, Bytes* out) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.timeoutMs);
    while (pending_.size() < count) {
        if (!readUntil(deadline)) {
            if (stopRequested == 0) {
                note("FAILED: line lost while waiting for " + label);
            }
            return ReadOutcome::Lost;
        }
        // readUntil may return early for a CTS change, so the clock decides whether this is a
        // timeout. A block completed right at the deadline still counts.
        if (pending_.size() < count && Clock::now() >= deadline) {
            note("timeout after " + std::to_string(options_.timeoutMs) + " ms waiting for " +
                 label + " (" + std::to_string(pending_.size()) + " of " + std::to_string(count) +
                 " bytes: " + hex(pending_) + ")");
            return ReadOutcome::Timeout;
        }
    }
    out->assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    log("<-", *out, label);
    return ReadOutcome::Ok;
}

// Reads once, up to the deadline or the next CTS change. True does not promise new bytes, so
// callers loop.
bool Line::readUntil(Clock::time_point deadline) {
    if (dropCtsAt_ && Clock::now() >= *dropCtsAt_) {
        // Reset before acting, so that the drop happens once. holdCtsFor then sets the time for
        // the raise.
        dropCtsAt_.reset();
        if (!holdCtsFor(dropCtsForMs_)) {
            return false;
        }
    }
    if (raiseCtsAt_ && Clock::now() >= *raiseCtsAt_) {
        raiseCtsAt_.reset();
        if (!setCts(true)) {
            return false;
        }
    }
    Clock::time_point until = deadline;
    // With a deadline 10,000 ms away and a drop due in 50 ms, the read ends after about 50 ms, and
    // the caller's next call makes the drop.
    for (const auto& at : {raiseCtsAt_, dropCtsAt_}) {
        if (at) {
            until = std::min(until, *at);
        }
    }
    const std::size_t before = pending_.size();
    const bool alive = transport_->read(&pending_, until) && stopRequested == 0;
    if (options_.stamp && pending_.size() > before) {
        received_ += pending_.size() - before;
        note("arrived " + std::to_string(pending_.size() - before) + " bytes (" +
             std::to_string(received_) + " in all)");
    }
    return alive;
}

// Only notes the times and returns; readUntil makes the change during a later read or pause. A
// second call replaces a drop still to come.
void Line::dropCtsLater(int inMs, int forMs) {
    dropCtsAt_ = Clock::now() + std::chrono::milliseconds(inMs);
    dropCtsForMs_ = forMs;
}

// Does not wait out the time: CTS goes low now, and readUntil raises it when ms have passed.
bool Line::holdCtsFor(int ms) {
    raiseCtsAt_ = Clock::now() + std::chrono::milliseconds(ms);
    return setCts(false);
}

// Reads instead of sleeping, so that arriving bytes are kept for the next receive, a lost line is
// noticed and CTS changes fall on time.
bool Line::pause(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (!readUntil(deadline)) {
            return false;
        }
    }
    return true;
}

bool Line::setCts(bool raised) {
    note(std::string("CTS ") + (raised ? "raised" : "held low"));
    return transport_->setCts(raised);
}

bool Line::setDsr(bool raised) {
    note(std::string("DSR ") + (raised ? "raised" : "held low"));
    return transport_->setDsr(raised);
}

// Times count from the making of the Line. The flush shows each note as it happens, even through a
// pipe.
void Line::note(const std::string& text) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::printf("[%9.3f] %s\n", seconds, text.c_str());
    std::fflush(stdout);
}

void Line::log(const char* arrow, const Bytes& bytes, const std::string& label) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::printf("[%9.3f] %s %s (%zu bytes)\n", seconds, arrow, label.c_str(), bytes.size());
    // 32 bytes to a line, so that a whole job stays readable.
    for (std::size_t at = 0; at < bytes.size(); at += 32) {
        // The last row takes what is left: 70 bytes print as 32, 32 and 6.
        const std::size_t n = std::min<std::size_t>(32, bytes.size() - at);
        std::printf("            %s %s\n", arrow, hex(std::span(bytes).subspan(at, n)).c_str());
    }
    std::fflush(stdout);
}

// Puts spaces between bytes but not at the ends, as in "01 ff"; no bytes give an empty string.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char two[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        if (i > 0) {
            text += ' ';
        }
        text += two;
    }
    return text;
}

} // namespace plotter
