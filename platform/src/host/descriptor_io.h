// The one loop over read(2), write(2) and send(2) on a host descriptor:
// short transfers and EINTR are ridden over here and nowhere else.
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

namespace platform::host {

enum class IoEnd {
    Complete,   // every byte moved
    WouldBlock, // a non-blocking descriptor takes or gives no more now
    Closed,     // a transfer moved nothing: end of file, hang-up, closed peer
    Failed,     // any other error; errno tells which
};

struct IoRun {
    std::size_t count = 0;
    IoEnd end = IoEnd::Complete;
};

// Repeats at(offset, count), which returns what the system call returns,
// until `size` bytes have moved or the run ends otherwise.
template <typename Transfer> IoRun transferAll(std::size_t size, Transfer at) {
    IoRun run;
    while (run.count < size) {
        const ssize_t n = at(run.count, size - run.count);
        if (n > 0) {
            run.count += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            run.end = IoEnd::WouldBlock;
        } else {
            run.end = n == 0 ? IoEnd::Closed : IoEnd::Failed;
        }
        break;
    }
    return run;
}

} // namespace platform::host
