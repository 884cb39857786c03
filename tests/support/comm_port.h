// What the tests of the driver on a real device share: a port opened by the
// fixture, its queues and errors read through GetCommError, and waits that
// call the driver meanwhile so that it moves its bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <gtest/gtest.h>
#include <thread>

#include "support/pty.h"
#include "win/comm.h"

namespace vxtest {

// 0 to 255, in order.
Bytes allByteValues();

class CommPortTest : public ::testing::Test {
  protected:
    void TearDown() override;

    // The test fails at once when the port does not open.
    void openPort(const char* portText, UINT queueSize);
    // The port's state; its errors go to lastErrors.
    COMSTAT stat();
    // Asks until the condition holds; false after timeout_ms.
    template <typename Done> bool pollUntil(Done done, int timeout_ms, int step_ms) {
        for (int waited = 0; waited < timeout_ms; waited += step_ms) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
        }
        return done();
    }
    // What ReadComm gives for a buffer of count bytes.
    Bytes readUpTo(std::size_t count);
    // What reaches the far end of a pty within the given number of short
    // reads, the driver called before each so it can move its output queue.
    Bytes farEnd(PtyPair& pty, std::size_t count, int attempts);

    int cid = -1;
    UINT lastErrors = 0;
};

} // namespace vxtest
