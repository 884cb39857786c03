// The diagnostic channel: the level threshold, the line's form on stderr and
// under the journal, and the texts it puts into lines.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/log.h"
#include "support/env.h"
#include "testing/core.h"

namespace {

namespace lg = platform::log;

// What stderr receives while the function runs; it is given the file's
// descriptor that stands in for stderr.
template <typename Write> std::string stderrOf(Write write) {
    // The function gets the number STDERR_FILENO itself, so an fstat on it during the capture
    // describes whatever stderr is at that moment.
    int fd = -1;
    return vxtest::captureStreams([&] {
               fd = STDERR_FILENO;
               write(fd);
           })
        .err;
}

struct ThresholdCase {
    const char* value; // nullptr: unset
    // The lines expected, in the order they were written.
    std::vector<std::string> lines;
};

TEST(Log, VessaroLogSetsTheLowestLevelWrittenAndInfoIsTheDefault) {
    // The same three messages go out at every setting, and the case says which come through: at
    // "warn" only w is left, at "debug" all three.
    const ThresholdCase cases[] = {
        {nullptr, {"vessaro: info: i", "vessaro: warn: w"}},
        {"info", {"vessaro: info: i", "vessaro: warn: w"}},
        {"debug", {"vessaro: debug: d", "vessaro: info: i", "vessaro: warn: w"}},
        {"warn", {"vessaro: warn: w"}},
        {"loud", {"vessaro: info: i", "vessaro: warn: w"}}, // unreadable: the default
    };
    for (const ThresholdCase& c : cases) {
        // The first case has a null value, which cannot serve as trace text.
        SCOPED_TRACE(c.value ? c.value : "unset");
        // Declared inside the loop, so the setting of a case is in force for its own three writes.
        const vxtest::ScopedEnv level("VESSARO_LOG", c.value);
        platform::test::LogCapture log;
        lg::write(lg::Level::Debug, "d");
        lg::write(lg::Level::Info, "i");
        lg::write(lg::Level::Warn, "w");
        // The whole list is compared, so a line too many or in the wrong place fails as well as a
        // missing one.
        EXPECT_EQ(log.take(), c.lines);
    }
}

TEST(Log, OneLineOnStderrAndUnderTheJournalItsPriorityFirst) {
    const vxtest::ScopedEnv level("VESSARO_LOG", nullptr);
    {
        const vxtest::ScopedEnv journal("JOURNAL_STREAM", nullptr);
        // The newline inside the message comes out as a blank, which keeps one write on one line;
        // the only newline is the one that ends it.
        EXPECT_EQ(stderrOf([](int) { lg::write(lg::Level::Warn, "COM1: two\nlines"); }),
                  "vessaro: warn: COM1: two lines\n");
    }
    // JOURNAL_STREAM names the file that stderr is; a stale value (stderr
    // sent elsewhere) gets no prefix.
    EXPECT_EQ(stderrOf([](int fd) {
                  struct stat st {};
                  ::fstat(fd, &st);
                  // The value has the form device:inode, so device 2049 and inode 77 give
                  // "2049:77". It can only be built in here, while the captured file is stderr.
                  const std::string stream =
                      std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
                  const vxtest::ScopedEnv journal("JOURNAL_STREAM", stream.c_str());
                  lg::write(lg::Level::Warn, "w");
                  lg::write(lg::Level::Info, "i");
              }),
              "<4>vessaro: warn: w\n<6>vessaro: info: i\n");
    EXPECT_EQ(stderrOf([](int) {
                  const vxtest::ScopedEnv journal("JOURNAL_STREAM", "1:1");
                  lg::write(lg::Level::Info, "i");
              }),
              "vessaro: info: i\n");
}

TEST(Log, CountsHaveThousandsSeparators) {
    // The pairs lie around the places where a separator appears: 999 has none, 1000 the first,
    // 1234567 two.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "0"},        {999, "999"},        {1000, "1,000"},
        {5128, "5,128"}, {123456, "123,456"}, {1234567, "1,234,567"}};
    for (const auto& [n, text] : cases) {
        EXPECT_EQ(lg::count(n), text);
    }
}

TEST(Log, ErrorsThatAUserCanMendSayWhatToCheck) {
    // Three codes have a hint in brackets after the system's own text; EIO shows the text alone.
    const std::pair<int, const char*> cases[] = {
        {EACCES, "Permission denied (not in group dialout?)"},
        {EBUSY, "Device or resource busy (another program has the port open?)"},
        {ENOENT, "No such file or directory (device unplugged, or a wrong link in dosdevices?)"},
        {EIO, "Input/output error"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(lg::errorText(error), text);
    }
}

} // namespace
