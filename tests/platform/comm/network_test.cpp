// Ports on the network: rfc2217:// and tcp:// entries of the home's
// dosdevices, against the Debian ser2net with a pseudo-terminal behind it,
// and against the plotter simulator's RFC 2217 server.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <netinet/in.h>
#include <numeric>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/port_opening.h"
#include "support/com_port_server.h"
#include "support/comm_port.h"
#include "support/home.h"
#include "support/plotter_process.h"
#include "support/pty.h"
#include "support/ser2net.h"
#include "testing/core.h"
#include "win/comm.h"

namespace {

using vxtest::allByteValues;
using vxtest::Bytes;
using vxtest::PlotterProcess;
using vxtest::PtyPair;
using vxtest::Ser2net;
namespace fs = std::filesystem;
// Takes the same comm calls across real sockets and compares what the two ends saw. A test writes
// a URL into the temporary home, opens COM2 on it and then plays the PC, while a pseudo-terminal,
// a plain socket or the plotter simulator is the other side. The driver does its work while it is
// being called, so waiting means polling through stat() and not sleeping. Servers must be running
// before the port opens, because the URL holds the port number they ended up with. Later tests
// judge timing from the simulator's stamps or from a clock of their own.
constexpr UINT QUEUE = 5128;

// Every byte value, runs of the Telnet escape among them.
Bytes awkwardBytes() {
    // 0xFF introduces a Telnet command and is sent doubled as data. FF FA and FF F0 would read as
    // the start and end of a subnegotiation if one were left single, and CR before NUL or LF is a
    // pair that Telnet treats specially. The whole is 256 + 12 + 256 = 524 bytes.
    Bytes bytes = allByteValues();
    const Bytes tail{0xFF, 0xFF, 0xFF, 0xFF, 0xFA, 0xFF, 0xF0, 0x0D, 0x00, 0x0D, 0x0A, 0xFF};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const Bytes values = allByteValues();
    bytes.insert(bytes.end(), values.rbegin(), values.rend());
    return bytes;
}

class NetworkPort : public vxtest::CommPortTest {
  protected:
    // The entry is read when the port is opened, so this has to come before open(), and a new URL
    // takes effect with the next opening.
    void portAt(const std::string& url, int n = 2) {
        vxtest::TempHome::writeFile(home.path() + "/dosdevices/com" + std::to_string(n),
                                    url + "\n");
    }
    void open() { openPort("COM2:", QUEUE); }
    // Calls the driver until the condition holds; false after timeout_ms.
    template <typename Done> bool pollUntil(Done done, int timeout_ms = 5000) {
        return CommPortTest::pollUntil(done, timeout_ms, 5);
    }
    // Waits until count bytes are queued, so count must not exceed QUEUE. After a timeout it
    // records the failure but still returns what came, so that the caller's comparison shows the
    // bytes.
    Bytes readExactly(std::size_t count) {
        if (!pollUntil([&] { return stat().cbInQue >= count; })) {
            ADD_FAILURE() << "only " << stat().cbInQue << " of " << count << " bytes came";
        }
        return readUpTo(count);
    }
    // Returns once the output queue is empty. A test whose output is held or slow must call
    // WriteComm itself, or this would time out.
    void write(const Bytes& bytes) {
        ASSERT_EQ(WriteComm(cid, bytes.data(), static_cast<int>(bytes.size())),
                  static_cast<int>(bytes.size()));
        ASSERT_TRUE(pollUntil([&] { return stat().cbOutQue == 0; }));
    }
    // What reaches the far end of a pty, the driver called meanwhile.
    Bytes farEnd(PtyPair& pty, std::size_t count) { return CommPortTest::farEnd(pty, count, 1000); }

    vxtest::TempHome home;
};

class Ser2netPort : public NetworkPort {
  protected:
    void SetUp() override {
        if (!Ser2net::available()) {
            // A skip in SetUp also keeps the test body from running.
            GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net)";
        }
    }
};

