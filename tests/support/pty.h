// A pseudo-terminal pair for serial tests: the test holds the master side and
// plays the far end of the line; the slave path is what a port is linked to.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "win/types.h"

namespace vxtest {

using Bytes = std::vector<BYTE>;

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
