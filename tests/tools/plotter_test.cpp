// The plotter simulator against a scripted PC on the other end of its
// pseudo-terminal: the bytes it puts on the wire, how it checks the replies,
// and its exit status.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/home.h"
#include "support/paths.h"
#include "support/plotter_process.h"
#include "win/comm.h"

namespace {

using vxtest::Bytes;
using vxtest::PlotterProcess;
using vxtest::TtyEnd;
namespace fs = std::filesystem;

// One move of the scripted PC. Hear compares what arrives with bytes, HearAny uses only their
// count, and Say sends them.
struct Step {
    enum Kind { Hear, HearAny, Say } kind;
    Bytes bytes;
};
Step hear(Bytes b) {
    return {Step::Hear, std::move(b)};
}
// The n zero bytes are only a length; their values are not compared.
Step hearAny(std::size_t n) {
    return {Step::HearAny, Bytes(n)};
}
Step say(Bytes b) {
    return {Step::Say, std::move(b)};
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Gives each test a scratch folder and a way to play a scripted conversation. The exit statuses
// that the tests expect are 0 for success, 1 for a failed exchange, 2 for a usage mistake, 3 for a
// reply that timed out, 4 for commands left unplayed when the line closed, and 5 for a stop
// signal.
class PlotterSim : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("vxplotter-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string& name, const Bytes& content) {
        const std::string path = (dir / name).string();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a simulator is started on it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        return path;
    }
    Bytes contentOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Runs the simulator on its own pty, plays the PC's steps against it, and
    // gives its exit status.
    int converse(std::vector<std::string> args, const std::vector<Step>& steps) {
        // The common options go in front, because args may hold options of its own followed by the
        // commands.
        args.insert(args.begin(), {"--pty", "--settle", "50", "--timeout", "3000"});
        PlotterProcess plotter(args);
        const std::string path = plotter.ptyPath();
        EXPECT_FALSE(path.empty()) << plotter.output();
        TtyEnd pc(path);
        EXPECT_TRUE(pc.isOpen());
        for (const Step& s : steps) {
            if (s.kind == Step::Say) {
                pc.write(s.bytes);
                continue;
            }
            // The 5 s here outlast the simulator's own 3 s reply timeout, so a stalled exchange
            // shows up in its exit status and output as well.
            const Bytes got = pc.read(s.bytes.size(), 5000);
            if (s.kind == Step::Hear) {
                // A mismatch is recorded but does not end the conversation; the remaining steps
                // still run, so the first failure reported is the one to look at.
                EXPECT_EQ(got, s.bytes) << plotter.output();
            } else {
                EXPECT_EQ(got.size(), s.bytes.size()) << plotter.output();
            }
        }
        // The exit comes first and the line is read once more after it, while the PC's end is
        // still open. This catches bytes that the steps did not ask for, such as job data sent
        // after a refusal.
        const int status = plotter.wait(10000);
        EXPECT_TRUE(pc.read(1, 100).empty()) << "bytes after the exchange";
        // The process object goes away on return, so its output is kept in the fixture for the
        // caller's checks and failure messages.
        output = plotter.output();
        return status;
    }

    fs::path dir;
    std::string output;
};

TEST_F(PlotterSim, ExchangesPutTheProtocolsBytesOnTheWire) {
    const Bytes job = {3, 'A', 'B', 'C', 0, 'D', 'A', 'T', 'A'}; // title ABC, then data
    // The terms add up to 483, and 483 - 256 = 227 is what fits the byte. The job's zero byte is
    // left out as it adds nothing.
    const BYTE jobSum = (3 + 'A' + 'B' + 'C' + 'D' + 'A' + 'T' + 'A') & 0xFF;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // zeros and the 7 would become part of it. The value 10 is the length of "007-BANNER".
    const Bytes title = text("\x0a"
                             "007-BANNER"); // length byte, then title
    // The field says is a piece of text that must occur somewhere in the simulator's output; exit
    // is its expected status.
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        std::vector<Step> pc;
        int exit;
        const char* says;
    };
    const std::string jobFile = file("job.vxo", job);
    // The three recall cases share this file, and the successful one runs first. The check after
    // the loop therefore also fails if the later, refused recall emptied the file.
    const std::string recallFile = (dir / "recalled.vxo").string();
    // Commands and replies are five bytes long. In a save command, {1, 3, 0, 9, jobSum} carries
    // the job number 3, the size 9 and the checksum; a reply that starts with 9 carries the status
    // in its second byte. For the title block the size is 11, and its bytes add up to 644, which
    // leaves 132. The bad title has a correct sum, 10 + 120 + 121 = 251, so that only its length
    // byte, 10 for two characters, can be the reason for the failure.
    const Case cases[] = {
        {"save under its number",
         {"save", "3", jobFile},
         {hear({1, 3, 0, 9, jobSum}), say({1, 3, 0, 0, 0}), hear(job), say({9, 0, 0, 0, 0})},
         0,
         "status 0"},
        {"save under the number the PC picks",
         {"save", "0", jobFile},
         {hear({1, 0, 0, 9, jobSum}), say({1, 5, 0, 0, 0}), hear(job), say({9, 0, 0, 0, 0})},
         0,
         "stored as job 5"},
        {"save refused before the data: no data follows",
         {"save", "130", jobFile},
         {hear({1, 130, 0, 9, jobSum}), say({9, 4, 0, 0, 0})},
         1,
         "ended with status 4"},
        {"save whose checksum the PC rejects",
         {"save", "3", jobFile},
         {hear({1, 3, 0, 9, jobSum}), say({1, 3, 0, 0, 0}), hear(job), say({9, 5, 0, 0, 0})},
         1,
         "ended with status 5"},
        {"save answered with another number",
         {"save", "3", jobFile},
         {hear({1, 3, 0, 9, jobSum}), say({1, 4, 0, 0, 0})},
         1,
         "not a save reply"},
        {"recall",
         {"recall", "7", recallFile},
         {hear({2, 7, 0, 0, 0}), say({2, 7, 0, 9, jobSum}), hearAny(5), say(job)},
         0,
         "status 0"},
        {"recall whose data does not add up",
         {"recall", "7", recallFile},
         {hear({2, 7, 0, 0, 0}), say({2, 7, 0, 9, static_cast<BYTE>(jobSum + 1)}), hearAny(5),
          say(job)},
         1,
         "adds up to"},
        {"recall of a job the PC does not have",
         {"recall", "8", recallFile},
         {hear({2, 8, 0, 0, 0}), say({9, 4, 0, 0, 0})},
         1,
         "ended with status 4"},
        {"search",
         {"search", "4"},
         {hear({4, 4, 0, 0, 0}), say({4, 7, 0, 11, 132}), hearAny(5), say(title)},
         0,
         "found job 7 \"007-BANNER\""},
        {"search whose title does not match its length byte",
         {"search", "4"},
         {hear({4, 4, 0, 0, 0}), say({4, 7, 0, 3, 0x0a + 'x' + 'y'}), hearAny(5),
          say({0x0a, 'x', 'y'})},
         1,
         "length byte"},
        {"search that finds nothing",
         {"search", "121"},
         {hear({4, 121, 0, 0, 0}), say({9, 4, 0, 0, 0})},
         1,
         "ended with status 4"},
        {"command 3", {"noop"}, {hear({3, 0, 0, 0, 0}), say({9, 0, 0, 0, 0})}, 0, "noop: status 0"},
        {"command 3 answered as a bad command",
         {"noop"},
         {hear({3, 0, 0, 0, 0}), say({9, 8, 0, 0, 0})},
         1,
         "ended with status 8"},
        {"raw bytes and an expected answer",
         {"raw", "07", "0102", "0x0304", "--", "expect", "09", "08", "00", "00", "00"},
         {hear({7, 1, 2, 3, 4}), say({9, 8, 0, 0, 0})},
         0,
         "done"},
        {"an answer other than expected",
         {"raw", "07000000", "00", "--", "expect", "0908000000"},
         {hear({7, 0, 0, 0, 0}), say({9, 0, 0, 0, 0})},
         1,
         "expected 09 08 00 00 00"},
        {"several exchanges in a row",
         {"noop", ";", "search", "0"},
         {hear({3, 0, 0, 0, 0}), say({9, 0, 0, 0, 0}), hear({4, 0, 0, 0, 0}),
          say({4, 3, 0, 2, 1 + 'Q'}), hearAny(5), say({1, 'Q'})},
         0,
         "found job 3 \"Q\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output streamed here is that of this case, since converse() has already run when a
        // failure message is built.
        EXPECT_EQ(converse(c.commands, c.pc), c.exit) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
    // The recall that went well left the job's bytes in the file.
    EXPECT_EQ(contentOf(recallFile), job);
}

// The expected status decides what counts as success, in both directions: the awaited refusal
// gives 0, and a job stored against expectation gives 1.
TEST_F(PlotterSim, ExpectedStatusTurnsARefusalIntoSuccess) {
    const std::string jobFile = file("j.vxo", {0});
    struct Case {
        std::vector<std::string> args;
        std::vector<Step> pc;
        int exit;
    };
    // The job is a single zero byte, so each save announces size 1 and sum 0. The last case uses
    // the command form, which can change between exchanges: the search must be refused with 4, and
    // the noop after it must succeed with 0 again.
    const Case cases[] = {
        {{"--expect-status", "4", "save", "130", jobFile},
         {hear({1, 130, 0, 1, 0}), say({9, 4, 0, 0, 0})},
         0},
        {{"--expect-status", "5", "save", "2", jobFile},
         {hear({1, 2, 0, 1, 0}), say({1, 2, 0, 0, 0}), hear({0}), say({9, 5, 0, 0, 0})},
         0},
        // Expecting a refusal, a stored job is a failure.
        {{"--expect-status", "5", "save", "2", jobFile},
         {hear({1, 2, 0, 1, 0}), say({1, 2, 0, 0, 0}), hear({0}), say({9, 0, 0, 0, 0})},
         1},
        {{"expect-status", "4", ";", "search", "9", ";", "expect-status", "0", ";", "noop"},
         {hear({4, 9, 0, 0, 0}), say({9, 4, 0, 0, 0}), hear({3, 0, 0, 0, 0}), say({9, 0, 0, 0, 0})},
         0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(converse(c.args, c.pc), c.exit) << output;
    }
}

TEST_F(PlotterSim, DeviceSelectBlockIsCheckedByTheSumOfItsMiddle) {
    // Builds a 32-byte block whose bytes 5 to 27 add up to the given sum modulo 256. For 5, byte 5
    // is 200 and byte 27 is 61, and 261 leaves 5. Using two large bytes makes the sum overflow, so
    // a check that forgot to reduce it would fail.
    auto block = [](int sumOfMiddle) {
        Bytes b(32, 0);
        for (int i = 0; i < 5; ++i) {
            b[i] = 0xEE; // the outer bytes take no part
            // Indices 28 to 31 are filled, with 28 written twice. Both ends are non-zero, so a sum
            // that took in too many bytes would come out different.
            b[28 + i % 4] = 0xDD;
        }
        b[5] = 200;
        b[27] = static_cast<BYTE>(sumOfMiddle - 200);
        return b;
    };
    struct Case {
        const char* device;
        int sum;
        int exit;
    };
    // Device numbers are compared modulo 256 too: 261 accepts the sum 5. The sums 0 and 256
    // produce the same block.
    const Case cases[] = {{"5", 5, 0}, {"5", 6, 1}, {"261", 5, 0}, {"0", 0, 0}, {"0", 256, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " with sum " + std::to_string(c.sum));
        // Here the PC speaks first. After a wrong block the steps end, and converse() then
        // verifies that the noop was not sent.
        EXPECT_EQ(converse({"expect-select", c.device, "--", "noop"},
                           c.exit == 0 ? std::vector<Step>{say(block(c.sum)), hear({3, 0, 0, 0, 0}),
                                                           say({9, 0, 0, 0, 0})}
                                       : std::vector<Step>{say(block(c.sum))}),
                  c.exit)
            << output;
    }
}

TEST_F(PlotterSim, ScriptFileGivesTheCommands) {
    const std::string jobFile = file("s.vxo", {2, 'H', 'I'});
    // The script covers a comment line, an empty line and a comment behind a command; none of them
    // may produce bytes or become an argument. The save announces size 3 and sum 2 + 72 + 73 =
    // 147.
    const std::string script = file("script.txt", text("# a short session\n"
                                                       "noop\n"
                                                       "\n"
                                                       "save 9 " +
                                                       jobFile + "   # job nine\n"));
    EXPECT_EQ(
        converse({"--script", script},
                 {hear({3, 0, 0, 0, 0}), say({9, 0, 0, 0, 0}), hear({1, 9, 0, 3, 2 + 'H' + 'I'}),
                  say({1, 9, 0, 0, 0}), hear({2, 'H', 'I'}), say({9, 0, 0, 0, 0})}),
        0)
        << output;
}

TEST_F(PlotterSim, MissingReplyEndsWithTheTimeoutStatus) {
    // Started directly because converse() sets a timeout of 3000 ms, while this test needs a short
    // one.
    PlotterProcess plotter({"--pty", "--settle", "50", "--timeout", "300", "noop"});
    TtyEnd pc(plotter.ptyPath());
    ASSERT_TRUE(pc.isOpen());
    EXPECT_EQ(pc.read(5, 5000), (Bytes{3, 0, 0, 0, 0}));
    // Two of the five bytes arrive, so the simulator must wait for a whole reply and not be
    // content with the first byte.
    pc.write({9, 0}); // half a reply
    EXPECT_EQ(plotter.wait(10000), 3);
    EXPECT_NE(plotter.output().find("timeout after 300 ms"), std::string::npos) << plotter.output();
}

// The PC closes the line after the first command 3: in the middle of an
// exchange that is a failure, during a wait it is how a session ends.
TEST_F(PlotterSim, LineClosedByThePcFailsOnlyAnExchangeUnderWay) {
    // The commands behind the closing point decide the result: exchanges that can no longer be
    // played give 4, while further waits and settings do not count.
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        bool answer; // the PC replies to the command 3 before it closes
        int exit;
        const char* says;
    };
    // In the last case the noop and the search are the two commands not played. In the one before
    // it, only an expect-status and a wait remain, so the session still ends with 0.
    const Case cases[] = {
        {"before the reply",
         {"noop"},
         false,
         1,
         "FAILED: line lost while waiting for status reply"},
        {"during the last wait", {"noop", ";", "wait", "60000"}, true, 0, "closed the line; done"},
        {"during a wait, only waits after it",
         {"noop", ";", "wait", "60000", ";", "expect-status", "4", ";", "wait", "10"},
         true,
         0,
         "closed the line; done"},
        {"during a wait with exchanges to come",
         {"noop", ";", "wait", "60000", ";", "noop", ";", "search", "1"},
         true,
         4,
         "commands not played: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--pty", "--settle", "50"};
        args.insert(args.end(), c.commands.begin(), c.commands.end());
        PlotterProcess plotter(args);
        {
            // This end lives only inside the inner block; leaving the block closes the line while
            // the simulator is still running.
            TtyEnd pc(plotter.ptyPath());
            ASSERT_TRUE(pc.isOpen());
            EXPECT_EQ(pc.read(5, 5000), (Bytes{3, 0, 0, 0, 0}));
            if (c.answer) {
                pc.write({9, 0, 0, 0, 0});
                // The close must not overtake the reply. Without this wait the simulator could
                // find the line gone during its exchange, and the case would turn into the first
                // one.
                ASSERT_TRUE(plotter.waitForOutput("noop: status 0", 5000)) << plotter.output();
            }
        }
        EXPECT_EQ(plotter.wait(10000), c.exit) << plotter.output();
        EXPECT_NE(plotter.output().find(c.says), std::string::npos) << plotter.output();
        // Only the case that breaks off an exchange may report a failure; status 4 is not reported
        // with that word.
        if (c.exit != 1) {
            EXPECT_EQ(plotter.output().find("FAILED"), std::string::npos) << plotter.output();
        }
    }
}

TEST_F(PlotterSim, SpeaksOnlyOnceThePcHasOpenedTheLine) {
    const std::string link = (dir / "com1").string();
    PlotterProcess plotter({"--pty", "--link", link, "--settle", "50", "noop"});
    const std::string path = plotter.ptyPath();
    ASSERT_FALSE(path.empty());
    // The link has to lead to the same terminal that the simulator announced, as the PC below
    // opens the link and not the path.
    EXPECT_EQ(fs::read_symlink(link), path);
    // Ten times the settle time, so silence at this point cannot be the settle delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(plotter.output().find("->"), std::string::npos) << "sent before the PC was there";
    EXPECT_EQ(plotter.wait(0), -1) << "gave up waiting";
    TtyEnd pc(link); // the PC opens the port through the link
    EXPECT_EQ(pc.read(5, 5000), (Bytes{3, 0, 0, 0, 0}));
    pc.write({9, 0, 0, 0, 0});
    EXPECT_EQ(plotter.wait(10000), 0) << plotter.output();
    // The link must be gone once the simulator has ended; is_symlink() looks at the link itself,
    // so one left dangling would be noticed too.
    EXPECT_FALSE(fs::is_symlink(link)) << "the link outlived the simulator";
}

// Started with standard output and error closed, its pseudo-terminal would
// take descriptor 1, and every line it prints would cross to the PC.
TEST_F(PlotterSim, StartedWithoutStandardOutputItsLineCarriesOnlyThePlottersBytes) {
    const std::string link = (dir / "com1").string();
    // Forked by hand because PlotterProcess collects the output, while this child must start with
    // descriptors 1 and 2 closed.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(1);
        ::close(2);
        ::execl(vxtest::plotterExe().c_str(), "vxplotter", "--pty", "--link", link.c_str(),
                "--settle", "50", "noop", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // With no output to read, the link is the only sign that the terminal exists. The loop allows
    // 250 x 20 ms, that is 5 s.
    for (int i = 0; i < 250 && !fs::is_symlink(link); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::is_symlink(link));
    TtyEnd pc(link);
    // Text printed onto the line ahead of the command would be read here in its place and break
    // the comparison.
    EXPECT_EQ(pc.read(5, 5000), (Bytes{3, 0, 0, 0, 0}));
    pc.write({9, 0, 0, 0, 0});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(PlotterSim, PacedBytesLeaveAtTheLineRate) {
    // 480 bytes at 4800 baud, 10 bits each: a second on the wire.
    const std::string jobFile = file("p.vxo", Bytes(480, 'p'));
    PlotterProcess plotter({"--pty", "--settle", "50", "--pace", "4800", "save", "1", jobFile});
    TtyEnd pc(plotter.ptyPath());
    ASSERT_TRUE(pc.isOpen());
    // The command's five bytes are taken out first, so that the measurement below covers job data
    // only.
    ASSERT_EQ(pc.read(5, 5000).size(), 5u);
    pc.write({1, 1, 0, 0, 0});
    ASSERT_EQ(pc.read(1, 5000).size(), 1u);
    // The clock starts with the first data byte, which leaves out the time the simulator needs to
    // handle the reply. The other 479 bytes need 479 x 10 / 4800, about 0.998 s.
    const auto first = std::chrono::steady_clock::now();
    ASSERT_EQ(pc.read(479, 10000).size(), 479u);
    const auto spread = std::chrono::steady_clock::now() - first;
    // Only a lower limit is checked, with about a tenth allowed for the first byte being noticed
    // late. A busy machine can stretch the time but not fail the test this way.
    EXPECT_GE(spread, std::chrono::milliseconds(900)) << "not paced";
    pc.write({9, 0, 0, 0, 0});
    EXPECT_EQ(plotter.wait(10000), 0) << plotter.output();
}

TEST_F(PlotterSim, AStopSignalEndsItAtOnceWithFiveAndTakesItsLineAway) {
    struct Case {
        const char* name;
        int sig;
        std::vector<std::string> commands;
        bool answer;      // the PC answers the command 3, and a wait follows
        bool pcOpensLine; // else the signal comes while it waits for the PC
    };
    // The cases cover three states in which a signal can arrive: a scripted wait, a pending reply,
    // and the wait for the PC to open the line.
    const Case cases[] = {
        {"SIGINT in a wait", SIGINT, {"noop", ";", "wait", "60000", ";", "noop"}, true, true},
        {"SIGTERM in a wait", SIGTERM, {"noop", ";", "wait", "60000"}, true, true},
        {"SIGTERM while a reply is awaited", SIGTERM, {"noop"}, false, true},
        {"SIGINT before the PC opened the line", SIGINT, {"noop"}, false, false},
    };
    const std::string link = (dir / "com1").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each time limit is a minute, so none of them can end the simulator within the 5 s that
        // the test allows after the signal.
        std::vector<std::string> args = {"--pty", "--link",    link,    "--settle",
                                         "50",    "--timeout", "60000", "--open-timeout",
                                         "60000"};
        args.insert(args.end(), c.commands.begin(), c.commands.end());
        PlotterProcess plotter(args);
        ASSERT_FALSE(plotter.ptyPath().empty());
        // Stays empty when the PC never opens the line. Otherwise it stays open until the end of
        // the round, so the exit comes from the signal and not from a closed line.
        std::optional<TtyEnd> pc;
        if (c.pcOpensLine) {
            pc.emplace(link);
            ASSERT_TRUE(pc->isOpen());
            EXPECT_EQ(pc->read(5, 5000), (Bytes{3, 0, 0, 0, 0}));
            if (c.answer) {
                pc->write({9, 0, 0, 0, 0});
                // Makes sure the exchange is over, so the signal falls into the wait that follows
                // it.
                ASSERT_TRUE(plotter.waitForOutput("noop: status 0", 5000)) << plotter.output();
            }
        }
        plotter.signal(c.sig);
        // Far less than any wait of the script: it did not play on.
        EXPECT_EQ(plotter.wait(5000), 5) << plotter.output();
        const std::string stop =
            std::string("stopped by ") + (c.sig == SIGINT ? "SIGINT" : "SIGTERM");
        EXPECT_NE(plotter.output().find(stop + "; the line is closed"), std::string::npos)
            << plotter.output();
        EXPECT_EQ(plotter.output().find("FAILED"), std::string::npos) << plotter.output();
        // The next round uses the same link path, so a leftover would also disturb the following
        // case.
        EXPECT_FALSE(fs::is_symlink(link)) << "the link outlived the simulator";
    }
}

TEST_F(PlotterSim, VersionAndHelpNeedNoLine) {
    const std::pair<const char*, const char*> cases[] = {{"--version", "vxplotter "},
                                                         {"--help", "usage: vxplotter"}};
    for (const auto& [option, says] : cases) {
        PlotterProcess plotter({option});
        // Neither option is given a line, yet the status must be 0; the same lack of a line is a
        // usage mistake for a command.
        EXPECT_EQ(plotter.wait(5000), 0) << plotter.output();
        // rfind() with position 0 can match only at the start, so the text must be the very first
        // thing printed.
        EXPECT_EQ(plotter.output().rfind(says, 0), 0u) << plotter.output();
    }
}

// The manual page has every option and every command that the usage text
// names, each under a heading of its own.
TEST_F(PlotterSim, TheManualPageListsEveryOptionAndCommand) {
    PlotterProcess plotter({"--help"});
    ASSERT_EQ(plotter.wait(5000), 0);
    const std::string usage = plotter.output();
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/doc/vxplotter.1");
    std::string page;
    for (std::string line; std::getline(in, line);) {
        // The manual's source writes a hyphen as "\-". Turning it into a plain one lets the option
        // names from the usage text match; the added newline lets the patterns below anchor at
        // line starts.
        page += std::regex_replace(line, std::regex(R"(\\-)"), "-") + "\n";
    }
    // A manual page that cannot be opened gives an empty text and stops the test here, before
    // every name would be listed as missing.
    ASSERT_FALSE(page.empty());
    std::vector<std::string> missing;
    // The pattern needs characters behind the dashes, so the bare "--" separator is not taken for
    // an option, and it ends on a letter or digit.
    const std::regex option("--[a-z0-9-]+[a-z0-9]");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
         it != std::sregex_iterator(); ++it) {
        // A heading is a line that starts with .B or .BR, or with .BI and a space after the name.
        // A mention inside running text does not count.
        if (!std::regex_search(
                page, std::regex("\n\\.BR? " + it->str() + "\\b|\n\\.BI " + it->str() + " "))) {
            missing.push_back(it->str());
        }
    }
    // The commands: the lines of the usage text indented by two, first word.
    const std::regex command(R"(\n  ([a-z][a-z-]*) )");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), command);
         it != std::sregex_iterator(); ++it) {
        // The first group holds the word without the indentation and the space around it.
        const std::string name = (*it)[1].str();
        if (!std::regex_search(page, std::regex("\n\\.B[IR]? " + name + "\\b"))) {
            missing.push_back(name);
        }
    }
    // Comparing with an empty list makes a failure print all missing names at once.
    EXPECT_EQ(missing, std::vector<std::string>{}) << usage;
}