TEST_F(Ser2netPort, SettingsReachTheDeviceBehindTheServer) {
    PtyPair pty;
    // True makes the server speak RFC 2217; false, further down, gives a plain TCP stream.
    Ser2net server(pty.slavePath(), true);
    ASSERT_TRUE(server.running()) << server.log();
    portAt(server.url());
    open();
    struct Case {
        const char* mode;
        speed_t speed;
        bool twoStopBits;
    };
    const Case cases[] = {
        {"COM2:19200,n,8,2", B19200, true},
        {"COM2:2400,n,8,1", B2400, false},
        {"COM2:4800,n,7,2", B4800, true},
        // The pty behind the server carries no parity, but the speed still goes.
        {"COM2:9600,e,8,1", B9600, false},
    };
    // Each mode has another speed than the one before it, so a value left over from the last pass
    // cannot satisfy the check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        DCB dcb;
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        ASSERT_EQ(BuildCommDCB(c.mode, &dcb), 0);
        ASSERT_EQ(SetCommState(&dcb), 0);
        termios t{};
        EXPECT_TRUE(pollUntil([&] {
            // The settings travel through the server and arrive some time after SetCommState
            // returns. The status call keeps the driver working while the far end is looked at
            // again.
            stat();
            ::tcgetattr(pty.masterFd(), &t);
            return cfgetospeed(&t) == c.speed && ((t.c_cflag & CSTOPB) != 0) == c.twoStopBits;
        })) << "speed code "
            << cfgetospeed(&t);
    }
}

// A server whose port another client holds (another PC, a terminal, or the
// session of a PC that lost power, which the server still keeps) takes the
// connection, says so and closes it. The log carries its words, whether the
// opening failed on them or the loss came right after it.
TEST_F(Ser2netPort, AServerWhosePortIsHeldSaysWhyAndTheLogCarriesIt) {
    PtyPair pty;
    Ser2net server(pty.slavePath(), true, true);
    ASSERT_TRUE(server.running()) << server.log();
    const int holder = vxtest::servedClientOf(server.port());
    ASSERT_GE(holder, 0) << "the holder was not served";
    portAt(server.url());
    platform::test::LogCapture log;
    std::vector<std::string> lines;
    const auto said = [&] {
        for (std::string& line : log.take()) {
            lines.push_back(std::move(line));
        }
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("the server closed the connection, saying \"Port already in "
                             "use\"") != std::string::npos;
        });
    };
    cid = OpenComm("COM2:", QUEUE, QUEUE);
    if (cid >= 0) {
        pollUntil([&] {
            stat();
            return said();
        });
    }
    EXPECT_TRUE(said()) << testing::PrintToString(lines);
    ::close(holder);
}

TEST_F(Ser2netPort, EveryByteValueCrossesBothWays) {
    PtyPair pty;
    Ser2net server(pty.slavePath(), true);
    ASSERT_TRUE(server.running()) << server.log();
    portAt(server.url());
    open();
    const Bytes bytes = awkwardBytes();
    write(bytes);
    EXPECT_EQ(farEnd(pty, bytes.size()), bytes);
    pty.write(bytes);
    EXPECT_EQ(readExactly(bytes.size()), bytes);
    // An escape byte that was not reduced from its doubled form would be left over here.
    EXPECT_EQ(stat().cbInQue, 0u) << "more came than was sent";
}

TEST_F(Ser2netPort, RawTcpStreamCarriesBytesAsTheyAre) {
    PtyPair pty;
    Ser2net server(pty.slavePath(), false);
    ASSERT_TRUE(server.running()) << server.log();
    portAt(server.url());
    open();
    // A raw stream has nowhere to send these requests, yet they must succeed so that callers need
    // not know the kind of port.
    for (const int f : {SETRTS, SETDTR, CLRRTS}) {
        EXPECT_EQ(EscapeCommFunction(cid, f), 0);
    }
    DCB dcb;
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    // With both lines watched, the write below gets out just because the lines read as raised.
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    ASSERT_EQ(SetCommState(&dcb), 0);
    EXPECT_EQ(stat().status, 0) << "a raw stream has no modem lines: they read as raised";
    const Bytes bytes = awkwardBytes();
    write(bytes);
    EXPECT_EQ(farEnd(pty, bytes.size()), bytes);
    pty.write(bytes);
    EXPECT_EQ(readExactly(bytes.size()), bytes);
}

