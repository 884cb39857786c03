// The line to the PC: a serial device, a pseudo-terminal made here, or an
// RFC 2217 connection; paced writes, reads with a deadline, and a log of
// every packet and block in hex with the direction and the time.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <poll.h>

#include "options.h"

namespace plotter {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The stop signal (SIGINT, SIGTERM, SIGHUP) once one came, else 0; every
// wait then gives up at once.
extern volatile std::sig_atomic_t stopRequested;

// Blocks the stop signals, which reach the program only inside
// waitOrStop: one that comes just before a wait still cuts it short.
void holdStopsForWaits();
// poll(2), for at most `wait`, cut short by a stop signal (-1, EINTR).
int waitOrStop(pollfd* fds, nfds_t count, std::chrono::nanoseconds wait);

// Where the bytes go: one per kind of line.
class Transport {
  public:
    virtual ~Transport() = default;
    // Until the other side is there and ready to listen; false when it did
    // not come in time.
    virtual bool waitForPeer(Clock::time_point deadline) = 0;
    // Writes all bytes; false when the line is gone.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    // Appends what arrives before the deadline (at least one byte unless the
    // deadline passes); false when the line is gone.
    virtual bool read(Bytes* into, Clock::time_point deadline) = 0;
    // The modem inputs of the PC's port, where the line carries them.
    virtual bool setCts(bool raised);
    virtual bool setDsr(bool raised);
};

std::unique_ptr<Transport> openDevice(const Options& options, std::string* error);
std::unique_ptr<Transport> openPty(const Options& options, std::string* error);
std::unique_ptr<Transport> listenRfc2217(const Options& options, std::string* error);

enum class ReadOutcome { Ok, Timeout, Lost };

class Line {
  public:
    Line(std::unique_ptr<Transport> transport, const Options& options);

    bool waitForPeer();
    // Sends the bytes (paced when asked) and logs them under the label.
    bool send(const Bytes& bytes, const std::string& label);
    // Exactly count bytes, within the reply timeout; logged under the label.
    ReadOutcome receive(std::size_t count, const std::string& label, Bytes* out);
    bool setCts(bool raised);
    bool setDsr(bool raised);
    // Holds CTS low now and raises it after ms, while the exchanges go on.
    bool holdCtsFor(int ms);
    // The same, in ms from now.
    void dropCtsLater(int inMs, int forMs);
    // Waits, taking in what arrives meanwhile.
    bool pause(int ms);
    void note(const std::string& text);

  private:
    void log(const char* arrow, const Bytes& bytes, const std::string& label);
    // Reads into pending_ until the deadline, holding and raising CTS when
    // their times come.
    bool readUntil(Clock::time_point deadline);

    std::unique_ptr<Transport> transport_;
    const Options& options_;
    Clock::time_point start_;
    Bytes pending_; // arrived, not yet asked for
    std::optional<Clock::time_point> raiseCtsAt_;
    std::optional<Clock::time_point> dropCtsAt_;
    int dropCtsForMs_ = 0;
    std::size_t received_ = 0; // bytes in all, for --stamp
};

std::string hex(std::span<const std::uint8_t> bytes);

} // namespace plotter
