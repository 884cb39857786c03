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

} // namespace platform::test