// The simulator plays the plotter on a pty that ser2net serves; the test is
// the PC and answers through the driver.
TEST_F(Ser2netPort, PlotterExchangesCrossIntact) {
    // Five bytes and four rounds of 256 make 1029, which is 0x0405: hi is 4 and lo is 5. Each
    // round adds a multiple of 128 to the sum, and four of them cancel in eight bits, so jobSum is
    // 3 + 65 + 66 + 67 = 201.
    Bytes job{3, 'A', 'B', 'C', 0};
    for (int round = 0; round < 4; ++round) {
        const Bytes values = allByteValues();
        job.insert(job.end(), values.begin(), values.end());
    }
    const BYTE jobSum = static_cast<BYTE>(std::accumulate(job.begin(), job.end(), 0u));
    const fs::path dir = home.path();
    const std::string saveFile = (dir / "save.vxo").string();
    const std::string recallFile = (dir / "recall.vxo").string();
    std::ofstream(saveFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(job.data()), static_cast<std::streamsize>(job.size()));

    // One run of the simulator does three exchanges in a row, with ";" between them, and the
    // packets below must follow that order.
    PlotterProcess plotter({"--pty", "--settle", "100", "save", "3", saveFile, ";", "recall", "7",
                            recallFile, ";", "search", "0"});
    // The simulator creates the terminal, so its path has to be known before the server can be
    // started on it.
    const std::string slave = plotter.ptyPath();
    ASSERT_FALSE(slave.empty());
    Ser2net server(slave, true);
    ASSERT_TRUE(server.running()) << server.log();
    portAt(server.url());
    open();
    DCB dcb;
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    ASSERT_EQ(BuildCommDCB("COM2:9600,n,8,1", &dcb), 0);
    ASSERT_EQ(SetCommState(&dcb), 0);
    const BYTE hi = static_cast<BYTE>(job.size() >> 8);
    const BYTE lo = static_cast<BYTE>(job.size() & 0xFF);

    // Save.
    EXPECT_EQ(readExactly(5), (Bytes{1, 3, hi, lo, jobSum})) << plotter.output();
    // The reply repeats the command and job number with the rest zero. The plotter then sends the
    // job, and the packet starting with 9 confirms it.
    write({1, 3, 0, 0, 0});
    EXPECT_EQ(readExactly(job.size()), job);
    write({9, 0, 0, 0, 0});
    // Recall.
    EXPECT_EQ(readExactly(5), (Bytes{2, 7, 0, 0, 0})) << plotter.output();
    // A recall turns the roles round: the request carries no size, and the PC answers with size
    // and sum. The plotter's five-byte answer is checked for length alone before the job goes out.
    write({2, 7, hi, lo, jobSum});
    EXPECT_EQ(readExactly(5).size(), 5u);
    write(job);
    // Search.
    EXPECT_EQ(readExactly(5), (Bytes{4, 0, 0, 0, 0})) << plotter.output();
    // The title holds 0xFF, once alone and once doubled, to test the escaping again. Its sum is
    // 889, sent as 121 in one byte, and the reply names job 9, which the simulator must print at
    // the end.
    const Bytes title{4, 0xFF, 'x', 0xFF, 0xFF};
    write({4, 9, 0, 5, static_cast<BYTE>(std::accumulate(title.begin(), title.end(), 0u))});
    EXPECT_EQ(readExactly(5).size(), 5u);
    write(title);

    // The recalled file is read after the simulator has exited, when it is complete.
    EXPECT_EQ(plotter.wait(15000), 0) << plotter.output();
    std::ifstream in(recallFile, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), job);
    EXPECT_NE(plotter.output().find("found job 9"), std::string::npos) << plotter.output();
}

TEST_F(Ser2netPort, LostServerFailsThePortLikeAnUnpluggedDevice) {
    PtyPair pty;
    // Held by pointer so that the server can be stopped in the middle of the test.
    auto server = std::make_unique<Ser2net>(pty.slavePath(), true);
    ASSERT_TRUE(server->running()) << server->log();
    portAt(server->url());
    open();
    DCB dcb;
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    dcb.fOutxCtsFlow = 1; // the pty behind reports CTS low: output waits
    ASSERT_EQ(SetCommState(&dcb), 0);
    const Bytes held(40, 0x55);
    // The fixture's write() would wait for a queue that cannot empty while CTS is low.
    ASSERT_EQ(WriteComm(cid, held.data(), 40), 40);
    server.reset();
    UINT errors = 0;
    // The loss shows up when the driver next looks at the connection, which may take several
    // calls, so the errors are gathered over all of them.
    EXPECT_TRUE(pollUntil([&] {
        errors |= static_cast<UINT>(GetCommError(cid, nullptr));
        return (errors & CE_IOE) != 0;
    }));
    EXPECT_EQ(stat().cbOutQue, 0u) << "the held output is dropped";
    EXPECT_EQ(lastErrors & CE_IOE, CE_IOE);
    EXPECT_EQ(CloseComm(cid), 0);
    cid = -1;
}

