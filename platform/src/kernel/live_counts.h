// How many memory blocks and procedure instances are live: counted by the
// kernel services so that a leak can be seen from outside them.
#pragma once

namespace platform::kernel {

int liveGlobalBlockCount();
int liveLocalBlockCount();
int liveProcInstanceCount();

} // namespace platform::kernel
