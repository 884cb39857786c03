// Appends one line per transfer (and one where the steps' grid starts) to the
// file VESSARO_TRACE names. The file is
// opened on first use, in append mode and unbuffered, so that each line
// reaches the file in one write and a crash loses nothing already traced.
#include "link/trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "link/link.h"

namespace vx::link {

namespace {

struct TraceFile {
    std::FILE* file = nullptr;
    std::string path; // the VESSARO_TRACE value the file was opened for
    ~TraceFile() {
        if (file) {
            std::fclose(file);
        }
    }
};

TraceFile traceFile;

// The open trace file, or nullptr when tracing is off or the file cannot be
// opened. The variable is read on every call: a changed value takes effect at
// the next line.
std::FILE* openTraceFile() {
    const char* name = std::getenv("VESSARO_TRACE");
    if (!name || !*name) {
        return nullptr;
    }
    if (traceFile.file && traceFile.path == name) {
        return traceFile.file;
    }
    if (traceFile.file) {
        std::fclose(traceFile.file);
    }
    traceFile.path = name;
    traceFile.file = std::fopen(name, "a");
    if (traceFile.file) {
        std::setvbuf(traceFile.file, nullptr, _IONBF, 0);
    }
    return traceFile.file;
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
    std::FILE* file = openTraceFile();
    if (!file) {
        return;
    }
    const std::string line =
        formatTraceLine(localStamp(), toPlotter, number(Link.state), data, count);
    (void)std::fwrite(line.data(), 1, line.size(), file);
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
    std::FILE* file = openTraceFile();
    if (!file) {
        return;
    }
    const std::string line = formatGridLine(localStamp(), origin, periodMs);
    (void)std::fwrite(line.data(), 1, line.size(), file);
}

} // namespace vx::link
