// Appends one line per transfer (and one where the steps' grid starts) to the
// file VESSARO_TRACE names. The file is opened on first use, in append mode,
// and each line reaches it in one write, so that a crash loses nothing
// already traced.
#include "link/trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/host_file.h"
#include "host/log.h"
#include "link/link.h"

namespace vx::link {

namespace {

namespace lg = platform::log;

struct TraceFile {
    int fd = -1;
    std::string path;     // the VESSARO_TRACE value it was opened (or refused) for
    bool failing = false; // the last line could not be written, and that was said
    ~TraceFile() { platform::closeAppended(fd); }
};

TraceFile traceFile;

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
    platform::closeAppended(traceFile.fd);
    traceFile.path = name;
    traceFile.failing = false;
    std::string why;
    traceFile.fd = platform::openAppendRegular(name, why);
    if (traceFile.fd < 0) {
        lg::write(lg::Level::Warn, "VESSARO_TRACE=%s: %s: no line trace", name, why.c_str());
    }
    return traceFile.fd;
}

// A full disk or a failing one loses lines, and the link goes on.
void appendLine(int fd, const std::string& line) {
    std::string why;
    const bool whole = platform::appendWhole(fd, line.data(), line.size(), why);
    if (!whole && !traceFile.failing) {
        lg::write(lg::Level::Warn, "VESSARO_TRACE=%s: cannot write: %s: lines are lost",
                  traceFile.path.c_str(), why.c_str());
    }
    traceFile.failing = !whole;
}

// The date and zone of the last second stamped: the local time is looked up
// once a second, as the lookup may ask the file system for the zone and the
// lines come before the answers they trace.
struct SecondStamp {
    std::time_t seconds = -1;
    char date[32] = {};
    char zone[8] = {};
};

SecondStamp lastSecond;

std::string localStamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    if (seconds != lastSecond.seconds) {
        std::tm local{};
        if (const std::tm* t = std::localtime(&seconds)) {
            local = *t;
        }
        std::strftime(lastSecond.date, sizeof lastSecond.date, "%Y-%m-%dT%H:%M:%S", &local);
        std::strftime(lastSecond.zone, sizeof lastSecond.zone, "%z", &local);
        lastSecond.seconds = seconds;
    }
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%s.%03d%s", lastSecond.date, static_cast<int>(millis),
                  lastSecond.zone);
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
        formatTraceLine(localStamp(), toPlotter, number(theLink.state), data, count);
    appendLine(fd, line);
}

std::string formatGridLine(std::string_view stamp, std::chrono::steady_clock::time_point origin,
                           int periodMs) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(origin.time_since_epoch()).count();
    std::string line(stamp);
    line.append(" steps every ").append(std::to_string(periodMs));
    line.append(" ms from ").append(std::to_string(ns)).append(" ns\n");
    return line;
}

void traceGrid(std::chrono::steady_clock::time_point origin, int periodMs) {
    const int fd = openTraceFile();
    if (fd < 0) {
        return;
    }
    appendLine(fd, formatGridLine(localStamp(), origin, periodMs));
}

} // namespace vx::link
