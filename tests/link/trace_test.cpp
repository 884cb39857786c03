// The line trace: its line format, where it writes, and that it stays off
// unless VESSARO_TRACE names a file.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "link/link.h"
#include "link/trace.h"
#include "support/link_fixture.h"
#include "testing/core.h"

namespace fs = std::filesystem;
using vx::link::formatGridLine;
using vx::link::formatTraceLine;
using vx::link::traceLine;

namespace {

// A row gives count apart from bytes, so it can hold more bytes than it counts, or a negative
// count. A negative count marks a failed read, and its magnitude still says how many bytes to
// show: -2 with 0a a0 gives "2 error: 0a a0".
struct FormatCase {
    const char* what;
    bool toPlotter;
    int linkState;
    std::vector<BYTE> bytes;
    int count;
    const char* expected;
};

TEST(TraceFormat, LinesCarryDirectionStateCountAndHex) {
    const FormatCase cases[] = {
        {"save reply to the plotter",
         true,
         14,
         {1, 7, 0, 0, 0},
         5,
         "T PC->plotter LinkState=14 5: 01 07 00 00 00\n"},
        {"command from the plotter",
         false,
         4,
         {4, 0, 0x12, 0xab, 0xff},
         5,
         "T plotter->PC LinkState=4 5: 04 00 12 ab ff\n"},
        {"only count bytes are shown",
         false,
         13,
         {0x61, 0x62, 0x63},
         2,
         "T plotter->PC LinkState=13 2: 61 62\n"},
        {"a failed read shows what still moved",
         false,
         5,
         {0x0a, 0xa0},
         -2,
         "T plotter->PC LinkState=5 2 error: 0a a0\n"},
    };
    for (const FormatCase& c : cases) {
        // The literal "T" takes the place of the time stamp, so the whole line can be compared
        // exactly.
        EXPECT_EQ(formatTraceLine("T", c.toPlotter, c.linkState, c.bytes.data(), c.count),
                  c.expected)
            << c.what;
    }
}

// The benchmarks read the grid's origin back as ns of CLOCK_MONOTONIC.
TEST(TraceFormat, TheGridLineGivesThePeriodAndTheOriginInNanoseconds) {
    // The expected line repeats this count digit for digit, so an origin rounded to micro- or
    // milliseconds would fail on the last digits.
    const std::chrono::steady_clock::time_point origin(std::chrono::nanoseconds(81234567890123));
    EXPECT_EQ(formatGridLine("2026-12-22T04:15:03.020+0000", origin, 100),
              "2026-12-22T04:15:03.020+0000 steps every 100 ms from 81234567890123 ns\n");
}

// The environment variable and theLink.state belong to the whole process. The fixture therefore
// clears the one and puts back the other, so that no test sees what an earlier one left.
class TraceFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the unique name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/vx-trace-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir / "line.trace";
        // A value inherited from the shell would otherwise have the lines traced to some other
        // file, also in the test that expects none.
        unsetenv("VESSARO_TRACE");
        savedState = vx::link::theLink.state;
    }
    void TearDown() override {
        unsetenv("VESSARO_TRACE");
        vx::link::theLink.state = savedState;
        fs::remove_all(dir);
    }
    // Opens the file anew on each call and so sees only what has really been written, not what is
    // still held. A file that does not exist gives an empty vector, the same as an empty file.
    std::vector<std::string> lines() const {
        std::ifstream in(path);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }
    void traceOn() { setenv("VESSARO_TRACE", path.c_str(), 1); }

    fs::path dir;
    fs::path path;
    vx::link::LinkState savedState = vx::link::LinkState::Closed;
};

