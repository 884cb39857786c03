// The link state machine's moves as one table: what each happening does to
// each state. Pure: the work of a step (reading, writing, the port, the
// dialog) stays with the step, which reports what happened.
#pragma once

#include <optional>

#include "link/states.h"

namespace vx::link {

enum class LinkEvent {
    OpenAsked,       // the program asked for the chosen plotter's port
    CloseAsked,      // the program asked to close the link, in whatever state
    PortClosed,      // the lines dropped, the port closed, the dialog gone
    GivenUp,         // the user declined to retry (port or timer): the program ends
    PortOpened,      // the port is open, set up and the device selected
    DeviceFailed,    // the device failed, would not open, or its select block never left
    DeviceBack,      // the awaited device opened again
    CommandCodeRead, // resynchronising met a command code and put it back
    PacketArrived,   // five bytes wait: the packet is read and dispatched
    PacketCutShort,  // fewer bytes came than were counted: no command
    JobFound,        // a search found its job
    JobFileRead,     // a recall read its job file
    SaveAccepted,    // a save's number and length are acceptable
    StatusDue,       // the exchange has its status: a status reply is to go out
    ReplyWritten,    // the reply packet left for the plotter
    GoAheadRead,     // the plotter's go-ahead packet came in
    DataWritten,     // the job's data left for the plotter
};
inline constexpr int LINK_EVENT_COUNT = 17;

// The enumerator's name; "?" for a value that names no event.
const char* name(LinkEvent event);

// The state the link moves to when the event happens in the state; none when
// the event cannot happen there.
std::optional<LinkState> next(LinkState state, LinkEvent event);

} // namespace vx::link