TEST_F(NetworkPort, PortsThatCannotBeReachedDoNotOpen) {
    // Takes the connection and never says a word of Telnet.
    int port = 0;
    // Nothing accepts on this socket, but the kernel completes the connection from the backlog.
    // The RFC 2217 opening therefore gets as far as waiting for an answer and has to give up by
    // itself.
    const int mute = vxtest::loopbackListener(&port);
    ASSERT_GE(mute, 0);
    const std::string mutePort = std::to_string(port);
    const std::string closed = std::to_string(vxtest::freeLoopbackPort());
    struct Case {
        std::string url;
        int error;
    };
    // The first three URLs are well formed but lead nowhere, which is a hardware error. The other
    // six cannot be parsed: no port, no host, port 0, a port above 65535, a letter in the number
    // and an unclosed bracket. They are refused as bad names.
    const Case cases[] = {
        {"tcp://127.0.0.1:" + closed, IE_HARDWARE},
        {"rfc2217://127.0.0.1:" + closed, IE_HARDWARE},
        {"rfc2217://127.0.0.1:" + mutePort, IE_HARDWARE},
        {"tcp://127.0.0.1", IE_BADID},
        {"tcp://:4000", IE_BADID},
        {"tcp://127.0.0.1:0", IE_BADID},
        {"tcp://127.0.0.1:65536", IE_BADID},
        {"tcp://127.0.0.1:12x", IE_BADID},
        {"rfc2217://[::1:4000", IE_BADID},
    };
    for (const Case& c : cases) {
        portAt(c.url);
        EXPECT_EQ(OpenComm("COM2:", QUEUE, QUEUE), c.error) << c.url;
    }
    ::close(mute);
}

// A device server whose port is set up there and not from here: it refuses
// the line settings, or takes them and sets its port otherwise. The plotter's
// bytes cannot arrive whole; the log says so once, with what the server did.
TEST_F(NetworkPort, AServerThatDoesNotSetItsPortAsAskedIsToldOnce) {
    struct Case {
        const char* what;
        vxtest::ComPortServer::Port server;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"refuses the option",
         vxtest::ComPortServer::Port::Refuses,
         {"vessaro: warn: COM2: the server does not take line settings (it refused RFC 2217's "
          "Com Port Control): its port runs as it is set there"}},
        {"sets no parity and 7 data bits",
         vxtest::ComPortServer::Port::SetsItsOwn,
         {"vessaro: warn: COM2: the server set its port to 7 data bits where 8 was asked: what "
          "crosses the line cannot arrive whole",
          "vessaro: warn: COM2: the server set its port to no parity where even was asked: what "
          "crosses the line cannot arrive whole"}},
        {"sets its port as asked", vxtest::ComPortServer::Port::SetsAsAsked, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const vxtest::ComPortServer server(c.server);
        portAt(server.url());
        platform::test::LogCapture log;
        open();
        DCB dcb;
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        ASSERT_EQ(BuildCommDCB("COM2:9600,e,8,1", &dcb), 0);
        ASSERT_EQ(SetCommState(&dcb), 0);
        std::vector<std::string> lines;
        // The driver reads the server's answers when it is called.
        const auto said = [&] {
            stat();
            for (std::string& line : log.take()) {
                if (line.find("the server") != std::string::npos) {
                    lines.push_back(std::move(line));
                }
            }
        };
        pollUntil([&] {
            said();
            return lines.size() >= c.lines.size();
        });
        // The same settings again: nothing more is said.
        ASSERT_EQ(SetCommState(&dcb), 0);
        pollUntil(
            [&] {
                said();
                return false;
            },
            300);
        EXPECT_EQ(lines, c.lines);
        CloseComm(cid);
        cid = -1;
    }
}

