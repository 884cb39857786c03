// The diagnostic channel: the level threshold, the line's form on stderr and
// under the journal, and the texts it puts into lines.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <pty.h>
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
    const ThresholdCase cases[] = {
        {nullptr, {"vessaro: info: i", "vessaro: warn: w", "vessaro: error: e"}},
        {"info", {"vessaro: info: i", "vessaro: warn: w", "vessaro: error: e"}},
        {"debug",
         {"vessaro: debug: d", "vessaro: info: i", "vessaro: warn: w", "vessaro: error: e"}},
        {"warn", {"vessaro: warn: w", "vessaro: error: e"}},
        // unreadable: the default
        {"loud", {"vessaro: info: i", "vessaro: warn: w", "vessaro: error: e"}},
    };
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        const vxtest::ScopedEnv level("VESSARO_LOG", c.value);
        platform::test::LogCapture log;
        lg::write(lg::Level::Debug, "d");
        lg::write(lg::Level::Info, "i");
        lg::write(lg::Level::Warn, "w");
        lg::write(lg::Level::Error, "e");
        EXPECT_EQ(log.take(), c.lines);
    }
}

TEST(Log, OneLineOnStderrAndUnderTheJournalItsPriorityFirst) {
    const vxtest::ScopedEnv level("VESSARO_LOG", nullptr);
    {
        const vxtest::ScopedEnv journal("JOURNAL_STREAM", nullptr);
        EXPECT_EQ(stderrOf([](int) { lg::write(lg::Level::Warn, "COM1: two\nlines"); }),
                  "vessaro: warn: COM1: two\\x0alines\n");
    }
    // JOURNAL_STREAM names the file that stderr is; a stale value (stderr
    // sent elsewhere) gets no prefix.
    EXPECT_EQ(stderrOf([](int fd) {
                  struct stat st {};
                  ::fstat(fd, &st);
                  const std::string stream =
                      std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
                  const vxtest::ScopedEnv journal("JOURNAL_STREAM", stream.c_str());
                  lg::write(lg::Level::Warn, "w");
                  lg::write(lg::Level::Info, "i");
                  lg::write(lg::Level::Error, "e");
              }),
              "<4>vessaro: warn: w\n<6>vessaro: info: i\n<3>vessaro: error: e\n");
    EXPECT_EQ(stderrOf([](int) {
                  const vxtest::ScopedEnv journal("JOURNAL_STREAM", "1:1");
                  lg::write(lg::Level::Info, "i");
              }),
              "vessaro: info: i\n");
}

TEST(Log, ControlCharactersFromAnyValueAreWrittenAsEscapes) {
    const vxtest::ScopedEnv level("VESSARO_LOG", nullptr);
    const std::pair<const char*, const char*> cases[] = {
        {"a\nb\rc", "a\\x0ab\\x0dc"}, // a line split, a line overwritten
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"}, // a terminal's commands
        {"tab\there, del\x7f", "tab\\x09here, del\\x7f"},
        {"csi \xc2\x9b"
         "31m",
         "csi \\xc2\\x9b"
         "31m"}, // C1 as UTF-8 writes it
        // Kept: text of other scripts, and the DOS path's backslashes.
        {"caf\xc3\xa9 \xc2\xa0"
         "C:\\VESSAROS\\001.VXO",
         "caf\xc3\xa9 \xc2\xa0"
         "C:\\VESSAROS\\001.VXO"},
    };
    for (const auto& [value, shown] : cases) {
        SCOPED_TRACE(value);
        platform::test::LogCapture log;
        lg::write(lg::Level::Warn, "%s", value);
        EXPECT_EQ(log.take(), std::vector<std::string>{std::string("vessaro: warn: ") + shown});
    }
}

// What a pipe's reader gets until now.
std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(Log, AStderrThatTakesNothingLosesLinesButNeverHoldsTheProgram) {
    const vxtest::ScopedEnv level("VESSARO_LOG", nullptr);
    const vxtest::ScopedEnv journal("JOURNAL_STREAM", nullptr);
    // As the program runs: a reader gone makes a write fail, not end the process.
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    const int savedStderr = ::dup(STDERR_FILENO);
    struct Case {
        const char* name;
        // Makes a stderr that takes no line: gives the descriptor and what
        // is to be closed afterwards.
        std::function<int(std::vector<int>* toClose)> broken;
        const char* why;
        bool sameStderrAgain; // the full pipe is read and takes lines again
    };
    int fullReader = -1;
    const Case cases[] = {
        {"a full pipe whose reader reads nothing for now",
         [&](std::vector<int>* toClose) {
             int p[2];
             EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
             ::fcntl(p[1], F_SETPIPE_SZ, 4096);
             // Filled through a descriptor of its own: stderr's stays blocking.
             const int filler =
                 ::open(("/proc/self/fd/" + std::to_string(p[1])).c_str(), O_WRONLY | O_NONBLOCK);
             const std::string block(512, 'x');
             while (::write(filler, block.data(), block.size()) > 0) {
             }
             ::close(filler);
             ::fcntl(p[0], F_SETFL, O_NONBLOCK);
             fullReader = p[0];
             toClose->push_back(p[0]);
             return p[1];
         },
         "Resource temporarily unavailable", true},
        {"a pipe whose reader has gone",
         [](std::vector<int>*) {
             int p[2];
             EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
             ::close(p[0]);
             return p[1];
         },
         "Broken pipe", false},
        {"a terminal that was hung up",
         [](std::vector<int>*) {
             int master = -1, slave = -1;
             EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
             ::close(master);
             return slave;
         },
         "Input/output error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> toClose;
        const int fd = c.broken(&toClose);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
        // Were it waited for, the test would hang here; the alarm ends it instead.
        ::alarm(20);
        errno = EINTR;
        for (int i = 0; i < 3; ++i) {
            lg::write(lg::Level::Info, "lost %d", i);
        }
        EXPECT_EQ(errno, EINTR) << "the caller's errno is kept";
        int reader = fullReader;
        if (c.sameStderrAgain) {
            drain(reader);
        } else {
            int p[2];
            EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
            ::fcntl(p[0], F_SETFL, O_NONBLOCK);
            ::dup2(p[1], STDERR_FILENO);
            ::close(p[1]);
            reader = p[0];
            toClose.push_back(p[0]);
        }
        lg::write(lg::Level::Info, "through");
        ::alarm(0);
        EXPECT_EQ(drain(reader), std::string("vessaro: warn: 3 log lines lost: stderr did not take "
                                             "them: ") +
                                     c.why + "\nvessaro: info: through\n");
        ::dup2(savedStderr, STDERR_FILENO);
        for (int d : toClose) {
            ::close(d);
        }
    }
    ::close(savedStderr);
    std::signal(SIGPIPE, oldPipe);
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
