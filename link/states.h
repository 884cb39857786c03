// The states of the link state machine, and what depends on the state alone.
#pragma once

#include <cstdint>

namespace vx::link {

// The numbers are those the line trace shows ("LinkState=14"): they are part
// of its format and never change.
enum class LinkState : std::int16_t {
    Closed = 0,
    Opening = 1,
    Closing = 2,
    Resynchronising = 3, // after opening: anything before a command code is dropped
    Waiting = 4,         // for the next command packet
    Dispatching = 5,     // a packet is read and handed to its command
    SearchGoAhead = 6,
    SearchReply = 7,
    SearchData = 8,
    StatusReply = 9,
    RecallGoAhead = 10,
    RecallReply = 11,
    RecallData = 12,
    SaveData = 13,
    SaveReply = 14,
    // The device failed or could not be opened: the port is closed and is
    // opened again, less often the longer the device stays away.
    AwaitingDevice = 15,
};
inline constexpr int LINK_STATE_COUNT = 16;

constexpr int number(LinkState state) {
    return static_cast<int>(state);
}
// The enumerator's name; "?" for a number that names no state.
const char* name(LinkState state);

// The port is open and no command is under way: the plotter may start one.
bool awaitsCommand(LinkState state);
// A command exchange is under way; it can never end once the device fails.
bool inExchange(LinkState state);

// What choosing a plotter in the Devices menu does: nothing while the port is
// being opened or closed or a command is under way. While the device is
// awaited, the choice replaces it.
enum class DeviceChoice { Ignore, Open, CloseThenOpen };
DeviceChoice deviceChoice(LinkState state);

// The work one step does in the state.
enum class Step {
    None,
    Open,
    Close,
    Resynchronise,
    Wait,
    Dispatch,
    Search,
    StatusReply,
    Recall,
    Save,
    Reopen
};
Step stepFor(LinkState state);

} // namespace vx::link
