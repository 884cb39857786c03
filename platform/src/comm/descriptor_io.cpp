// Descriptor I/O and errno mapping shared by the backends that sit on a
// host descriptor (a tty or a socket).
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "backend.h"
#include "host/descriptor_io.h"

namespace platform::comm {

int openErrorFromErrno(int error) {
    switch (error) {
    case EBUSY:
    case EWOULDBLOCK:
        return IE_OPEN; // another program holds the device
    case ENOMEM:
        return IE_MEMORY;
    default:
        return IE_HARDWARE; // missing, refused, not a serial device, unreachable
    }
}

namespace {

// A descriptor that would block is merely full or empty; one that ends or
// fails is gone.
template <typename Transfer> IoResult moveAvailable(std::size_t size, Transfer at) {
    const host::IoRun run = host::transferAll(size, at);
    return {run.count, run.end == host::IoEnd::Closed || run.end == host::IoEnd::Failed};
}

} // namespace

IoResult writeAvailable(int fd, std::span<const BYTE> bytes) {
    return moveAvailable(bytes.size(), [fd, bytes](std::size_t offset, std::size_t n) {
        return ::write(fd, bytes.data() + offset, n);
    });
}

IoResult sendAvailable(int fd, std::span<const BYTE> bytes) {
    return moveAvailable(bytes.size(), [fd, bytes](std::size_t offset, std::size_t n) {
        return ::send(fd, bytes.data() + offset, n, MSG_NOSIGNAL);
    });
}

void Backend::writerSleep(const WriterWait& wait, int wakeFd) {
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {wait.fd, wait.events, 0}};
    const nfds_t count = wait.fd >= 0 ? 2 : 1;
    timespec limit{};
    if (wait.after.count() >= 0) {
        limit.tv_sec = static_cast<time_t>(wait.after.count() / 1000000);
        limit.tv_nsec = static_cast<long>(wait.after.count() % 1000000) * 1000;
    }
    // An interruption only makes the writer look a little early.
    ::ppoll(fds, count, wait.after.count() >= 0 ? &limit : nullptr, nullptr);
}

IoResult readAvailable(int fd, std::span<BYTE> into) {
    return moveAvailable(into.size(), [fd, into](std::size_t offset, std::size_t n) {
        return ::read(fd, into.data() + offset, n);
    });
}

} // namespace platform::comm
