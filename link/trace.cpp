// Appends one line per transfer to the file VESSARO_TRACE names. The file is
// opened on first use, in append mode, and each line reaches it in one
// write, so that a crash loses nothing already traced.
#include "link/trace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/log.h"
#include "link/link.h"

namespace vx::link {

namespace {

namespace lg = platform::log;

struct TraceFile {
    int fd = -1;
    std::string path;     // the VESSARO_TRACE value it was opened (or refused) for
    bool failing = false; // the last line could not be written, and that was said
    ~TraceFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

TraceFile traceFile;

// A regular file, made when it is not there, opened to append without ever
// opening anything else: a FIFO would block the link in open(2) until a
// reader came, and a device is not a trace file. The name is looked up once,
// without opening what it names, and what was found is what gets opened.
int openRegularFile(const char* name, std::string* why) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int found = ::open(name, O_PATH | O_CLOEXEC);
        if (found < 0 && errno == ENOENT) {
            const int made = ::open(
                name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0666);
            if (made >= 0 || errno != EEXIST) {
                *why = std::strerror(errno);
                return made;
            }
            continue; // made by another meanwhile, or a link to nothing
        }
        if (found < 0) {
            *why = std::strerror(errno);
            return -1;
        }
        struct stat st {};
        if (::fstat(found, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(found);
            *why = "not a regular file";
            return -1;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(found);
        const int fd = ::open(self.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        *why = std::strerror(errno);
        ::close(found);
        return fd;
    }
    *why = "a link to nothing";
    return -1;
}

// The open trace file, or -1 when tracing is off or the file cannot be
// used; that is said once per value. The variable is read on every call: a
// changed value takes effect at the next line.
int openTraceFile() {
    const char* name = std::getenv("VESSARO_TRACE");
    if (!name || !*name) {
        return -1;
    }
    if (traceFile.path == name) {
        return traceFile.fd;
    }
    if (traceFile.fd >= 0) {
        ::close(traceFile.fd);
    }
    traceFile.path = name;
    traceFile.failing = false;
    std::string why;
    traceFile.fd = openRegularFile(name, &why);
    if (traceFile.fd < 0) {
        lg::write(lg::Level::Warn, "VESSARO_TRACE=%s: %s: no line trace", name, why.c_str());
    }
    return traceFile.fd;
}

std::string localStamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    if (const std::tm* t = std::localtime(&seconds)) {
        local = *t;
    }
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%s.%03d%s", date, static_cast<int>(millis), zone);
    return stamp;
}

} // namespace

std::string formatTraceLine(std::string_view stamp, bool toPlotter, int linkState, const BYTE* data,
                            int count) {
    const bool failed = count < 0;
    const int moved = failed ? -count : count;
    std::string line;
    line.reserve(stamp.size() + 48 + 3 * static_cast<std::size_t>(moved));
    line.append(stamp);
    line.append(toPlotter ? " PC->plotter" : " plotter->PC");
    line.append(" LinkState=").append(std::to_string(linkState));
    line.append(" ").append(std::to_string(moved));
    if (failed) {
        line.append(" error");
    }
    line.append(":");
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; data && i < moved; ++i) {
        line.push_back(' ');
        line.push_back(hex[data[i] >> 4]);
        line.push_back(hex[data[i] & 0x0F]);
    }
    line.push_back('\n');
    return line;
}

void traceLine(bool toPlotter, const BYTE* data, int count) {
    if (count == 0) {
        return;
    }
    const int fd = openTraceFile();
    if (fd < 0) {
        return;
    }
    const std::string line =
        formatTraceLine(localStamp(), toPlotter, number(Link.state), data, count);
    // A full disk or a failing one loses lines, and the link goes on.
    const int saved = errno;
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(line.size()) && !traceFile.failing) {
        lg::write(lg::Level::Warn, "VESSARO_TRACE=%s: cannot write: %s: lines are lost",
                  traceFile.path.c_str(), n < 0 ? std::strerror(errno) : "short write");
    }
    traceFile.failing = n != static_cast<ssize_t>(line.size());
    errno = saved;
}

} // namespace vx::link
