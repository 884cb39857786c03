#include "host/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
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
    case Level::Error:
        return "error";
    }
    return "?";
}

// syslog's priorities: debug 7, info 6, warning 4, error 3.
int priority(Level level) {
    switch (level) {
    case Level::Debug:
        return 7;
    case Level::Info:
        return 6;
    case Level::Warn:
        return 4;
    case Level::Error:
        return 3;
    }
    return 6;
}

// C0 controls, DEL, and the C1 controls as UTF-8 writes them (C2 80 to C2 9F).
std::string escaped(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char c) {
        out.append("\\x").push_back(hex[c >> 4]);
        out.push_back(hex[c & 0x0F]);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escape(c);
            escape(next);
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// stderr as the log writes it: never waited for. A pipe or a terminal is
// opened anew without blocking (stderr's own open file is shared with the
// shell and must keep its flags); a socket, the journal's stream, is sent to
// without waiting; a file is written as it is.
struct Stderr {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
    bool socket = false;
    int own = -1;         // the descriptor opened anew, or -1
    std::size_t lost = 0; // lines dropped since the last one that got through
    int firstError = 0;   // why the first of them was
};

Stderr out;

void follow(const struct stat& st) {
    if (out.known && out.device == st.st_dev && out.inode == st.st_ino) {
        return;
    }
    if (out.own >= 0) {
        ::close(out.own);
        out.own = -1;
    }
    out.known = true;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.socket = S_ISSOCK(st.st_mode);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        out.own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
}

// Every byte of the line at once, or false with errno saying why not.
bool deliver(const std::string& line) {
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0) {
        return false;
    }
    follow(st);
    const host::IoRun run = host::transferAll(line.size(), [&](std::size_t at, std::size_t n) {
        const char* from = line.data() + at;
        if (out.socket) {
            return ::send(STDERR_FILENO, from, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        if (out.own >= 0) {
            return ::write(out.own, from, n);
        }
        // Not opened anew: asked first whether it takes bytes now.
        pollfd p{STDERR_FILENO, POLLOUT, 0};
        if (!S_ISREG(st.st_mode) && ::poll(&p, 1, 0) == 0) {
            errno = EAGAIN;
            return ssize_t{-1};
        }
        return ::write(STDERR_FILENO, from, n);
    });
    if (run.end == host::IoEnd::WouldBlock) {
        errno = EAGAIN;
    } else if (run.end == host::IoEnd::Closed) {
        errno = EPIPE;
    }
    return run.end == host::IoEnd::Complete;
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
    return level == Level::Error || static_cast<int>(level) >= static_cast<int>(threshold());
}

void write(Level level, const char* format, ...) {
    if (!enabled(level)) {
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One event, one line, and nothing in it a terminal would act on.
    std::string line = std::string("vessaro: ") + levelName(level) + ": " + escaped(text);
    if (sink()) {
        sink()(line);
        return;
    }
    const int saved = errno;
    const bool journal = stderrIsJournal();
    auto framed = [journal](Level at, const std::string& text) {
        std::string frame;
        if (journal) {
            frame.append("<").append(std::to_string(priority(at))).append(">");
        }
        frame.append(text).push_back('\n');
        return frame;
    };
    if (out.lost > 0) {
        const std::string note =
            framed(Level::Warn, "vessaro: warn: " + count(out.lost) +
                                    " log lines lost: stderr did not take them: " +
                                    std::strerror(out.firstError));
        if (!deliver(note)) {
            ++out.lost;
            errno = saved;
            return;
        }
        out.lost = 0;
    }
    if (!deliver(framed(level, line)) && out.lost++ == 0) {
        out.firstError = errno;
    }
    errno = saved;
}

std::string count(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped.push_back(',');
        }
        grouped.push_back(digits[i]);
    }
    return grouped;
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
