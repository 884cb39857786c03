// The diagnostic channel: one line per event on stderr, which journald takes
// as it is under systemd. Every layer reports through here and nowhere else.
#pragma once

#include <cstddef>
#include <string>

namespace platform::log {

// Error is for the failures that end the program.
enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// VESSARO_LOG=debug|info|warn sets the lowest level written (errors are
// always written); info when it is unset. Read afresh on every call.
Level threshold();
bool enabled(Level level);

// "vessaro: LEVEL: TEXT" on stderr, one write per line. When stderr is the
// journal (JOURNAL_STREAM names it), the line starts with the syslog
// priority, "<4>" and so on, so that journald files it at its level.
// Control characters in TEXT are written as \xHH, so that no value from a
// file, a link or the system can split a line or steer a terminal. A line
// stderr does not take at once (a full pipe, a reader gone, a hung-up
// terminal) is dropped rather than waited for; the next line that gets
// through is preceded by one that says how many were lost and why.
void write(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// 2048 as "2,048", as the lines show byte counts.
std::string count(std::size_t n);

// strerror's text and, for the errors a user can mend, what to check:
// "Permission denied (not in group dialout?)".
std::string errorText(int error);

} // namespace platform::log