TEST_F(TraceFile, AppendsStampedLinesWithTheCurrentLinkState) {
    { std::ofstream(path) << "earlier line\n"; }
    traceOn();
    const BYTE command[] = {1, 0, 0, 12, 0x2a};
    const BYTE reply[] = {1, 3, 0, 0, 0};
    vx::link::theLink.state = vx::link::LinkState::Dispatching;
    traceLine(false, command, 5);
    // The command's line is still held when the state changes here. It must come out with
    // LinkState=5 all the same, so the state is the one at the call to traceLine, not the one at
    // the time of writing.
    vx::link::theLink.state = vx::link::LinkState::SaveReply;
    traceLine(true, reply, 5);

    const auto got = lines();
    // The line that was there before counts too: the trace adds to an existing file and does not
    // truncate it. Stopping here on a wrong size keeps the indexes below in range.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "earlier line");
    const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4} )");
    EXPECT_TRUE(std::regex_search(got[1], stamp)) << got[1];
    EXPECT_TRUE(std::regex_search(got[2], stamp)) << got[2];
    // The stamp holds no blank, so cutting at the first one leaves the part that does not depend
    // on the clock. The bytes come as two hex digits each: 12 is 0c.
    EXPECT_EQ(got[1].substr(got[1].find(' ')), " plotter->PC LinkState=5 5: 01 00 00 0c 2a");
    EXPECT_EQ(got[2].substr(got[2].find(' ')), " PC->plotter LinkState=14 5: 01 03 00 00 00");
}

// The answer to what a step read goes before the read's line: the line is
// held until the answer's own line, or until the step is done.
TEST_F(TraceFile, AReadsLineWaitsForTheNextWriteOrTheStepsEnd) {
    traceOn();
    const BYTE command[] = {3, 0, 0, 0, 0};
    const BYTE reply[] = {9, 0, 0, 0, 0};
    traceLine(false, command, 5);
    EXPECT_TRUE(lines().empty());
    traceLine(true, reply, 5);
    auto got = lines();
    // The write first lets out the held line, so the file keeps the order of the calls although
    // the read's line was late.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find(" plotter->PC "), std::string::npos) << got[0];
    EXPECT_NE(got[1].find(" PC->plotter "), std::string::npos) << got[1];

    // Two reads in a row are both held: the second does not push out the first. The count stays at
    // 2 until flushTrace writes the pair.
    traceLine(false, command, 5);
    traceLine(false, command, 5);
    EXPECT_EQ(lines().size(), 2u);
    vx::link::flushTrace();
    EXPECT_EQ(lines().size(), 4u);
    vx::link::flushTrace(); // nothing held: nothing written twice
    EXPECT_EQ(lines().size(), 4u);
}

// A held line still reaches the file when the program dies of a fault.
TEST_F(TraceFile, AHeldLineIsWrittenWhenTheProgramDiesOfAFault) {
    // EXPECT_DEATH runs its block in a child process, so the line is held and written there, and
    // the parent finds it only in the file. The empty pattern accepts any output on stderr.
    traceOn();
    const BYTE command[] = {2, 7, 0, 0, 0};
    EXPECT_DEATH(
        {
            traceLine(false, command, 5);
            std::abort();
        },
        "");
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    // The state's number is left out of the check, since this test does not set the state.
    EXPECT_NE(got[0].find(" plotter->PC LinkState="), std::string::npos) << got[0];
    EXPECT_NE(got[0].find(" 5: 02 07 00 00 00"), std::string::npos) << got[0];
}

TEST_F(TraceFile, AWholeJobBlockIsOneLine) {
    traceOn();
    std::vector<BYTE> job(vx::link::JOB_BUFFER_SIZE);
    for (std::size_t i = 0; i < job.size(); ++i) {
        // The cast keeps the low eight bits, so the values start again after 255: index 300 holds
        // 0x2c. The check below computes the same value with n & 0xFF.
        job[i] = static_cast<BYTE>(i);
    }
    traceLine(true, job.data(), static_cast<int>(job.size()));
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    // Count, colon and the blanks around them mark the place where the dump starts, so the stamp
    // and the state need not be known.
    const std::string head = ' ' + std::to_string(job.size()) + ": ";
    const auto at = got[0].find(head);
    ASSERT_NE(at, std::string::npos) << got[0].substr(0, 80);
    std::istringstream hex(got[0].substr(at + head.size()));
    std::size_t n = 0;
    for (std::string byte; hex >> byte; ++n) {
        // Ends the test at the first wrong byte, as one shift in the dump would otherwise report
        // nearly every byte after it.
        ASSERT_EQ(std::stoi(byte, nullptr, 16), static_cast<int>(n & 0xFF)) << "byte " << n;
    }
    EXPECT_EQ(n, job.size());
}

