// Host files read by the tools: whole, bounded, and only when they are what
// they claim to be.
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

} // namespace platform
