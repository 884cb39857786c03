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
#include "support/home.h"
#include "testing/core.h"

namespace {

namespace lg = platform::log;

// Sets an environment variable for one scope; nullptr unsets it.
class EnvValue {
  public:
    EnvValue(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            saved_ = old;
            had_ = true;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvValue() {
        if (had_) {
            setenv(name_, saved_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

// What stderr receives while the function runs.
template <typename Write> std::string stderrOf(Write write) {
    char path[] = "/tmp/vessaro-log-XXXXXX";
    const int fd = ::mkstemp(path);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    write(fd);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fd);
    std::string text = vxtest::TempHome::readFile(path);
    ::unlink(path);
    return text;
}

struct ThresholdCase {
    const char* value; // nullptr: unset
    std::vector<std::string> lines;
};

TEST(Log, VessaroLogSetsTheLowestLevelWrittenAndInfoIsTheDefault) {
    const ThresholdCase cases[] = {
        {nullptr, {"vessaro: info: i", "vessaro: warn: w"}},
        {"info", {"vessaro: info: i", "vessaro: warn: w"}},
        {"debug", {"vessaro: debug: d", "vessaro: info: i", "vessaro: warn: w"}},
        {"warn", {"vessaro: warn: w"}},
        {"loud", {"vessaro: info: i", "vessaro: warn: w"}}, // unreadable: the default
    };
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        const EnvValue level("VESSARO_LOG", c.value);
        platform::test::LogCapture log;
        lg::write(lg::Level::Debug, "d");
        lg::write(lg::Level::Info, "i");
        lg::write(lg::Level::Warn, "w");
        EXPECT_EQ(log.take(), c.lines);
    }
}

TEST(Log, OneLineOnStderrAndUnderTheJournalItsPriorityFirst) {
    const EnvValue level("VESSARO_LOG", nullptr);
    {
        const EnvValue journal("JOURNAL_STREAM", nullptr);
        EXPECT_EQ(stderrOf([](int) { lg::write(lg::Level::Warn, "COM1: two\nlines"); }),
                  "vessaro: warn: COM1: two lines\n");
    }
    // JOURNAL_STREAM names the file that stderr is; a stale value (stderr
    // sent elsewhere) gets no prefix.
    EXPECT_EQ(stderrOf([](int fd) {
                  struct stat st {};
                  ::fstat(fd, &st);
                  const std::string stream =
                      std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
                  const EnvValue journal("JOURNAL_STREAM", stream.c_str());
                  lg::write(lg::Level::Warn, "w");
                  lg::write(lg::Level::Info, "i");
              }),
              "<4>vessaro: warn: w\n<6>vessaro: info: i\n");
    EXPECT_EQ(stderrOf([](int) {
                  const EnvValue journal("JOURNAL_STREAM", "1:1");
                  lg::write(lg::Level::Info, "i");
              }),
              "vessaro: info: i\n");
}

TEST(Log, CountsHaveThousandsSeparators) {
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {5128, "5,128"}, {1234567, "1,234,567"}};
    for (const auto& [n, text] : cases) {
        EXPECT_EQ(lg::count(n), text);
    }
}

TEST(Log, ErrorsThatAUserCanMendSayWhatToCheck) {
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
