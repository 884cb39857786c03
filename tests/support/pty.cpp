/*
 * Moves bytes through non-blocking descriptors within a time limit, and owns the master side of a
 * pseudo-terminal. writeAll and readFor hold the retry loops, and PtyPair applies them to master_.
 * The constructor stores the slave's path for the other side to open; if a step fails, it marks
 * the test as failed and the path stays empty.
 */
#include "support/pty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace vxtest {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Never below zero, because poll takes a negative timeout as waiting forever. Less than a
    // whole millisecond left counts as expired.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool writeAll(int fd, std::span<const BYTE> bytes) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A full buffer is retried until the deadline, which covers the whole write rather than
        // each piece.
        if (n < 0 && errno == EAGAIN && msLeft(deadline) > 0) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        return false;
    }
    return true;
}

Bytes readFor(int fd, std::size_t count, int timeout_ms, bool awaitPeer) {
    Bytes got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < count) {
        BYTE chunk[4096];
        // Asks for no more than is still missing: with count 5000 and 4096 bytes in hand it
        // requests 904, so later bytes stay for the next call.
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - got.size()));
        if (n > 0) {
            got.insert(got.end(), chunk, chunk + n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Without awaitPeer, end of file or a real error ends the read with what has come so far.
        // With it, both count as silence and the loop goes on until the deadline.
        if (!awaitPeer && (n == 0 || errno != EAGAIN)) {
            break;
        }
        const int left = msLeft(deadline);
        if (left == 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, awaitPeer ? std::min(left, 20) : left) > 0 &&
            (p.revents & POLLHUP) != 0 && awaitPeer) {
            ::usleep(5000); // a hung-up master polls at once: do not spin
        }
    }
    return got;
}

PtyPair::PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        ADD_FAILURE() << "no slave name";
        return;
    }
    slavePath_ = name;
}

PtyPair::~PtyPair() {
    closeMaster();
}

void PtyPair::write(std::span<const BYTE> bytes) {
    if (!writeAll(master_, bytes)) {
        ADD_FAILURE() << "write to the pseudo-terminal failed: " << std::strerror(errno);
    }
}

void PtyPair::write(std::string_view text) {
    write(std::span(reinterpret_cast<const BYTE*>(text.data()), text.size()));
}

Bytes PtyPair::read(std::size_t count, int timeout_ms) {
    // EAGAIN: nothing yet; EIO: the slave side is not open (yet).
    return readFor(master_, count, timeout_ms, true);
}

Bytes PtyPair::drain(int quiet_ms) {
    Bytes all;
    while (true) {
        // SIZE_MAX is out of reach, so each read lasts the full quiet_ms. With 50, a byte after 30
        // ms leads to another 50 ms read, and the first silent one ends the loop.
        const Bytes more = read(SIZE_MAX, quiet_ms);
        if (more.empty()) {
            return all;
        }
        all.insert(all.end(), more.begin(), more.end());
    }
}

void PtyPair::closeMaster() {
    if (master_ >= 0) {
        ::close(master_);
        // Makes a second call harmless, such as the destructor's after a test has closed the
        // master itself; the number may belong to another file by then.
        master_ = -1;
    }
}

} // namespace vxtest
