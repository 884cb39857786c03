// Descriptor I/O and errno mapping shared by the backends that sit on a
// host descriptor (a tty or a socket).
#include <cerrno>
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

IoResult writeAvailable(int fd, std::span<const BYTE> bytes) {
    IoResult result;
    while (result.count < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + result.count, bytes.size() - result.count);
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