TEST_F(PlotterSim, UsageMistakesExitWithStatusTwo) {
    // The last entry gives a link together with a device. Each mistake must yield 2, which keeps
    // it apart from the 1 of a failed exchange.
    const std::vector<std::vector<std::string>> mistakes = {
        {"noop"},                           // no line
        {"--pty", "--device", "/dev/null"}, // two lines
        {"--pty", "frobnicate"},            // no such command
        {"--pty", "save", "1"},             // a missing file argument
        {"--pty", "--timeout", "soon"},     // not a number
        {"--device", "/nonexistent/tty"},   // a device that does not open
        {"--device", "/dev/null", "--link", "x"},
    };
    for (const auto& args : mistakes) {
        PlotterProcess plotter(args);
        EXPECT_EQ(plotter.wait(5000), 2) << args.back() << "\n" << plotter.output();
    }
}

} // namespace

namespace {

// The simulator and the serial driver on the two ends of one pseudo-terminal,
// the port found through the home's dosdevices link that the simulator makes.
TEST(PlotterAndDriver, CommandCrossesThroughThePortLink) {
    vxtest::TempHome home;
    // The link lies inside the temporary home, so opening COM1 reaches this simulator and no real
    // port.
    const std::string link = home.path() + "/dosdevices/com1";
    PlotterProcess plotter({"--pty", "--link", link, "--settle", "50", "noop"});
    ASSERT_FALSE(plotter.ptyPath().empty());
    const int cid = OpenComm("COM1:", 5128, 5128);
    ASSERT_GE(cid, 0);
    COMSTAT stat;
    // The comma expression refreshes stat before cbInQue is looked at. The loop waits up to 500 x
    // 10 ms for all five bytes, so that the single ReadComm() below can fetch the whole command.
    for (int i = 0; i < 500 && (GetCommError(cid, &stat), stat.cbInQue < 5); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Bytes command(5);
    ASSERT_EQ(ReadComm(cid, command.data(), 5), 5);
    EXPECT_EQ(command, (Bytes{3, 0, 0, 0, 0}));
    const Bytes reply{9, 0, 0, 0, 0};
    ASSERT_EQ(WriteComm(cid, reply.data(), 5), 5);
    // The simulator must have finished before the port is closed, or it could see the line vanish
    // in the middle of its exchange.
    EXPECT_EQ(plotter.wait(10000), 0) << plotter.output();
    EXPECT_EQ(CloseComm(cid), 0);
}

} // namespace
