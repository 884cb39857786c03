// Appends one line per transfer (and one where the steps' grid starts) to the
// file VESSARO_TRACE names. The file is opened on first use, in append mode,
// and each write holds whole lines. The lines of what a step read are held
// until its answer has gone (or the step ends), so that tracing never holds
// back an answer; a fault in between still writes them (host/fatal_signal.h).
#include "link/trace.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/fatal_signal.h"
#include "host/host_file.h"
#include "host/log.h"
#include "link/link.h"

namespace vx::link {

namespace {

namespace lg = platform::log;

// Room for the longest line a step reads (a whole job) and its command.
constexpr std::size_t HELD_LIMIT = 2 * (96 + 3 * static_cast<std::size_t>(JOB_BUFFER_SIZE));

struct TraceFile {
    std::atomic<int> fd{-1};
    std::string path;     // the VESSARO_TRACE value it was opened (or refused) for
    bool failing = false; // the last line could not be written, and that was said
    std::array<char, HELD_LIMIT> held{};
    std::atomic<std::size_t> heldSize{0};
    // On the way out the log may be gone already: a failure goes unsaid.
    ~TraceFile() {
        std::string why;
        if (fd >= 0 && heldSize > 0) {
            platform::appendWhole(fd, held.data(), heldSize, why);
        }
        platform::closeAppended(fd);
    }
};

TraceFile traceFile;

// A full disk or a failing one loses lines, and the link goes on.
void appendLines(int fd, const char* lines, std::size_t size) {
    std::string why;
    const bool whole = platform::appendWhole(fd, lines, size, why);
    if (!whole && !traceFile.failing) {
        lg::write(lg::Level::Warn, "VESSARO_TRACE=%s: cannot write: %s: lines are lost",
                  traceFile.path.c_str(), why.c_str());
    }
    traceFile.failing = !whole;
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
    flushTrace(); // held lines belong to the file they were traced for
    platform::closeAppended(traceFile.fd.exchange(-1));
    traceFile.path = name;
    traceFile.failing = false;
    std::string why;
    traceFile.fd = platform::openAppendRegular(name, why);
    if (traceFile.fd < 0) {
        lg::write(lg::Level::Warn, "VESSARO_TRACE=%s: %s: no line trace", name, why.c_str());
    } else {
        platform::writeHeldOnFatalSignal(
            {&traceFile.fd, traceFile.held.data(), &traceFile.heldSize});
    }
    return traceFile.fd;
}

// The size is raised only once the line is whole, so that a fault meanwhile
// writes none of it rather than part.
void hold(int fd, const std::string& line) {
    if (traceFile.heldSize + line.size() > traceFile.held.size()) {
        flushTrace();
    }
    if (line.size() > traceFile.held.size()) {
        appendLines(fd, line.data(), line.size());
        return;
    }
    std::memcpy(traceFile.held.data() + traceFile.heldSize, line.data(), line.size());
    traceFile.heldSize += line.size();
}

// The date and zone of the last second stamped: the local time is looked up
// once a second, as the lookup may ask the file system for the zone and a
// read's line is made before the answer it traces.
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
    hold(fd, formatTraceLine(localStamp(), toPlotter, number(theLink.state), data, count));
    if (toPlotter) {
        flushTrace(); // the bytes have gone: nothing waits for the line now
    }
}

void flushTrace() {
    const std::size_t size = traceFile.heldSize;
    if (size == 0) {
        return;
    }
    if (traceFile.fd >= 0) {
        appendLines(traceFile.fd, traceFile.held.data(), size);
    }
    traceFile.heldSize = 0;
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
    flushTrace();
    const std::string line = formatGridLine(localStamp(), origin, periodMs);
    appendLines(fd, line.data(), line.size());
}

} // namespace vx::link
