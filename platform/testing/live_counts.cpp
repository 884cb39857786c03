/*
 * Gives tests the kernel's counts of live procedure instances and memory blocks, and lets them
 * drop kept blocks.
 */
#include "kernel/live_counts.h"
#include "testing/core.h"

int platform::test::liveProcInstances() {
    return kernel::liveProcInstanceCount();
}

int platform::test::liveGlobalBlocks() {
    return kernel::liveGlobalBlockCount();
}

int platform::test::liveLocalBlocks() {
    return kernel::liveLocalBlockCount();
}

void platform::test::dropKeptBlocks() {
    kernel::dropKeptBlocks();
}