TEST_F(TraceFile, OffUnlessTheVariableNamesAFile) {
    const BYTE packet[] = {3, 0, 0, 0, 0};
    traceLine(false, packet, 5); // unset
    setenv("VESSARO_TRACE", "", 1);
    traceLine(false, packet, 5); // empty
    EXPECT_FALSE(fs::exists(path));
    // Looks at the whole directory, which would also show a file made under another name.
    EXPECT_TRUE(fs::is_empty(dir));

    traceOn();
    traceLine(false, packet, 0); // nothing crossed
    traceLine(false, packet, 5);
    unsetenv("VESSARO_TRACE"); // switching it off stops the lines at once
    traceLine(false, packet, 5);
    vx::link::flushTrace();
    // One line is left of the last three calls: the one with five bytes made while the variable
    // was set. The call with a count of 0 and the one after unsetenv add nothing.
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(TraceFile, OnlyARegularFileIsTracedAnythingElseIsSaidOnceAndALaterOneWorks) {
    const BYTE packet[] = {9, 0, 0, 0, 0};
    // A FIFO without a reader would block the link in open(2) for good.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The three links show that the kind of file is judged at the end of the link, not at the link
    // itself.
    fs::create_symlink(dir / "fifo", dir / "to-fifo");
    fs::create_symlink("/dev/null", dir / "to-device");
    fs::create_symlink(dir / "nothing", dir / "to-nothing");
    const std::pair<fs::path, const char*> cases[] = {
        {dir / "missing" / "line.trace", "No such file or directory"},
        {dir, "not a regular file"},
        {dir / "fifo", "not a regular file"},
        {dir / "to-fifo", "not a regular file"},
        {dir / "to-device", "not a regular file"},
        {dir / "to-nothing", "a link to nothing"},
    };
    for (const auto& [target, why] : cases) {
        SCOPED_TRACE(target);
        setenv("VESSARO_TRACE", target.c_str(), 1);
        platform::test::LogCapture log;
        traceLine(true, packet, 5);
        // The second call for the same target must stay silent: the log is compared with exactly
        // one message. The next row names another target, and that one is reported afresh.
        traceLine(true, packet, 5);
        EXPECT_EQ(log.take(),
                  std::vector<std::string>{"vessaro: warn: VESSARO_TRACE=" + target.string() +
                                           ": " + why + ": no line trace"});
    }
    // A refused target leaves nothing behind: neither the missing directory nor the file a
    // dangling link points to is created.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(fs::exists(dir / "nothing"));

    // A link to a regular file is fine.
    { std::ofstream(path) << ""; }
    // The file has to exist before the link is used, or this would be the "a link to nothing" case
    // again. The line is then read back through path, which shows that it went through the link.
    fs::create_symlink(path, dir / "to-file");
    setenv("VESSARO_TRACE", (dir / "to-file").c_str(), 1);
    traceLine(true, packet, 5);
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(TraceFile, AFailingWriteLosesTheLineSaysSoOnceAndTheLinkGoesOn) {
    traceOn();
    const BYTE packet[] = {3, 0, 0, 0, 0};
    traceLine(false, packet, 5); // opened
    // Puts a whole line into the file before the limit is set, so the file is open and already
    // longer than the one byte allowed below.
    vx::link::flushTrace();
    // The file may grow no more: each write fails with EFBIG.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // A write beyond the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write return EFBIG instead.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the process may raise the soft limit
    // again afterwards.
    small.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &small);
    platform::test::LogCapture log;
    for (int i = 0; i < 2; ++i) {
        traceLine(false, packet, 5);
        // A read's line is held, so without this call no write would be tried while the limit is
        // in force.
        vx::link::flushTrace();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Put back only after the limit is lifted, so that no write can meet the signal's default
    // action.
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(log.take(), std::vector<std::string>{"vessaro: warn: VESSARO_TRACE=" + path.string() +
                                                   ": cannot write: File too large: lines are "
                                                   "lost"});
    traceLine(false, packet, 5); // and again once it can
    vx::link::flushTrace();
    // The line from before the limit and the one from after it. The two between are gone and are
    // not written later.
    EXPECT_EQ(lines().size(), 2u);
}

// Through the link itself: every transfer of a save and a recall is traced in
// order, with the state it happened in, while the PC sends what it always does.
class TracedLink : public vxtest::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // A fatal failure in the base's SetUp only returns from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) {
            return;
        }
        tracePath = home / "line.trace";
        // Set after the base's SetUp, as home is used for the path, and before openWaiting, so
        // that the trace is on from the opening of the port.
        setenv("VESSARO_TRACE", tracePath.c_str(), 1);
        openWaiting();
    }
    void TearDown() override {
        unsetenv("VESSARO_TRACE");
        LinkFixture::TearDown();
    }
    fs::path tracePath;
};

