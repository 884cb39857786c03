// Hooks of the services that need no window system: the live counts of
// the kernel services and the in-memory serial device.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win/comm.h"
#include "win/types.h"

namespace platform::test {

// Live counts, for leak checks.
int liveProcInstances();
int liveGlobalBlocks();
int liveLocalBlocks();

// An in-memory serial device: OpenComm of its port text reaches it instead
// of a host device. The test plays the plotter: it feeds bytes, holds and
// raises CTS and DSR, and reads what the program wrote and did to the lines.
class MemoryComm {
  public:
    virtual ~MemoryComm() = default;
    // Bytes from the plotter, arriving at the port.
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
    // The device works again.
    virtual void restore() = 0;
};
// Installs the device under the port text (e.g. "COM7:"); it stays until
// reset() or removeMemoryComm.
std::shared_ptr<MemoryComm> installMemoryComm(std::string_view portText);
void removeMemoryComm(std::string_view portText);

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