TEST_F(NetworkPort, RawTcpPortOverIpv6Loopback) {
    const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (listener < 0) {
        GTEST_SKIP() << "no IPv6";
    }
    // The port stays zero, so the system picks one, and getsockname tells which.
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(listener);
        GTEST_SKIP() << "no IPv6 loopback";
    }
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    portAt("tcp://[::1]:" + std::to_string(ntohs(a.sin6_port)));
    // The connection waits in the listener's backlog, so the port can open before accept is called
    // on this same thread.
    open();
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const Bytes bytes = allByteValues();
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), 256);
    EXPECT_EQ(readExactly(256), bytes);
    ::close(peer);
    EXPECT_TRUE(pollUntil([&] { return (GetCommError(cid, nullptr) & CE_IOE) != 0; }))
        << "the peer closing is a lost device";
    ::close(listener);
}

// The name lookup and the connection run beside the caller: every call
// returns at once, whatever the name server does, and the outcome comes at a
// later call.
TEST_F(NetworkPort, OpeningNeverWaitsForTheNameServer) {
    int port = 0;
    const int listener = vxtest::loopbackListener(&port);
    ASSERT_GE(listener, 0);
    portAt("tcp://plotter-server:" + std::to_string(port));
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        std::chrono::milliseconds answersAfter;
        std::optional<std::string> address;
        bool opens;
        const char* reason; // in the log line when it does not open
    };
    const Case cases[] = {
        {"a slow name server", std::chrono::milliseconds(1200), "127.0.0.1", true, ""},
        {"a name that does not resolve", std::chrono::milliseconds(0), std::nullopt, false,
         "name lookup: Name or service not known"},
        {"a name server that never answers", std::chrono::milliseconds(4000), "127.0.0.1", false,
         "no answer to the name lookup in time"},
    };
    platform::test::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        platform::test::replaceNameLookup([c, answered](const std::string& host) {
            EXPECT_EQ(host, "plotter-server");
            std::this_thread::sleep_for(c.answersAfter);
            answered->store(true);
            return c.address;
        });
        const Clock::time_point start = Clock::now();
        Clock::duration longestCall{};
        int got = platform::OPEN_PENDING;
        while (got == platform::OPEN_PENDING && Clock::now() - start < std::chrono::seconds(6)) {
            const Clock::time_point before = Clock::now();
            got = platform::openCommNow("COM2:", QUEUE, QUEUE, platform::PortOpening::Chosen);
            longestCall = std::max(longestCall, Clock::now() - before);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_LT(longestCall, std::chrono::milliseconds(50)) << "a call waited";
        if (c.opens) {
            EXPECT_GE(got, 0);
            EXPECT_GE(Clock::now() - start, c.answersAfter);
            EXPECT_EQ(CloseComm(got), 0);
        } else {
            EXPECT_LT(got, 0);
            EXPECT_NE(got, platform::OPEN_PENDING);
            const auto lines = log.take();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
            // Given up at the limit, not when the lookup ended.
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3600));
        }
        // The lookup is over before the next case replaces it.
        while (!answered->load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        log.take();
    }
    platform::test::replaceNameLookup(nullptr);
    ::close(listener);
}

class SimulatorServer : public NetworkPort {
  protected:
    // Starts the simulator's RFC 2217 server and points COM2 at it.
    std::unique_ptr<PlotterProcess> start(std::vector<std::string> args) {
        args.insert(args.begin(), {"--rfc2217-listen", "0", "--settle", "100"});
        auto plotter = std::make_unique<PlotterProcess>(args);
        EXPECT_TRUE(plotter->waitForOutput("\n", 5000));
        const std::string first = plotter->output().substr(0, plotter->output().find('\n'));
        const std::string prefix = "rfc2217: ";
        EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
        portAt("rfc2217://" + first.substr(prefix.size()));
        return plotter;
    }
    void flowControl() {
        DCB dcb;
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        dcb.fOutxCtsFlow = 1;
        dcb.fOutxDsrFlow = 1;
        dcb.CtsTimeout = 0xFFFF;
        dcb.DsrTimeout = 0xFFFF;
        ASSERT_EQ(SetCommState(&dcb), 0);
    }
    // Plays the PC's side of the simulator's recall of job 5: the reply, and
    // after the go-ahead the job, until it has left the output queue.
    void answerRecall(PlotterProcess& plotter, const Bytes& job) {
        EXPECT_EQ(readExactly(5), (Bytes{2, 5, 0, 0, 0})) << plotter.output();
        const BYTE sum = static_cast<BYTE>(std::accumulate(job.begin(), job.end(), 0u));
        write({2, 5, static_cast<BYTE>(job.size() >> 8), static_cast<BYTE>(job.size()), sum});
        EXPECT_EQ(readExactly(5).size(), 5u);
        ASSERT_EQ(WriteComm(cid, job.data(), static_cast<int>(job.size())),
                  static_cast<int>(job.size()));
        EXPECT_TRUE(pollUntil([&] { return stat().cbOutQue == 0; }, 30000));
    }
};

