// The plotter's side of each exchange: what it sends, what it waits for and
// how it checks the PC's replies.
#pragma once

#include "options.h"
#include "wire.h"

namespace plotter {

enum class Outcome {
    Ok,       // went as expected
    Failed,   // a wrong reply, checksum or status
    TimedOut, // a reply did not come in time
    Closed,   // the other side closed the line between exchanges
};

struct Session {
    Line& line;
    int expectStatus; // the status the exchanges must end with; expect-status changes it
};

Outcome runCommand(Session& session, const Command& command);

std::uint8_t sum8(std::span<const std::uint8_t> bytes);

} // namespace plotter
