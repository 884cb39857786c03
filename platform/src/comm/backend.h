// What the driver needs from a device behind a port: a host tty, a port
// reached over the network, or a device registered in the process. The
// driver owns the queues and the flow control; a backend only moves bytes,
// drives the outputs, reports the inputs and applies settings.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "win/comm.h"
#include "win/types.h"

namespace platform::comm {

struct IoResult {
    std::size_t count = 0;
    bool failed = false; // the device is gone (hang-up, EIO, connection lost)
};

struct ModemInputs {
    bool cts = true;
    bool dsr = true;
};

// How the driver's writer waits before it looks at the output again: for a
// descriptor to become ready, for a time to pass, or whichever comes first.
// Neither: it waits until the program gives it work.
struct WriterWait {
    int fd = -1;
    short events = 0;
    std::chrono::microseconds after{-1}; // negative: no limit of time
};

// Between two readings of CTS and DSR while they hold output back. A line
// held that long (a plotter switched off) is read less often.
constexpr std::chrono::microseconds LINE_POLL{5000};
constexpr std::chrono::microseconds LINE_POLL_LONG_HELD{50000};
constexpr int LINE_POLLS_BEFORE_LONG = 200;

class Backend {
  public:
    virtual ~Backend() = default;

    // Takes what has arrived, up to into.size() bytes, without waiting.
    virtual IoResult receive(std::span<BYTE> into) = 0;
    // Hands over what the device accepts now, without waiting.
    virtual IoResult send(std::span<const BYTE> bytes) = 0;
    // How many bytes may be handed over now; a device that would send them
    // regardless of a later drop of CTS or DSR limits what it is given while
    // output flow control is on.
    virtual std::size_t sendBudget(const DCB& /*dcb*/) { return SIZE_MAX; }
    // Bytes handed over that have not left the device yet.
    virtual std::size_t pendingOutput() { return 0; }
    // How the writer waits while output may go but the device takes no more
    // now.
    virtual WriterWait roomWait(const DCB& /*dcb*/) { return {-1, 0, LINE_POLL}; }
    // Waits as asked, or until wakeFd is readable: the program has given the
    // writer work or is closing the port. Called without the port's lock, so
    // it touches nothing of the device but its own clock; a modelled device
    // keeps time of its own.
    virtual void writerSleep(const WriterWait& wait, int wakeFd);

    // Speed, data bits, parity and stop bits; false when the device refuses.
    virtual bool apply(const DCB& dcb) = 0;
    virtual void setRts(bool raised) = 0;
    virtual void setDtr(bool raised) = 0;
    virtual ModemInputs modemInputs() = 0;
    // Parity, framing, overrun and break seen since the last call (CE_ bits).
    virtual UINT takeLineErrors() { return 0; }
    // What the program should be told of the device since the last call,
    // each once (a server that set its port otherwise than asked).
    virtual std::vector<std::string> takeNotices() { return {}; }
};

struct Opened {
    std::unique_ptr<Backend> backend;
    int error = 0;      // an IE_ code when backend is empty
    DCB initial{};      // the device's settings as found
    std::string reason; // why it failed, for the log: "Permission denied (...)"
};

// A host serial device (a tty), opened exclusively and put into raw mode;
// its original settings come back when the backend is destroyed.
Opened openTermios(const std::string& path);
// The IE_ code for an errno met while opening a device.
int openErrorFromErrno(int error);

// Writes as much of bytes to a non-blocking descriptor as it takes now,
// riding over EINTR and short writes.
IoResult writeAvailable(int fd, std::span<const BYTE> bytes);
// The same for a socket; a closed peer does not raise SIGPIPE.
IoResult sendAvailable(int fd, std::span<const BYTE> bytes);
// Reads what is there from a non-blocking descriptor, riding over EINTR.
// A closed peer or hang-up counts as failed.
IoResult readAvailable(int fd, std::span<BYTE> into);

} // namespace platform::comm