TEST_F(SimulatorServer, StatusReplyWaitsWhileCtsIsLowAndGoesWhenItRises) {
    auto plotter = start({"--cts-low-for", "1500", "noop"});
    open();
    flowControl();
    EXPECT_EQ(readExactly(5), (Bytes{3, 0, 0, 0, 0})) << plotter->output();
    EXPECT_EQ(stat().status & CSTF_CTSHOLD, CSTF_CTSHOLD) << "CTS low came across";
    const Bytes reply{9, 0, 0, 0, 0};
    // Sent with WriteComm, because the fixture's write() would wait until the reply had gone, and
    // the point here is to see it held.
    ASSERT_EQ(WriteComm(cid, reply.data(), 5), 5);
    // Five looks 50 ms apart take about a quarter of a second, well inside the 1500 ms for which
    // CTS is low.
    for (int i = 0; i < 5; ++i) {
        const COMSTAT s = stat();
        if ((s.status & CSTF_CTSHOLD) == 0) {
            break; // CTS has risen already on a slow machine
        }
        EXPECT_EQ(s.cbOutQue, 5u) << "the reply went while CTS was low";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(pollUntil([&] { return stat().cbOutQue == 0; }, 10000));
    EXPECT_EQ(stat().status, 0);
    ASSERT_EQ(plotter->wait(10000), 0) << plotter->output();
    const std::string& out = plotter->output();
    const std::size_t raised = out.find("CTS raised");
    const std::size_t arrived = out.find("<- status reply");
    ASSERT_NE(raised, std::string::npos) << out;
    ASSERT_NE(arrived, std::string::npos) << out;
    // The simulator's own log gives the order at the far end: the line rose first and the reply
    // came after it.
    EXPECT_LT(raised, arrived) << out;
}

TEST_F(SimulatorServer, CtsAndDsrFollowTheServer) {
    // Both lines start low, CTS rises after 800 ms and DSR 800 ms later. The last wait keeps the
    // server alive while the final status is read.
    auto plotter = start({"cts", "0", ";",    "dsr", "0", ";",   "wait", "800", ";",    "cts",
                          "1",   ";", "wait", "800", ";", "dsr", "1",    ";",   "wait", "800"});
    open();
    flowControl();
    // Each status lasts about 800 ms and must be seen before the next replaces it, so the order of
    // this list is that of the script.
    for (const BYTE wanted : {BYTE(CSTF_CTSHOLD | CSTF_DSRHOLD), CSTF_DSRHOLD, BYTE(0)}) {
        EXPECT_TRUE(pollUntil([&] { return stat().status == wanted; }, 5000))
            << "waiting for status " << int(wanted) << ", have " << int(stat().status);
    }
    EXPECT_EQ(plotter->wait(10000), 0) << plotter->output();
}

TEST_F(SimulatorServer, SettingsAndModemLinesGoToTheServer) {
    // The wait keeps the server up while the settings and line requests are sent.
    auto plotter = start({"wait", "1000"});
    open();
    DCB dcb;
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    ASSERT_EQ(BuildCommDCB("COM2:19200,e,7,2", &dcb), 0);
    ASSERT_EQ(SetCommState(&dcb), 0);
    for (const int f : {SETRTS, SETDTR, CLRRTS, CLRDTR}) {
        ASSERT_EQ(EscapeCommFunction(cid, f), 0);
    }
    // The server is asked to hold its output on the line the settings
    // watch, never to drive RTS for its input; RTS is sent again after.
    for (const auto& [cts, dsr] : {std::pair{1, 0}, {0, 1}, {1, 1}, {0, 0}}) {
        // CTS asks for hardware flow control with or without DSR, DSR alone asks for DSR flow
        // control, and neither asks for none. RTS was last cleared above, so it is sent as off
        // after each change.
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        dcb.fOutxCtsFlow = cts;
        dcb.fOutxDsrFlow = dsr;
        ASSERT_EQ(SetCommState(&dcb), 0);
    }
    stat();
    ASSERT_EQ(plotter->wait(10000), 0) << plotter->output();
    const std::string& out = plotter->output();
    std::size_t at = 0;
    for (const char* said : {"PC sets no flow control",
                             "PC sets speed 19200",
                             "PC sets data bits 7",
                             "PC sets parity even",
                             "PC sets stop bits 2",
                             "PC sets RTS on",
                             "PC sets DTR on",
                             "PC sets RTS off",
                             "PC sets DTR off",
                             "PC sets hardware flow control",
                             "PC sets no inbound flow control",
                             "PC sets RTS off",
                             "PC sets DSR flow control",
                             "PC sets no inbound flow control",
                             "PC sets RTS off",
                             "PC sets hardware flow control",
                             "PC sets no inbound flow control",
                             "PC sets RTS off",
                             "PC sets no flow control",
                             "PC sets RTS off"}) {
        // Other output may lie between two phrases. The search goes on from the start of the last
        // hit, which is enough because no two neighbours in the list are the same.
        const std::size_t found = out.find(said, at);
        EXPECT_NE(found, std::string::npos) << said << " (in order)\n" << out;
        // A phrase that was not found leaves the position alone, so the later ones are still
        // checked.
        at = found == std::string::npos ? at : found;
    }
}

// The simulator's --stamp lines: when data arrived and when CTS changed.
struct Arrivals {
    std::vector<std::pair<double, std::size_t>> chunks; // time, bytes
    // Stays -1 when the log has no such line, which the test catches by asking for a time above
    // zero.
    double ctsLow = -1;
    double ctsRaised = -1;

    explicit Arrivals(const std::string& log) {
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            double t = 0;
            char text[64] = {};
            std::size_t count = 0;
            // Tried first, because the general form below would match an arrival line too. A
            // result of 2 means that both the time and the count were read; the space after the
            // bracket skips padding.
            if (std::sscanf(line.c_str(), "[ %lf] arrived %zu bytes", &t, &count) == 2) {
                chunks.emplace_back(t, count);
            } else if (std::sscanf(line.c_str(), "[ %lf] %63[^\n]", &t, text) == 2) {
                if (std::string(text) == "CTS held low") {
                    ctsLow = t;
                } else if (std::string(text) == "CTS raised") {
                    ctsRaised = t;
                }
            }
        }
    }
    // Bytes that arrived from (and including) from up to (not including) to.
    std::size_t between(double from, double to) const {
        std::size_t n = 0;
        for (const auto& [t, count] : chunks) {
            // The end is left out, so data stamped at the very moment CTS rises does not count as
            // sent while it was low, and no chunk falls into two neighbouring spans.
            n += t >= from && t < to ? count : 0;
        }
        return n;
    }
};

