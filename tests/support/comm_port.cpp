/*
 * Opens a port through the driver, closes it when the test ends, and collects bytes either with
 * ReadComm or from the far end of a pty.
 */
#include "support/comm_port.h"

#include <algorithm>
#include <numeric>

namespace vxtest {

Bytes allByteValues() {
    Bytes bytes(256);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

void CommPortTest::TearDown() {
    if (cid >= 0) {
        CloseComm(cid);
    }
}

void CommPortTest::openPort(const char* portText, UINT queueSize) {
    cid = OpenComm(portText, queueSize, queueSize);
    ASSERT_GE(cid, 0);
}

COMSTAT CommPortTest::stat() {
    COMSTAT s;
    lastErrors = static_cast<UINT>(GetCommError(cid, &s));
    return s;
}

Bytes CommPortTest::readUpTo(std::size_t count) {
    Bytes bytes(count);
    const int got = ReadComm(cid, bytes.data(), static_cast<int>(count));
    // A negative result counts as zero bytes; cast unchanged it would become an enormous size.
    bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
    return bytes;
}

Bytes CommPortTest::farEnd(PtyPair& pty, std::size_t count, int attempts) {
    Bytes got;
    for (int i = 0; i < attempts && got.size() < count; ++i) {
        // Each pass overwrites lastErrors, so read errors of interest before waiting here.
        stat();
        const Bytes more = pty.read(count - got.size(), 5);
        got.insert(got.end(), more.begin(), more.end());
    }
    return got;
}

} // namespace vxtest
