// The serial link to the selected plotter: its state machine, advanced one
// step per tick of LINK_TIMER, and its status dialog. The program hands it a
// LinkHost and asks it to open and to close; it never sets the state itself.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "jobstore/joblist.h"
#include "link/states.h"
#include "link/status_record.h"
#include "link/transitions.h"
#include "win/types.h"

namespace vx::link {

inline constexpr UINT LINK_TIMER = 1234;
inline constexpr UINT LINK_START_DELAY_MS = 2000;
inline constexpr UINT LINK_STEP_MS = 100;
inline constexpr int JOB_BUFFER_SIZE = jobstore::JOB_FILE_LIMIT;
inline constexpr int SELECT_BLOCK_SIZE = 32;
// Beyond the select block's own time on the wire, the most its leaving may take.
inline constexpr DWORD SELECT_DRAIN_MARGIN_MS = 500;
// A device that is awaited is tried after RETRY_FIRST_MS, then after twice
// as long each time, up to RETRY_LAST_MS.
inline constexpr UINT RETRY_FIRST_MS = 1000;
inline constexpr UINT RETRY_LAST_MS = 30000;

// The five-byte unit of the protocol.
struct Packet {
    BYTE kind = 0;
    BYTE jobOrStatus = 0;
    BYTE dataLengthHigh = 0; // most significant byte first
    BYTE dataLengthLow = 0;
    BYTE checksum = 0;

    WORD dataLength() const { return static_cast<WORD>(dataLengthHigh << 8 | dataLengthLow); }
    void setDataLength(WORD n) {
        dataLengthHigh = static_cast<BYTE>(n >> 8);
        dataLengthLow = static_cast<BYTE>(n & 0xFF);
    }
};
static_assert(sizeof(Packet) == 5);

// What the link needs from the program, handed in by it.
struct LinkHost {
    HINSTANCE instance = 0;      // of the status dialog and the texts
    HWND window = 0;             // owns the boxes and the status dialog; gets LINK_TIMER
    const char* title = nullptr; // caption of the boxes; nullptr for an empty one
    // A save has added or replaced a job in the list.
    void (*jobStored)() = nullptr;
};

// The plotter to reach.
struct PortSelection {
    std::array<char, 16> portName{};
    std::int16_t deviceNumber = -1; // -1 for none: no device-select block
    std::array<char, 80> portSettings{};
};

// Everything the link keeps between steps.
struct LinkVariables {
    LinkHost host;
    PortSelection port;
    LinkState state = LinkState::Closed;
    int portId = -1;              // -1 while no port is open
    HWND statusDialog = -1;       // -1 when there is none
    DLGPROC happenProc = nullptr; // procedure instance of VX_HAPPEN
    bool restoreStatusText = false;
    Packet receivedPacket;
    Packet replyPacket;
    // State kept between the steps of one exchange.
    std::array<BYTE, JOB_BUFFER_SIZE> jobBuffer{}; // shared by recall and save
    // The search's own copy of the entry it found: the length byte and the
    // title, as they lay in the entry when their sum went into the reply.
    std::array<BYTE, 256> foundEntry{};
    WORD saveLength = 0;
    BYTE saveChecksum = 0;
    BYTE saveNumber = 0;
    // The steps' grid: when the tick last asked for falls due, and when the
    // step being run began.
    std::optional<std::chrono::steady_clock::time_point> tickDue;
    std::chrono::steady_clock::time_point stepStart;
    // The size of the job a recall has written, while it leaves the output
    // queue; 0 otherwise.
    UINT recallBytes = 0;
    bool progressShown = false;     // the status dialog's line of bytes is not empty
    UINT retryDelayMs = 0;          // until the next try while the device is awaited
    bool deviceLost = false;        // the port was open and its device failed
    bool openPending = false;       // an opening goes on beside the program
    bool saveWithoutNumber = false; // the PC chose the number: it replaces nothing
    // Ticks a received save has waited for its number's lock, which another
    // program on the folder holds; 0 while its data is not yet read.
    int saveLockWaits = 0;
    StatusRecord status; // what the status record reports
};
extern LinkVariables theLink;

// Everything as at start. Neither closes a port nor destroys a dialog.
void reset();
// Hands in what the link needs from the program; again whenever it changes.
// The first makes the status dialog's procedure instance.
void attach(const LinkHost& host);
// Frees that procedure instance.
void detach();
// Opens the port to the selection LINK_START_DELAY_MS from now.
void requestOpen(const PortSelection& selection);
// Closes the link at once, in whatever state: the lines drop, the port closes
// and the status dialog goes.
void requestClose();
// One tick of LINK_TIMER, which runs once per setting.
void tick();

void linkStep();
std::array<BYTE, SELECT_BLOCK_SIZE> buildSelectBlock(std::int16_t deviceNumber);
// The same block from an explicit seed; buildSelectBlock seeds with the
// current time in seconds, as selectBlockClock gives it.
std::array<BYTE, SELECT_BLOCK_SIZE> buildSelectBlock(std::int16_t deviceNumber, std::uint32_t seed);
// The clock that seeds the device-select block; tests replace it.
extern std::time_t (*selectBlockClock)();
// The milliseconds clock of the select block's deadline; tests replace it.
extern DWORD (*drainClock)();
// Moves the state on what happened, as next() has it. A move the table does
// not have leaves the state as it is and is logged: it would be a fault.
void advance(LinkEvent event);
// StatusReply: writes replyPacket once the port may send, then back to Waiting.
void sendStatusReply();
bool canSend();
UINT inputCount();
void showStatus(UINT stringId);
// The line under the command's text: "2,048 of 5,128 bytes" while a save
// takes in or a recall sends out a job, empty otherwise. After every step.
void showProgress();
BOOL VX_HAPPEN(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace vx::link