// Over the simulator's server, which takes every byte as it comes: what the
// driver puts on the network is all there is to see.
TEST_F(SimulatorServer, CtsDropDuringARecallStopsOutputWithinTheWindowAndTheRestGoesWhole) {
    struct Case {
        const char* mode;
        double bytesPerSecond;
    };
    const Case cases[] = {{"COM2:9600,n,8,1", 960}, {"COM2:19200,e,8,1", 19200 / 11.0}};
    Bytes job(5128);
    for (std::size_t i = 0; i < job.size(); ++i) {
        job[i] = static_cast<BYTE>(i * 7 + i / 256);
    }
    const std::string recalled = home.path() + "/recalled.vxo";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Read from the first moment, so that the round trip the driver
        // measures is the loopback's.
        auto plotter = start({"--settle", "0", "--stamp", "--timeout", "30000", "cts-drop", "250",
                              "1000", ";", "recall", "5", recalled});
        open();
        DCB dcb;
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        ASSERT_EQ(BuildCommDCB(c.mode, &dcb), 0);
        ASSERT_EQ(SetCommState(&dcb), 0);
        flowControl();
        answerRecall(*plotter, job);
        ASSERT_EQ(plotter->wait(10000), 0) << plotter->output();
        std::ifstream in(recalled, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), job)
            << "what waited went whole and in order";

        const Arrivals a(plotter->output());
        ASSERT_GT(a.ctsLow, 0) << plotter->output();
        ASSERT_GT(a.ctsRaised, a.ctsLow) << plotter->output();
        ASSERT_FALSE(a.chunks.empty());
        // 50 ms of line time plus a loopback round trip, with room for the
        // scheduling of a loaded machine.
        const auto window = static_cast<std::size_t>(c.bytesPerSecond * 0.080);
        EXPECT_LE(a.between(a.ctsLow, a.ctsRaised), window) << plotter->output();
        // No faster than the line: the data up to the drop took its line time.
        const double first = a.chunks.front().first;
        const std::size_t before = a.between(0, a.ctsLow);
        EXPECT_LE(static_cast<double>(before),
                  c.bytesPerSecond * (a.ctsLow - first) + static_cast<double>(window) + 10)
            << plotter->output();
        EXPECT_GT(before, 0u) << "the drop came before any data";
        EXPECT_LT(before, job.size() / 2) << "the drop came after most of the data had gone";
        CloseComm(cid);
        cid = -1;
    }
}

