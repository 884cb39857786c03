// The line trace: with VESSARO_TRACE naming a host file, every packet and data
// block that crosses the serial line is appended there, one line each. Off when
// the variable is unset or empty. Tracing only observes: its failures are
// ignored, and it never touches the port.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "win/types.h"

namespace vx::link {

// Records the bytes a ReadComm (toPlotter false) or WriteComm (toPlotter true)
// just moved. `count` is that call's result: a negative one (a line error) is
// traced with its magnitude and marked "error"; 0 traces nothing. The line of
// a read is held, stamped, until the next write's line or flushTrace: the
// answer to what was read goes first.
void traceLine(bool toPlotter, const BYTE* data, int count);

// Writes the lines held; the link calls it once a step has answered, and
// before anything that waits on the disk.
void flushTrace();

// One trace line, ending in a newline:
//   2026-12-22T04:15:03.123+0000 PC->plotter LinkState=14 5: 01 07 00 00 00
// `stamp` is the local time with milliseconds and the UTC offset.
std::string formatTraceLine(std::string_view stamp, bool toPlotter, int linkState, const BYTE* data,
                            int count);

// Records where the link's steps' grid starts: the steps fall due every
// `periodMs` from `origin` on the steady clock (CLOCK_MONOTONIC), so that a
// reader of the trace can tell a step's lateness from the step's own time.
void traceGrid(std::chrono::steady_clock::time_point origin, int periodMs);

// The grid's line, ending in a newline; the origin in ns of the steady clock:
//   2026-12-22T04:15:03.020+0000 steps every 100 ms from 81234567890123 ns
std::string formatGridLine(std::string_view stamp, std::chrono::steady_clock::time_point origin,
                           int periodMs);

} // namespace vx::link
