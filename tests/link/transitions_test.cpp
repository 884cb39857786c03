// The link's moves, every state by every event: the moves it makes and that
// every other pair is refused.
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link/transitions.h"

namespace {

namespace vxl = vx::link;
using vxl::LinkEvent;
using vxl::LinkState;

// The events in the order of the matrix's columns.
constexpr LinkEvent EVENTS[] = {
    LinkEvent::OpenAsked,      LinkEvent::CloseAsked,      LinkEvent::PortClosed,
    LinkEvent::GivenUp,        LinkEvent::PortOpened,      LinkEvent::DeviceFailed,
    LinkEvent::DeviceBack,     LinkEvent::CommandCodeRead, LinkEvent::PacketArrived,
    LinkEvent::PacketCutShort, LinkEvent::JobFound,        LinkEvent::JobFileRead,
    LinkEvent::SaveAccepted,   LinkEvent::StatusDue,       LinkEvent::ReplyWritten,
    LinkEvent::GoAheadRead,    LinkEvent::DataWritten,
};
// An event added to the enum's count but not to EVENTS stops the build here. A repeated entry
// could still make up the number; EachEventHasItsName finds that, as its set of names would be too
// small.
static_assert(std::size(EVENTS) == vxl::LINK_EVENT_COUNT);

// One row of the matrix: the state left, and a cell for each event. In the row for Closed the
// first two cells are 1 and 2, so OpenAsked leads to state 1 and CloseAsked to state 2.
struct Row {
    LinkState from;
    // Per event, the state's number as the trace shows it; "." for refused.
    const char* to;
};

// clang-format off
// Columns, in the order of EVENTS: OpenAsked, CloseAsked, PortClosed, GivenUp,
// PortOpened, DeviceFailed, DeviceBack, CommandCodeRead, PacketArrived,
// PacketCutShort, JobFound, JobFileRead, SaveAccepted, StatusDue, ReplyWritten,
// GoAheadRead, DataWritten.
//                                 OA CA PC GU PO DF DB CC PA PS JF JR SA SD RW GA DW
const Row MATRIX[] = {
    {LinkState::Closed,          " 1  2  .  .  .  .  .  .  .  .  .  .  .  .  .  .  ."},
    {LinkState::Opening,         " .  2  .  0  3 15  .  .  .  .  .  .  .  .  .  .  ."},
    {LinkState::Closing,         " .  2  0  0  .  .  .  .  .  .  .  .  .  .  .  .  ."},
    {LinkState::Resynchronising, " .  2  .  0  . 15  .  4  .  .  .  .  .  .  .  .  ."},
    {LinkState::Waiting,         " .  2  .  0  . 15  .  .  5  .  .  .  .  .  .  .  ."},
    {LinkState::Dispatching,     " .  2  .  0  . 15  .  .  .  4  7 11 14  9  .  .  ."},
    {LinkState::SearchGoAhead,   " .  2  .  0  . 15  .  .  .  .  .  .  .  .  .  8  ."},
    {LinkState::SearchReply,     " .  2  .  0  . 15  .  .  .  .  .  .  .  .  6  .  ."},
    {LinkState::SearchData,      " .  2  .  0  . 15  .  .  .  .  .  .  .  .  .  .  4"},
    {LinkState::StatusReply,     " .  2  .  0  . 15  .  .  .  .  .  .  .  .  4  .  ."},
    {LinkState::RecallGoAhead,   " .  2  .  0  . 15  .  .  .  .  .  .  .  .  . 12  ."},
    {LinkState::RecallReply,     " .  2  .  0  . 15  .  .  .  .  .  .  .  . 10  .  ."},
    {LinkState::RecallData,      " .  2  .  0  . 15  .  .  .  .  .  .  .  .  .  .  4"},
    {LinkState::SaveData,        " .  2  .  0  . 15  .  .  .  .  .  .  .  9  .  .  ."},
    {LinkState::SaveReply,       " .  2  .  0  . 15  .  .  .  .  .  .  .  . 13  .  ."},
    {LinkState::AwaitingDevice,  " .  2  .  0  .  .  1  .  .  .  .  .  .  .  .  .  ."},
};
// clang-format on
static_assert(std::size(MATRIX) == vxl::LINK_STATE_COUNT);

// Splits at white space, so the padding that lines up the columns has no meaning. "15" becomes 15
// and "." an empty optional; any other text that is not a number makes std::stoi throw.
std::vector<std::optional<int>> parse(const char* cells) {
    std::istringstream in(cells);
    std::vector<std::optional<int>> row;
    for (std::string cell; in >> cell;) {
        row.push_back(cell == "." ? std::nullopt : std::optional<int>(std::stoi(cell)));
    }
    return row;
}

// Keeps a refused move as an empty optional, so it compares equal to a "." cell and never to state
// 0.
std::optional<int> numberOf(std::optional<LinkState> state) {
    return state ? std::optional<int>(vxl::number(*state)) : std::nullopt;
}

TEST(LinkMoves, EveryStateByEveryEventMovesAsTheMatrixHasItAndRefusesTheRest) {
    // The static_assert above only counts the rows. The set also shows that no state has two rows
    // while another has none.
    std::set<int> rowsSeen;
    for (const Row& r : MATRIX) {
        rowsSeen.insert(vxl::number(r.from));
        const std::vector<std::optional<int>> expected = parse(r.to);
        // A dropped cell would shift all later ones to the wrong event, and the loop would read
        // past the end of the row.
        ASSERT_EQ(expected.size(), std::size(EVENTS)) << vxl::name(r.from);
        for (std::size_t i = 0; i < std::size(EVENTS); ++i) {
            EXPECT_EQ(numberOf(vxl::next(r.from, EVENTS[i])), expected[i])
                << "from=" << vxl::name(r.from) << " event=" << vxl::name(EVENTS[i]);
        }
    }
    EXPECT_EQ(rowsSeen.size(), static_cast<std::size_t>(vxl::LINK_STATE_COUNT));
}

TEST(LinkMoves, EveryStateIsReachedFromClosedAndEveryOneClosesBackToClosed) {
    std::set<LinkState> reached{LinkState::Closed};
    // States that were reached but whose own moves have not been tried yet.
    std::vector<LinkState> pending{LinkState::Closed};
    while (!pending.empty()) {
        const LinkState from = pending.back();
        pending.pop_back();
        for (const LinkEvent e : EVENTS) {
            // insert gives true only the first time a state is seen, so each state is queued once.
            // Without this the walk would not end, as the moves form circles, such as Closed to
            // Opening to Closing and back.
            if (const auto to = vxl::next(from, e); to && reached.insert(*to).second) {
                pending.push_back(*to);
            }
        }
    }
    EXPECT_EQ(reached.size(), static_cast<std::size_t>(vxl::LINK_STATE_COUNT));
    for (const Row& r : MATRIX) {
        // Closing takes two events, and Closed is no exception: CloseAsked leads it from 0 to 2,
        // and PortClosed from 2 back to 0.
        const auto closing = vxl::next(r.from, LinkEvent::CloseAsked);
        ASSERT_TRUE(closing) << vxl::name(r.from);
        EXPECT_EQ(vxl::next(*closing, LinkEvent::PortClosed), LinkState::Closed)
            << vxl::name(r.from);
    }
}

TEST(LinkMoves, EachEventHasItsName) {
    std::set<std::string> names;
    for (const LinkEvent e : EVENTS) {
        EXPECT_STRNE(vxl::name(e), "?");
        names.insert(vxl::name(e));
    }
    // Two events with the same name would make the set smaller than the list.
    EXPECT_EQ(names.size(), std::size(EVENTS));
}

} // namespace
