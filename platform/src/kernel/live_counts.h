// How many memory blocks and procedure instances are live: counted by the
// kernel services so that a leak can be seen from outside them.
#pragma once

namespace platform::kernel {

int liveGlobalBlockCount();
int liveLocalBlockCount();
int liveProcInstanceCount();

// Frees the freed blocks kept for reuse.
void dropKeptBlocks();

} // namespace platform::kernel
