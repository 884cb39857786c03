/*
 * Puts messages on stderr and moves whole files between the host and memory. Both file functions
 * take "-" as a standard stream, which they leave open. Reading hands its reason back to the
 * caller, while writing reports its own.
 */
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host_file.h"

namespace vxjobs {

void report(const std::string& message) {
    std::fprintf(stderr, "vxjobs: %s\n", message.c_str());
}

// errno holds only until another library call changes it, so ask right after the failure.
std::string lastError() {
    return std::strerror(errno);
}

const char* kindOf(std::filesystem::file_type type) {
    switch (type) {
    case std::filesystem::file_type::fifo:
        return "a named pipe";
    case std::filesystem::file_type::socket:
        return "a socket";
    case std::filesystem::file_type::block:
        return "a block device";
    case std::filesystem::file_type::character:
        return "a character device";
    default:
        return "not a regular file";
    }
}

bool readHostFile(const std::string& path, Reach reach, std::string& bytes, std::size_t limit,
                  std::string& reason) {
    if (path != "-") {
        return platform::readRegularFile(path, reach == Reach::ThroughLinks, limit, bytes, reason);
    }
    std::FILE* file = stdin;
    bytes.clear();
    char chunk[4096];
    while (bytes.size() <= limit) {
        // Asks for one byte past the limit at most. With a limit of 5000 the reads want 4096 and
        // then 905, and 5001 bytes end the loop.
        const std::size_t want = std::min(sizeof chunk, limit + 1 - bytes.size());
        const std::size_t got = std::fread(chunk, 1, want, file);
        bytes.append(chunk, got);
        // A short read means end of input or an error; ferror tells which.
        if (got < want) {
            break;
        }
    }
    const bool failed = std::ferror(file) != 0;
    if (failed) {
        reason = lastError();
    }
    return !failed;
}

bool writeHostFile(const std::string& path, const std::string& bytes) {
    const bool standard = path == "-";
    std::FILE* file = standard ? stdout : std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        report(path + ": " + lastError());
        return false;
    }
    bool good = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // A full disk may show only when the buffer is flushed. The flush stands first so that it runs
    // even after a short write.
    good = std::fflush(file) == 0 && good;
    // Saved before fclose, which may change errno.
    std::string reason = good ? std::string() : lastError();
    if (!standard && std::fclose(file) != 0 && good) {
        good = false;
        reason = lastError();
    }
    if (!good) {
        report((standard ? std::string("standard output") : path) + ": " + reason);
    }
    return good;
}

} // namespace vxjobs
