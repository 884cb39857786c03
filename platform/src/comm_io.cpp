// Descriptor I/O and errno mapping shared by the backends that sit on a
// host descriptor (a tty or a socket).
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "comm_backend.h"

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

// Moves bytes through one call, at(offset, count), until all have gone, the
// descriptor would block, or it fails. A 0 from a read is a hang-up or a
// closed peer.
template <typename Move> IoResult moveAvailable(std::size_t size, Move at) {
    IoResult result;
    while (result.count < size) {
        const ssize_t n = at(result.count, size - result.count);
        if (n > 0) {
            result.count += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        result.failed = true;
        break;
    }
    return result;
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

IoResult readAvailable(int fd, std::span<BYTE> into) {
    return moveAvailable(into.size(), [fd, into](std::size_t offset, std::size_t n) {
        return ::read(fd, into.data() + offset, n);
    });
}

} // namespace platform::comm
