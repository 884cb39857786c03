// wsprintf's limit and result, and stepping through text.
#include <gtest/gtest.h>

#include <string>

#include "win/kernel.h"
#include "win/user.h"

namespace {

TEST(Wsprintf, FormatsAndCounts) {
    char buffer[64];
    // The name is filled up to 9 characters, then come 3 for the dash, 9 for the word and 2 at the
    // end: 23, without the terminator.
    EXPECT_EQ(wsprintf(buffer, "%-9s - %s -", "ARCHIVE", "Directory"), 23);
    EXPECT_STREQ(buffer, "ARCHIVE   - Directory -");
    EXPECT_EQ(wsprintf(buffer, "%03d%s", 7, ".vxo"), 7);
    EXPECT_STREQ(buffer, "007.vxo");
    EXPECT_EQ(wsprintf(buffer, "%s", ""), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(Wsprintf, NeverWritesMoreThan1024Bytes) {
    // The filler shows how far the writing went: 1500 characters are cut to 1023, the terminator
    // takes index 1023, and index 1024 keeps its filler.
    std::string buffer(2048, '\x7f');
    const std::string longText(1500, 'a');
    EXPECT_EQ(wsprintf(buffer.data(), "%s", longText.c_str()), 1023);
    EXPECT_EQ(buffer[1022], 'a');
    EXPECT_EQ(buffer[1023], '\0');
    EXPECT_EQ(buffer[1024], '\x7f');
    // The longest text that fits uncut.
    const std::string exact(1023, 'b');
    EXPECT_EQ(wsprintf(buffer.data(), "%s", exact.c_str()), 1023);
    EXPECT_EQ(buffer[1023], '\0');
}

TEST(AnsiNext, StepsOneCharacterAndStopsAtTheEnd) {
    const char text[] = "ab";
    EXPECT_EQ(AnsiNext(text), text + 1);
    EXPECT_EQ(AnsiNext(text + 1), text + 2);
    // At the terminator the pointer stays where it is.
    EXPECT_EQ(AnsiNext(text + 2), text + 2);
    char mutableText[] = "x";
    EXPECT_EQ(AnsiNext(mutableText), mutableText + 1);
}

} // namespace
