// The command protocol spoken over the link: save, recall, search, and the
// acknowledged command 3.
#pragma once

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

void dispatchCommand();
void searchStep();
void recallStep();
void saveStep();

} // namespace vx::link
