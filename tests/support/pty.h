// A pseudo-terminal pair for serial tests: the test holds the master side and
// plays the far end of the line; the slave path is what a port is linked to.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "win/types.h"

namespace vxtest {

using Bytes = std::vector<BYTE>;

// The milliseconds until the deadline, 0 once it has passed.
int msLeft(std::chrono::steady_clock::time_point deadline);
// Sends all bytes on a non-blocking descriptor, waiting while it is full, for
// at most 10 s; false when that fails (errno tells why).
bool writeAll(int fd, std::span<const BYTE> bytes);
// What a non-blocking descriptor gives until count bytes have come or
// timeout_ms has passed. Its end or a read error ends the reading, unless
// `awaitPeer`: a pseudo-terminal's master reads EIO until the slave side is
// opened, so it waits that out.
Bytes readFor(int fd, std::size_t count, int timeout_ms, bool awaitPeer);

class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    // Sends all bytes to the slave side.
    void write(std::span<const BYTE> bytes);
    void write(std::string_view text);
    // What the slave side sent, until count bytes have come or timeout_ms
    // has passed.
    Bytes read(std::size_t count, int timeout_ms);
    // Everything that comes until the line has been quiet for quiet_ms.
    Bytes drain(int quiet_ms);
    // The far end goes away: the slave side is hung up.
    void closeMaster();

  private:
    int master_ = -1;
    std::string slavePath_;
};

} // namespace vxtest
