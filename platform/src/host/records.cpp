// Status records on the host: written whole by rename, never flushed.
#include "host/records.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor_io.h"

const std::string& platform::hostName() {
    static const std::string name = [] {
        char raw[256] = {};
        if (::gethostname(raw, sizeof raw - 1) != 0 || raw[0] == '\0') {
            return std::string("localhost");
        }
        return std::string(raw);
    }();
    return name;
}

long platform::processId() {
    return static_cast<long>(::getpid());
}

bool platform::processRuns(long pid) {
    if (pid <= 0 || pid > INT_MAX) {
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

namespace {

// One temporary name per process, "RECORD.PID.tmp": this process writes one
// record at a time, and two processes never write into one temporary.
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";
std::string temporaryOf(const std::string& path) {
    return path + "." + std::to_string(platform::processId()) + std::string(TEMPORARY_SUFFIX);
}

// The whole content at the start of the file, and nothing after it: a file
// rewritten in place keeps its blocks.
bool writeWhole(const std::string& path, std::string_view bytes) {
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), FLAGS, 0644);
    if (fd < 0 && errno == ELOOP) {
        // A link in the temporary's place is not written through.
        ::unlink(path.c_str());
        fd = ::open(path.c_str(), FLAGS, 0644);
    }
    if (fd < 0) {
        return false;
    }
    const auto run =
        platform::host::transferAll(bytes.size(), [&](std::size_t offset, std::size_t count) {
            return ::pwrite(fd, bytes.data() + offset, count, static_cast<off_t>(offset));
        });
    const bool written = run.end == platform::host::IoEnd::Complete &&
                         ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    return ::close(fd) == 0 && written;
}

} // namespace

namespace {
// Removes what a failed write left, keeping the failure's errno for the caller.
bool failed(const std::string& temporary) {
    const int cause = errno;
    ::unlink(temporary.c_str());
    errno = cause;
    return false;
}
} // namespace

bool platform::replaceRecord(const std::string& path, std::string_view bytes) {
    const std::string temporary = temporaryOf(path);
    if (!writeWhole(temporary, bytes) || ::rename(temporary.c_str(), path.c_str()) != 0) {
        return failed(temporary);
    }
    return true;
}

bool platform::rewriteRecord(const std::string& path, std::string_view bytes) {
    const std::string temporary = temporaryOf(path);
    if (!writeWhole(temporary, bytes)) {
        return failed(temporary);
    }
    // The record replaced takes the temporary's name; only a plain file is
    // swapped out so. No record yet, or a file system that cannot exchange
    // names (network shares): a rename.
    struct stat st {};
    const bool plainFile = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if ((plainFile &&
         ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) ||
        ::rename(temporary.c_str(), path.c_str()) == 0) {
        return true;
    }
    return failed(temporary);
}

void platform::endRewrites(const std::string& path) {
    ::unlink(temporaryOf(path).c_str());
}

void platform::clearLeftovers(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= prefix.size() + TEMPORARY_SUFFIX.size() || !name.starts_with(prefix) ||
            !name.ends_with(TEMPORARY_SUFFIX)) {
            continue;
        }
        const std::string_view digits =
            name.substr(prefix.size(), name.size() - prefix.size() - TEMPORARY_SUFFIX.size());
        long pid = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (ec == std::errc{} && end == digits.data() + digits.size() && pid > 0 &&
            pid != processId() && !processRuns(pid)) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

bool platform::recordFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void platform::removeRecord(const std::string& path) {
    ::unlink(path.c_str());
    endRewrites(path);
}

std::string platform::resolvedPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}
