// The command protocol spoken over the link: save, recall, search, and the
// acknowledged command 3.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "link/link.h"
#include "win/types.h"

namespace vx::link {

inline constexpr BYTE CMD_SAVE = 1;
inline constexpr BYTE CMD_RECALL = 2;
inline constexpr BYTE CMD_NOOP = 3;
inline constexpr BYTE CMD_SEARCH = 4;
inline constexpr BYTE REPLY_STATUS = 9;

inline constexpr BYTE STATUS_OK = 0;
inline constexpr BYTE STATUS_CREATE_FAILED = 2;
inline constexpr BYTE STATUS_NO_JOB = 4;
inline constexpr BYTE STATUS_BAD_CHECKSUM = 5;
inline constexpr BYTE STATUS_BAD_COMMAND = 8;

inline constexpr int MAX_JOB_NUMBER = 120;

// The 8-bit sum of the bytes.
BYTE checksumOf(const BYTE* data, std::size_t count);

// State kept between the steps of one exchange.
extern std::array<BYTE, JOB_BUFFER_SIZE> jobBuffer; // shared by recall and save
// The search's own copy of the entry it found: the length byte and the title,
// as they lay in the entry when their sum went into the search reply.
extern std::array<BYTE, 256> foundEntry;
extern WORD saveLength;
extern BYTE saveChecksum;
extern BYTE saveNumber;

void dispatchCommand();
void searchStep();
void recallStep();
void saveStep();

} // namespace vx::link
