// Hooks of the services that need no window system: the live counts of
// the kernel services, the in-memory serial device and the modelled UART.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win/comm.h"
#include "win/types.h"

namespace platform::test {

// Drops the kept listing of the folder last searched, so that the next
// search reads its folder afresh.
void forgetFolderListing();

// What the message queue does before it waits: the watch deferred by
// watchFoldersOnceIdle is added.
void folderSearchesIdle();

// How many times a folder's entries were read from the kernel so far.
std::uint64_t folderReadings();

// Live counts, for leak checks.
int liveProcInstances();
int liveGlobalBlocks();
int liveLocalBlocks();

// Frees the freed memory blocks kept for later ones, so that what a piece of
// work allocates can be counted from an empty pool.
void dropKeptBlocks();

// An in-memory serial device: OpenComm of its port text reaches it instead
// of a host device. The test plays the plotter: it feeds bytes, holds and
// raises CTS and DSR, and reads what the program wrote and did to the lines.
class MemoryComm {
  public:
    virtual ~MemoryComm() = default;
    // Bytes from the plotter, arriving at the port. What waits here when the
    // port is opened is dropped, as a tty's opening flushes.
    virtual void feed(std::span<const BYTE> bytes) = 0;
    // Bytes that have left the output queue for the plotter since the last call.
    virtual std::vector<BYTE> takeWritten() = 0;
    virtual void setCts(bool raised) = 0;
    virtual void setDsr(bool raised) = 0;
    virtual bool rts() const = 0;
    virtual bool dtr() const = 0;
    // Every modem-line change the program made, in order: "RTS+", "RTS-",
    // "DTR+", "DTR-".
    virtual std::vector<std::string> lineHistory() const = 0;
    // The settings last applied with SetCommState.
    virtual DCB settings() const = 0;
    virtual bool isOpen() const = 0;
    virtual int openCount() const = 0;
    // The device fails as an unplugged adapter does (hang-up, EIO).
    virtual void fail() = 0;
    // The same once the driver has taken what arrived `count` more times: a
    // loss between two of the program's calls.
    virtual void failAfterReceives(int count) = 0;
    // The device works again.
    virtual void restore() = 0;
};
// Installs the device under the port text (e.g. "COM7:"); it stays until
// reset() or removeMemoryComm.
std::shared_ptr<MemoryComm> installMemoryComm(std::string_view portText);
void removeMemoryComm(std::string_view portText);

// The RFC 2217 client of network ports without its socket: the test plays
// the server, and lets the socket take what the client has for it.
class Rfc2217Client {
  public:
    virtual ~Rfc2217Client() = default;
    // How many bytes from the server it takes now (0 once broken).
    virtual std::size_t room() const = 0;
    // At most room() bytes; false once the server has broken the session.
    virtual bool fromServer(std::span<const BYTE> bytes) = 0;
    // Data from the server, decoded, since the last call.
    virtual std::vector<BYTE> takeData() = 0;
    // Data for the server; gives the count taken.
    virtual std::size_t sendData(std::span<const BYTE> bytes) = 0;
    // The socket takes up to count bytes of what waits for the server.
    virtual std::vector<BYTE> drain(std::size_t count) = 0;
    virtual void apply(const DCB& dcb) = 0;
    virtual void setRts(bool raised) = 0;
    virtual void setDtr(bool raised) = 0;
    // Everything it keeps, and the most it may keep.
    virtual std::size_t buffered() const = 0;
    virtual std::size_t bufferLimit() const = 0;
};
std::unique_ptr<Rfc2217Client> makeRfc2217Client();

// A modelled UART, a host serial port with modem lines: its kernel side and
// the line behind it, on a clock of the model's own. What the driver hands
// over waits in the kernel's queue (4 KiB) and leaves frame after frame at
// the rate and framing last applied; CTS and DSR change at the instants the
// test names. The clock moves only when the driver's writer waits (it jumps
// to the end of the wait) or the test lets it run, so a run is the same on
// any machine, however loaded.
class ModelledUart {
  public:
    using Micros = std::chrono::microseconds;
    struct Frame {
        BYTE byte;
        Micros start; // the start bit begins
        Micros end;   // the last stop bit ends
    };

    virtual ~ModelledUart() = default;
    // From the instant on; the clock reads 0 at installation.
    virtual void setCts(bool raised, Micros at) = 0;
    virtual void setDsr(bool raised, Micros at) = 0;
    // Bytes from the far end, there at once; dropped by an opening, as above.
    virtual void feed(std::span<const BYTE> bytes) = 0;
    // The transmitter stops: what the kernel holds never leaves.
    virtual void stall() = 0;
    // The device fails as an unplugged adapter does.
    virtual void fail() = 0;
    virtual Micros now() const = 0;
    // Lets the clock run to the instant and holds it there, once the writer
    // has done all it does until then: the test acts at that instant next.
    // False when that takes more than timeout_ms of real time.
    virtual bool runTo(Micros at, int timeout_ms) = 0;
    // Lets the clock run until the writer has nothing left to do.
    virtual bool runUntilIdle(int timeout_ms) = 0;
    // Every byte handed to the line, in order, with its times on the wire.
    virtual std::vector<Frame> frames() const = 0;
};
// Installs the model under the port text; it stays until reset() or
// removeModelledUart.
std::shared_ptr<ModelledUart> installModelledUart(std::string_view portText);
void removeModelledUart(std::string_view portText);

// Replaces the name lookup of network ports until reset(), or until it is
// called with an empty function: each host name is answered with a numeric
// address, or nullopt where the name does not resolve. It runs on the
// opening's own thread and may take as long as it likes.
using NameAnswerer = std::function<std::optional<std::string>(const std::string& host)>;
void replaceNameLookup(NameAnswerer answer);

// While it lives, the diagnostic lines are kept here instead of going to
// stderr, each without its newline; the level threshold still applies.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // The lines since the last call.
    std::vector<std::string> take();

  private:
    std::vector<std::string> lines_;
};

} // namespace platform::test
