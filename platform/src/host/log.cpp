/*
 * Turns a printf-style message into one line of diagnostics and sends it to an installed sink or
 * to stderr. write() first asks enabled(), which compares the level with threshold(); that reads
 * VESSARO_LOG afresh on each call, so nothing needs setting up beforehand. The sink is the one
 * piece of state kept between calls. count() and errorText() prepare text for such messages.
 */
#include "host/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "host/descriptor_io.h"
#include "log_sink.h"

namespace platform::log {
namespace {

const char* levelName(Level level) {
    switch (level) {
    case Level::Debug:
        return "debug";
    case Level::Info:
        return "info";
    case Level::Warn:
        return "warn";
    }
    return "?";
}

// syslog's priorities: debug 7, info 6, warning 4.
int priority(Level level) {
    switch (level) {
    case Level::Debug:
        return 7;
    case Level::Info:
        return 6;
    case Level::Warn:
        return 4;
    }
    return 6;
}

// systemd puts "DEVICE:INODE" of the journal's stream into JOURNAL_STREAM;
// stderr redirected elsewhere by the user keeps the variable but not the file.
bool stderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) {
        return false;
    }
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) {
        return false;
    }
    struct stat st {};
    // Both numbers must match the file behind stderr: with "8:1234" in the variable, only inode
    // 1234 on device 8 counts as the journal.
    return ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

Sink& sink() {
    // Built on first use, so setSink works even during another file's static initialisation. It
    // starts empty, which means stderr.
    static Sink installed;
    return installed;
}

} // namespace

void setSink(Sink replacement) {
    sink() = std::move(replacement);
}

Level threshold() {
    const char* value = std::getenv("VESSARO_LOG");
    if (value == nullptr) {
        return Level::Info;
    }
    const std::string_view text(value);
    if (text == "debug") {
        return Level::Debug;
    }
    if (text == "warn") {
        return Level::Warn;
    }
    return Level::Info; // "info", and any value it cannot read
}

bool enabled(Level level) {
    // Relies on the values of Level rising from Debug to Warn.
    return static_cast<int>(level) >= static_cast<int>(threshold());
}

void write(Level level, const char* format, ...) {
    if (!enabled(level)) {
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One event, one line: a newline inside a path or a name would split it.
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '\n' || *p == '\r') {
            *p = ' ';
        }
    }
    std::string line = std::string("vessaro: ") + levelName(level) + ": " + text;
    if (sink()) {
        sink()(line);
        return;
    }
    if (stderrIsJournal()) {
        // The journal reads the level from this prefix: a warning starts with "<4>vessaro: warn:
        // ".
        line = "<" + std::to_string(priority(level)) + ">" + line;
    }
    line += '\n';
    // The transfer may change errno; the value from just before it is put back.
    const int saved = errno;
    host::transferAll(line.size(), [&](std::size_t at, std::size_t n) {
        return ::write(STDERR_FILENO, line.data() + at, n);
    });
    errno = saved;
}

std::string count(std::size_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so the remaining positions stay valid: 1234567 becomes 1234,567 and
    // then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

std::string errorText(int error) {
    std::string text = std::strerror(error);
    switch (error) {
    case EACCES:
    case EPERM:
        return text + " (not in group dialout?)";
    case EBUSY:
    case EWOULDBLOCK:
        return text + " (another program has the port open?)";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return text + " (device unplugged, or a wrong link in dosdevices?)";
    default:
        return text;
    }
}

} // namespace platform::log
