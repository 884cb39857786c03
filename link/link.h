// The serial link to the selected plotter and its state machine, advanced one
// step per tick of LINK_TIMER.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

#include "win/types.h"

namespace vx::link {

inline constexpr UINT LINK_TIMER = 1234;
inline constexpr UINT LINK_START_DELAY_MS = 2000;
inline constexpr UINT LINK_STEP_MS = 100;
inline constexpr int JOB_BUFFER_SIZE = 5128;
inline constexpr int SELECT_BLOCK_SIZE = 32;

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

extern std::int16_t LinkState; // 0 to 14
extern int portId;
extern bool restoreStatusText;
extern Packet receivedPacket;
extern Packet replyPacket;
extern DLGPROC happenProc; // procedure instance of VX_HAPPEN

void linkStep();
std::array<BYTE, SELECT_BLOCK_SIZE> buildSelectBlock(std::int16_t deviceNumber);
// The same block from an explicit seed; buildSelectBlock seeds with the
// current time in seconds, as selectBlockClock gives it.
std::array<BYTE, SELECT_BLOCK_SIZE> buildSelectBlock(std::int16_t deviceNumber, std::uint32_t seed);
// The clock that seeds the device-select block; tests replace it.
extern std::time_t (*selectBlockClock)();
// LinkState 9: writes replyPacket once the port may send, then back to 4.
void sendStatusReply();
bool canSend();
UINT inputCount();
void showStatus(UINT stringId);
BOOL VX_HAPPEN(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace vx::link