// One line of the trace taken apart, so that the expected and the traced transfers can be compared
// field by field.
struct Transfer {
    bool toPlotter;
    int linkState;
    vxtest::Bytes bytes;
};

TEST_F(TracedLink, EveryTransferIsTracedInOrderAndTheRepliesStayTheSame) {
    using vxtest::Bytes;
    const Bytes data = vxtest::jobContent("004-TRACE", {1, 2, 3});
    // The packets carry the size in one byte, so the cast keeps the true length only while data is
    // shorter than 256 bytes.
    const BYTE size = static_cast<BYTE>(data.size());
    const Bytes save = vxtest::packet(1, 4, size, vxtest::sum8(data));
    const Bytes recall = vxtest::packet(2, 4, 0, 0);
    const Bytes goAhead = {0, 0, 0, 0, 0};
    const Bytes saveReply = {1, 4, 0, 0, 0};
    const Bytes stored = {9, 0, 0, 0, 0};
    const Bytes recallReply = {2, 4, 0, size, vxtest::sum8(data)};

    struct Turn {
        Bytes fed;
        Bytes expectWritten; // by the step that follows
    };
    // A reply does not always leave in the step that read its cause. The save command is answered
    // at once, but the stored message and the recall reply each take a further step with nothing
    // fed.
    const Turn turns[] = {
        {save, saveReply}, {data, {}},        {{}, stored},
        {recall, {}},      {{}, recallReply}, {goAhead, data},
    };
    for (std::size_t i = 0; i < std::size(turns); ++i) {
        if (!turns[i].fed.empty()) {
            feed(turns[i].fed);
        }
        step();
        EXPECT_EQ(written(), turns[i].expectWritten) << "step " << i;
    }

    // Each number is the state in which the bytes moved: the save command is read in 5 and its
    // reply written in 14, although both happen in one step.
    const std::vector<Transfer> expected = {
        {false, 5, save},   {true, 14, saveReply},   {false, 13, data},    {true, 9, stored},
        {false, 5, recall}, {true, 11, recallReply}, {false, 10, goAhead}, {true, 12, data},
    };
    std::vector<Transfer> traced;
    std::ifstream in(tracePath);
    // The groups are direction, state, count and hex bytes. The colon must follow the count
    // directly, so a line of a failed read, such as "2 error:", does not match and fails the test.
    const std::regex line(R"(^\S+ (PC->plotter|plotter->PC) LinkState=(\d+) (\d+):(.*)$)");
    const std::regex grid(R"(^\S+ steps every 100 ms from \d+ ns$)");
    int grids = 0;
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, grid)) {
            ++grids;
            continue;
        }
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        Transfer t{m[1] == "PC->plotter", std::stoi(m[2]), {}};
        std::istringstream hex(m[4]);
        for (std::string byte; hex >> byte;) {
            t.bytes.push_back(static_cast<BYTE>(std::stoi(byte, nullptr, 16)));
        }
        // The count in the line must agree with the bytes that were really dumped.
        EXPECT_EQ(std::stoul(m[3]), t.bytes.size()) << text;
        traced.push_back(std::move(t));
    }
    // The grid starts once, at the first step after the port opened.
    EXPECT_EQ(grids, 1);
    ASSERT_EQ(traced.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(traced[i].toPlotter, expected[i].toPlotter) << "line " << i;
        EXPECT_EQ(traced[i].linkState, expected[i].linkState) << "line " << i;
        EXPECT_EQ(traced[i].bytes, expected[i].bytes) << "line " << i;
    }
}

} // namespace
