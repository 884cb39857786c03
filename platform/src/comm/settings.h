// Port settings as the driver checks them before applying.
#pragma once

#include "win/comm.h"

namespace platform::comm {

// 0 when the device may be given the record; otherwise the IE_ code that
// SetCommState returns (speed, data bits, parity or stop bits out of range).
int checkSettings(const DCB& dcb);

} // namespace platform::comm
