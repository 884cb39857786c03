/*
 * Decides which state the link enters when something happens to it, and gives events their
 * printable names. Events that act on many states are settled first by a switch; the others are
 * looked up as a pair of state and event in a constant table. Nothing is stored here: the caller
 * passes the current state in and gets the new one, or an empty result, back.
 */
#include "link/transitions.h"

namespace vx::link {

const char* name(LinkEvent event) {
    switch (event) {
    case LinkEvent::OpenAsked:
        return "OpenAsked";
    case LinkEvent::CloseAsked:
        return "CloseAsked";
    case LinkEvent::PortClosed:
        return "PortClosed";
    case LinkEvent::GivenUp:
        return "GivenUp";
    case LinkEvent::PortOpened:
        return "PortOpened";
    case LinkEvent::DeviceFailed:
        return "DeviceFailed";
    case LinkEvent::DeviceBack:
        return "DeviceBack";
    case LinkEvent::CommandCodeRead:
        return "CommandCodeRead";
    case LinkEvent::PacketArrived:
        return "PacketArrived";
    case LinkEvent::PacketCutShort:
        return "PacketCutShort";
    case LinkEvent::JobFound:
        return "JobFound";
    case LinkEvent::JobFileRead:
        return "JobFileRead";
    case LinkEvent::SaveAccepted:
        return "SaveAccepted";
    case LinkEvent::StatusDue:
        return "StatusDue";
    case LinkEvent::ReplyWritten:
        return "ReplyWritten";
    case LinkEvent::GoAheadRead:
        return "GoAheadRead";
    case LinkEvent::DataWritten:
        return "DataWritten";
    }
    // The switch has no default, so a compiler that warns of unhandled enumerators points out a
    // new event left without a name.
    return "?";
}

std::optional<LinkState> next(LinkState state, LinkEvent event) {
    using S = LinkState;
    using E = LinkEvent;
    switch (event) {
    // Closing ends any state, half-done exchanges included; so does giving up.
    case E::CloseAsked:
        // This holds for Closed too: the result is Closing, and PortClosed then leads back to
        // Closed.
        return S::Closing;
    case E::GivenUp:
        return state != S::Closed ? std::optional(S::Closed) : std::nullopt;
    case E::DeviceFailed:
        // An interrupted exchange is not resumed: DeviceBack leads to Opening, and PortOpened from
        // there to Resynchronising.
        return state == S::Opening || awaitsCommand(state) || inExchange(state)
                   ? std::optional(S::AwaitingDevice)
                   : std::nullopt;
    // Events returned above never reach the table, so a row for one of them would have no effect.
    default:
        break;
    }
    struct Move {
        S from;
        E event;
        S to;
    };
    // Each pair of state and event stands here once, as the search takes the first match. A recall
    // runs Dispatching, RecallReply, RecallGoAhead, RecallData, Waiting; ReplyWritten leads
    // elsewhere from each reply state.
    static constexpr Move moves[] = {
        {S::Closed, E::OpenAsked, S::Opening},
        {S::Closing, E::PortClosed, S::Closed},
        {S::Opening, E::PortOpened, S::Resynchronising},
        {S::AwaitingDevice, E::DeviceBack, S::Opening},
        {S::Resynchronising, E::CommandCodeRead, S::Waiting},
        {S::Waiting, E::PacketArrived, S::Dispatching},
        {S::Dispatching, E::PacketCutShort, S::Waiting},
        {S::Dispatching, E::JobFound, S::SearchReply},
        {S::Dispatching, E::JobFileRead, S::RecallReply},
        {S::Dispatching, E::SaveAccepted, S::SaveReply},
        {S::Dispatching, E::StatusDue, S::StatusReply},
        {S::SaveData, E::StatusDue, S::StatusReply},
        {S::SearchReply, E::ReplyWritten, S::SearchGoAhead},
        {S::RecallReply, E::ReplyWritten, S::RecallGoAhead},
        {S::SaveReply, E::ReplyWritten, S::SaveData},
        {S::StatusReply, E::ReplyWritten, S::Waiting},
        {S::SearchGoAhead, E::GoAheadRead, S::SearchData},
        {S::RecallGoAhead, E::GoAheadRead, S::RecallData},
        {S::SearchData, E::DataWritten, S::Waiting},
        {S::RecallData, E::DataWritten, S::Waiting},
    };
    for (const Move& m : moves) {
        if (m.from == state && m.event == event) {
            return m.to;
        }
    }
    // DataWritten while Waiting, for example, matches no row and ends here.
    return std::nullopt;
}

} // namespace vx::link
