// Test main of the core services: no window system is started, as none of
// them needs one.
#include <gtest/gtest.h>

#include "testing/core.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
