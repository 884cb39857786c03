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

template <typename Put> IoResult putAvailable(std::span<const BYTE> bytes, Put put) {
    IoResult result;
    while (result.count < bytes.size()) {
        const ssize_t n = put(bytes.data() + result.count, bytes.size() - result.count);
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
    return putAvailable(bytes, [fd](const BYTE* at, std::size_t n) { return ::write(fd, at, n); });
}

IoResult sendAvailable(int fd, std::span<const BYTE> bytes) {
    return putAvailable(
        bytes, [fd](const BYTE* at, std::size_t n) { return ::send(fd, at, n, MSG_NOSIGNAL); });
}

IoResult readAvailable(int fd, std::span<BYTE> into) {
    IoResult result;
    while (result.count < into.size()) {
        const ssize_t n = ::read(fd, into.data() + result.count, into.size() - result.count);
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
        // 0: the tty was hung up or the peer closed the connection.
        result.failed = true;
        break;
    }
    return result;
}

} // namespace platform::comm