// A server that answers the option late (its line settling) once made the
// first measure of the round trip long, and the window with it for good.
TEST_F(SimulatorServer, WindowFollowsTheRoundTripAfterASlowStart) {
    const std::string recalled = home.path() + "/recalled.vxo";
    auto plotter =
        start({"--settle", "600", "--stamp", "--timeout", "30000", "recall", "5", recalled});
    open();
    answerRecall(*plotter, Bytes(1500, 0x41));
    ASSERT_EQ(plotter->wait(10000), 0) << plotter->output();
    const Arrivals a(plotter->output());
    // The job's arrivals: those after the five bytes of the reply.
    double first = -1;
    std::size_t got = 0;
    double worstLead = 0;
    for (const auto& [t, count] : a.chunks) {
        got += count;
        if (got <= 5) {
            continue;
        }
        first = first < 0 ? t : first;
        worstLead = std::max(worstLead, static_cast<double>(got - 5) - 960 * (t - first));
    }
    // 50 ms of line time and a loopback round trip (48 bytes at 9600 baud),
    // with room for a loaded machine; the first measure gave 600 ms (576).
    EXPECT_LE(worstLead, 0.080 * 960) << plotter->output();
}

// A tcp:// port has no modem lines, but the serial line behind it has its rate.
TEST_F(NetworkPort, RawTcpOutputGoesAtTheLineRate) {
    int port = 0;
    const int listener = vxtest::loopbackListener(&port);
    ASSERT_GE(listener, 0);
    portAt("tcp://127.0.0.1:" + std::to_string(port));
    open();
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    DCB dcb;
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    ASSERT_EQ(BuildCommDCB("COM2:19200,n,8,1", &dcb), 0);
    ASSERT_EQ(SetCommState(&dcb), 0);
    // 19200 baud at 10 bits a byte. The 1920 bytes below are thus one second of line time.
    const double rate = 1920;
    const Bytes bytes(1920, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(WriteComm(cid, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    std::size_t got = 0;
    double worstLead = 0;
    // One thread plays both ends: the status call lets the driver send what is due, and the
    // receive must not block, or the driver would stand still.
    while (got < bytes.size()) {
        stat();
        BYTE chunk[4096];
        const ssize_t n = ::recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            // The lead is what has come minus what the line could have carried by then: 200 bytes
            // after 0.1 s are 8 ahead of 192. The largest value is kept, so a single burst is
            // enough to fail.
            worstLead = std::max(worstLead, static_cast<double>(got) - rate * t);
        }
        // Also ends the loop if the stream stops or closes early.
        ASSERT_LT(t, 10.0) << "only " << got << " bytes came";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Ahead of the line by no more than the window (50 ms: 96 bytes).
    EXPECT_LE(worstLead, 96 + 20);
    // The other limits would allow output to leave early by the window, about 0.95 s in all, so
    // 0.9 leaves a little room and still rules out sending everything at once.
    EXPECT_GT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.9);
    ::close(peer);
    ::close(listener);
}

} // namespace
