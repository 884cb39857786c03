// Test main: the platform starts offscreen, as the program does.
#include <cstdlib>
#include <gtest/gtest.h>

#include "host/host.h"
#include "testing/core.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    platform::startup(argc, argv);
    const int rc = RUN_ALL_TESTS();
    platform::shutdown();
    return rc;
}
