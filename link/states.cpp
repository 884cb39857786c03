/*
 * Answers questions about a link state from its value alone: its text, whether a command may start
 * or is running, what a device choice does, and which step to run. The functions read and change
 * no shared state, so they can be called in any order. The device choice builds on the test for
 * awaiting a command; the others stand by themselves.
 */
#include "link/states.h"

namespace vx::link {

const char* name(LinkState state) {
    switch (state) {
    case LinkState::Closed:
        return "Closed";
    case LinkState::Opening:
        return "Opening";
    case LinkState::Closing:
        return "Closing";
    case LinkState::Resynchronising:
        return "Resynchronising";
    case LinkState::Waiting:
        return "Waiting";
    case LinkState::Dispatching:
        return "Dispatching";
    case LinkState::SearchGoAhead:
        return "SearchGoAhead";
    case LinkState::SearchReply:
        return "SearchReply";
    case LinkState::SearchData:
        return "SearchData";
    case LinkState::StatusReply:
        return "StatusReply";
    case LinkState::RecallGoAhead:
        return "RecallGoAhead";
    case LinkState::RecallReply:
        return "RecallReply";
    case LinkState::RecallData:
        return "RecallData";
    case LinkState::SaveData:
        return "SaveData";
    case LinkState::SaveReply:
        return "SaveReply";
    case LinkState::AwaitingDevice:
        return "AwaitingDevice";
    }
    // Reached by a value such as 16, which the enum's fixed underlying type can hold though no
    // case matches.
    return "?";
}

bool awaitsCommand(LinkState state) {
    return state == LinkState::Resynchronising || state == LinkState::Waiting;
}

// Relies on the numbering: 5 to 14 must stay exchange states, StatusReply (9) included, while
// AwaitingDevice (15) falls outside.
bool inExchange(LinkState state) {
    return number(state) >= number(LinkState::Dispatching) &&
           number(state) <= number(LinkState::SaveReply);
}

DeviceChoice deviceChoice(LinkState state) {
    if (state == LinkState::Closed) {
        return DeviceChoice::Open;
    }
    // Tested separately because awaitsCommand is false here, the port being closed.
    if (state == LinkState::AwaitingDevice) {
        return DeviceChoice::CloseThenOpen;
    }
    return awaitsCommand(state) ? DeviceChoice::CloseThenOpen : DeviceChoice::Ignore;
}

Step stepFor(LinkState state) {
    switch (state) {
    case LinkState::Closed:
        return Step::None;
    case LinkState::Opening:
        return Step::Open;
    case LinkState::Closing:
        return Step::Close;
    case LinkState::Resynchronising:
        return Step::Resynchronise;
    case LinkState::Waiting:
        return Step::Wait;
    case LinkState::Dispatching:
        return Step::Dispatch;
    // One step serves all three states; searchStep tells them apart by Link.state.
    case LinkState::SearchGoAhead:
    case LinkState::SearchReply:
    case LinkState::SearchData:
        return Step::Search;
    case LinkState::StatusReply:
        return Step::StatusReply;
    case LinkState::RecallGoAhead:
    case LinkState::RecallReply:
    case LinkState::RecallData:
        return Step::Recall;
    case LinkState::SaveData:
    case LinkState::SaveReply:
        return Step::Save;
    case LinkState::AwaitingDevice:
        return Step::Reopen;
    }
    return Step::None;
}

} // namespace vx::link
