// Host files read whole or appended to: bounded, and only when they are
// what they claim to be.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Reads at most limit + 1 bytes (so that a longer file shows as one) of a
// regular file. Anything else (a named pipe, a device, a socket, a folder)
// is refused without waiting on it or acting on it, and so, unless
// followLink, is a symbolic link as the path's last component. False with
// the reason: the host's words, or what the entry is.
bool readRegularFile(const std::string& path, bool followLink, std::size_t limit,
                     std::string& bytes, std::string& reason);

// Opens a regular file to append, made when it is not there, without ever
// opening anything else: a FIFO would block in open(2) until a reader came,
// and a device is no file of ours. A link to a regular file is followed.
// -1 with the reason otherwise.
int openAppendRegular(const char* name, std::string& reason);

// One write of the whole line, never waiting: false with the reason when the
// file did not take all of it.
bool appendWhole(int fd, const void* data, std::size_t size, std::string& reason);

void closeAppended(int fd);

} // namespace platform
