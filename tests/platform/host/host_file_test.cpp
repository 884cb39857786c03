// Host files read by the tools: regular files only, bounded, never waited on,
// and links followed only when asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "host/host_file.h"
#include "support/home.h"

namespace {

namespace fs = std::filesystem;
using vxtest::TempHome;

// Lays out one temporary folder with files, links, a pipe and a directory, then runs a table of
// reads over it, all with a limit of 5. A row expects either bytes or a reason, and leaves the
// other empty.
struct ReadRow {
    const char* name; // in the test's folder
    bool followLink;
    bool read;
    std::string bytes;  // when read
    std::string reason; // when not
};

TEST(ReadRegularFile, TakesRegularFilesOnlyWithinTheLimit) {
    TempHome home;
    const fs::path dir = home.path();
    TempHome::writeFile((dir / "short").string(), "abc");
    TempHome::writeFile((dir / "long").string(), "abcdefgh");
    fs::create_symlink(dir / "short", dir / "link");
    // Nothing ever opens this pipe for writing, so a plain blocking open for reading would hang
    // the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe", dir / "link-to-pipe");
    fs::create_symlink("/dev/null", dir / "device");
    fs::create_directory(dir / "folder");
    // With the limit at 5, the 8 bytes of "long" come back as 6, so a caller can tell an oversized
    // file from one of exactly 5.
    const ReadRow rows[] = {
        {"short", false, true, "abc", ""},
        {"long", false, true, "abcdef", ""}, // the limit and one more byte
        {"link", true, true, "abc", ""},
        {"link", false, false, "", "a symbolic link, not a regular file"},
        {"pipe", false, false, "", "a named pipe, not a regular file"},
        {"link-to-pipe", true, false, "", "a named pipe, not a regular file"},
        {"device", true, false, "", "a device, not a regular file"},
        {"folder", true, false, "", "Is a directory"},
        {"missing", true, false, "", "No such file or directory"},
    };
    for (const ReadRow& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.followLink ? ", links followed" : ""));
        // Not empty at the start, so a read that appended would give "staleabc" and fail.
        std::string bytes = "stale";
        std::string reason;
        EXPECT_EQ(
            platform::readRegularFile((dir / row.name).string(), row.followLink, 5, bytes, reason),
            row.read);
        // After a refused read only the reason is compared; what bytes then holds is left open.
        EXPECT_EQ(row.read ? bytes : reason, row.read ? row.bytes : row.reason);
    }
}

} // namespace
