// The driver on a host tty: a pseudo-terminal pair made by the fixture, the
// port linked to its slave side through the Vessaro home.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "host/port_opening.h"
#include "support/comm_port.h"
#include "support/home.h"
#include "support/pty.h"
#include "testing/core.h"
#include "win/comm.h"

namespace {

using vxtest::allByteValues;
using vxtest::Bytes;
// Opens the slave side of a pseudo-terminal as a COM port and checks the driver from both ends:
// bytes go in through the master and come out through ReadComm, or the other way round. Line
// settings are read back through the master as well. The fixture links the slave into a temporary
// home before a test body runs, and cid carries the open port from call to call. Input counts and
// output progress are polled through driver calls. The later tests make openings fail on purpose
// and check the error codes and log lines. QUEUE is both the queue size asked for and the length
// of the longest job.
constexpr UINT QUEUE = 5128;

class PtyPort : public vxtest::CommPortTest {
  protected:
    // The link has to exist before a port is opened, because the driver finds the device through
    // dosdevices. The pseudo-terminal is already there, being a member built before SetUp runs.
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so a host without a
        // pseudo-terminal gives this one failure and not a row of misleading ones.
        ASSERT_FALSE(pty.slavePath().empty());
        std::filesystem::create_symlink(pty.slavePath(), home.path() + "/dosdevices/com3");
    }
    void open() { openPort("COM3:", QUEUE); }
    // Calls the driver until count bytes wait in its input queue.
    bool waitForInput(std::size_t count) {
        // The predicate calls stat() on each round, so waiting also keeps the driver running. The
        // test is >= and not ==, so surplus bytes end the wait and show up in the comparison that
        // follows. A count of 0 holds at the first look.
        return pollUntil([&] { return stat().cbInQue >= count; }, 1000, 2);
    }
    Bytes read(std::size_t count) { return readUpTo(count); }
    // What the far end receives, the driver called meanwhile so it can
    // move its output queue.
    Bytes farEndReceives(std::size_t count) { return farEnd(pty, count, 500); }
    // On a pseudo-terminal the master descriptor reports the settings of the slave's line, so they
    // can be inspected without opening the slave a second time. If the call fails, the expectation
    // records it and the zeroed structure is returned.
    termios lineSettings() {
        termios t{};
        EXPECT_EQ(::tcgetattr(pty.masterFd(), &t), 0);
        return t;
    }

    vxtest::TempHome home;
    vxtest::PtyPair pty;
};

TEST_F(PtyPort, BytesCrossRawBothWaysWithoutEcho) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // These are bytes a cooked line would change or swallow. With ICRNL on, for example, the first
    // case would arrive as LF LF a LF, and with IXON on, the second would be taken as flow control
    // and not arrive. The cases share one open port, so each must leave both directions empty for
    // the next.
    const Case cases[] = {
        {"CR and LF", {'\r', '\n', 'a', '\r'}},
        {"XON and XOFF", {0x11, 0x13, 0x11}},
        {"0xFF and NUL", {0xFF, 0x00, 0xFF, 0xFF}},
        {"interrupt, end of file, erase", {0x03, 0x04, 0x1A, 0x7F, 0x15}},
        {"every byte value", allByteValues()},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pty.write(c.bytes);
        ASSERT_TRUE(waitForInput(c.bytes.size()));
        // Asking for ten more than were sent exposes extra bytes: the first case sends 4, asks for
        // 14 and must get just its 4 back.
        EXPECT_EQ(read(c.bytes.size() + 10), c.bytes);
        // The echo check comes before WriteComm, while anything found at the far end can only be
        // an echo. After the write, the same bytes would be expected there.
        EXPECT_TRUE(pty.drain(50).empty()) << "echoed";

        ASSERT_EQ(WriteComm(cid, c.bytes.data(), static_cast<int>(c.bytes.size())),
                  static_cast<int>(c.bytes.size()));
        EXPECT_EQ(farEndReceives(c.bytes.size()), c.bytes);
        EXPECT_TRUE(pty.drain(50).empty()) << "more came out than was written";
    }
}

TEST_F(PtyPort, RawModeIsSetAndTheOriginalComesBackOnClose) {
    // The cooked settings are put on the line before the port opens, so that the driver finds them
    // there and has something recognisable to bring back. The speed of 4800 is part of that mark,
    // along with the flags.
    termios cooked = lineSettings();
    cooked.c_lflag |= ECHO | ICANON;
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST | ONLCR;
    cfsetospeed(&cooked, B4800);
    cfsetispeed(&cooked, B4800);
    ASSERT_EQ(::tcsetattr(pty.masterFd(), TCSANOW, &cooked), 0);

    open();
    const termios raw = lineSettings();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cflag & CRTSCTS, 0u) << "RTS belongs to the program";
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    ASSERT_EQ(CloseComm(cid), 0);
    cid = -1;
    const termios back = lineSettings();
    // Comparing with the whole mask demands that both flags are back. A test for non-zero would
    // pass with ECHO alone.
    EXPECT_EQ(back.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
    EXPECT_EQ(back.c_iflag & (ICRNL | IXON), static_cast<tcflag_t>(ICRNL | IXON));
    EXPECT_EQ(cfgetospeed(&back), static_cast<speed_t>(B4800));
}

TEST_F(PtyPort, SettingsReachTheLine) {
    struct Case {
        const char* mode;
        speed_t speed;
        BYTE bits;
        bool twoStopBits;
        BYTE parity;
    };
    // The rows run on one open port, so each is a change from the row before. From the first to
    // the second only the parity differs, which shows in the DCB but not on the line. The third
    // changes speed, data bits, stop bits and parity together.
    const Case cases[] = {
        {"COM3:9600,n,8,1", B9600, 8, false, NOPARITY},
        {"COM3:9600,e,8,1", B9600, 8, false, EVENPARITY},
        {"COM3:19200,n,7,2", B19200, 7, true, NOPARITY},
        {"COM3:2400,o,8,2", B2400, 8, true, ODDPARITY},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        DCB dcb;
        // SetCommState is given nothing but the DCB, so the block has to name its port. Filling it
        // from the open port first provides that, and the mode text then changes the settings on
        // top.
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        ASSERT_EQ(BuildCommDCB(c.mode, &dcb), 0);
        ASSERT_EQ(SetCommState(&dcb), 0) << "a pseudo-terminal accepts any parity";
        const termios t = lineSettings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
        // A pseudo-terminal keeps 8 bits and no parity whatever it is told; the
        // port remembers what it was given.
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        DCB back;
        ASSERT_EQ(GetCommState(cid, &back), 0);
        EXPECT_EQ(back.Parity, c.parity);
        EXPECT_EQ(back.ByteSize, c.bits);
        // The rate is compared with what BuildCommDCB put in the block, since the table holds only
        // the termios constant for it.
        EXPECT_EQ(back.BaudRate, dcb.BaudRate);
    }
}

TEST_F(PtyPort, PseudoTerminalHasNoModemLinesButKeepsFlowControlOpen) {
    open();
    DCB dcb;
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    // With both flags on, output waits for CTS and DSR. A pseudo-terminal has neither line, so if
    // the driver took them as dropped, the five bytes written below would stay in the output
    // queue.
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    ASSERT_EQ(SetCommState(&dcb), 0);
    for (const int f : {SETRTS, SETDTR, CLRRTS, CLRDTR}) {
        EXPECT_EQ(EscapeCommFunction(cid, f), 0);
    }
    EXPECT_EQ(stat().status, 0) << "CTS and DSR read as raised";
    const Bytes reply{9, 0, 0, 0, 0};
    ASSERT_EQ(WriteComm(cid, reply.data(), 5), 5);
    EXPECT_EQ(farEndReceives(5), reply);
}

TEST_F(PtyPort, WholeJobGathersInTheInputQueueAcrossCalls) {
    // More than the kernel's tty buffer holds: the driver must take it in as
    // it comes, while the caller only asks for the count.
    Bytes job(QUEUE);
    for (std::size_t i = 0; i < job.size(); ++i) {
        // The added i / 256 makes each run of 256 bytes differ from the one before: byte 0 is 0,
        // byte 256 is 1793, cut to 1, and byte 512 is 2. Without it the pattern would repeat every
        // 256 bytes, and a lost or doubled block could pass unnoticed in part of the comparison.
        job[i] = static_cast<BYTE>(i * 7 + i / 256);
    }
    open();
    for (std::size_t at = 0; at < job.size(); at += 512) {
        // 5128 is ten blocks of 512 and 8 bytes over, so the last round, at 5120, sends min(512,
        // 8) = 8. The stat() after each block gives the driver its chance to empty the kernel's
        // buffer before the next.
        pty.write(std::span(job).subspan(at, std::min<std::size_t>(512, job.size() - at)));
        stat();
    }
    ASSERT_TRUE(waitForInput(QUEUE));
    EXPECT_EQ(lastErrors, 0u);
    EXPECT_EQ(read(QUEUE), job);
}

TEST_F(PtyPort, PutBackBytesComeFirstLastPutFirst) {
    struct Case {
        const char* name;
        std::string arriving;
        std::size_t readFirst;
        std::string putBack; // in the order of the calls
        std::string expect;
    };
    // The literals with \x01 are split because a hex escape takes in every hex digit after it, and
    // a, b, c and d are hex digits. In the second row b is put back before cd, then a before that,
    // so abcd is read.
    const Case cases[] = {
        {"the byte just read goes back",
         "\x01"
         "abcd",
         1, "\x01",
         "\x01"
         "abcd"},
        {"the last put back comes first", "cd", 0, "ba", "abcd"},
        {"into an empty queue", "", 0, "z", "z"},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pty.write(c.arriving);
        // The arriving bytes must be in the input queue before anything is put back, or the order
        // between the two would depend on timing.
        ASSERT_TRUE(waitForInput(c.arriving.size()));
        read(c.readFirst);
        for (const char ch : c.putBack) {
            ASSERT_EQ(UngetCommChar(cid, ch), 0);
        }
        EXPECT_EQ(read(64), Bytes(c.expect.begin(), c.expect.end()));
    }
}

TEST_F(PtyPort, PortIsExclusiveWhileOpen) {
    std::filesystem::create_symlink(pty.slavePath(), home.path() + "/dosdevices/com4");
    open();
    EXPECT_EQ(OpenComm("COM3:", QUEUE, QUEUE), IE_OPEN);
    EXPECT_EQ(OpenComm("COM4:", QUEUE, QUEUE), IE_OPEN) << "the same device by another name";
    // Another program that asks for the device lock does not get it.
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);

    ASSERT_EQ(CloseComm(cid), 0);
    cid = OpenComm("COM4:", QUEUE, QUEUE);
    EXPECT_GE(cid, 0) << "free again after closing";
}

TEST_F(PtyPort, HangUpOfTheFarEndFailsThePortWithoutHoldingAnyone) {
    open();
    const Bytes block(32, 0x5A);
    ASSERT_EQ(WriteComm(cid, block.data(), 32), 32);
    pty.closeMaster();
    // The select-block drain: wait for the output queue to empty.
    COMSTAT s;
    UINT errors = 0;
    int calls = 0;
    do {
        errors |= static_cast<UINT>(GetCommError(cid, &s));
    } while (s.cbOutQue != 0 && ++calls < 1000);
    EXPECT_EQ(s.cbOutQue, 0u);
    EXPECT_LT(calls, 5);
    EXPECT_EQ(errors & CE_IOE, CE_IOE);
    stat();
    EXPECT_EQ(lastErrors & CE_IOE, CE_IOE) << "the failure lasts";
    BYTE byte;
    EXPECT_EQ(ReadComm(cid, &byte, 1), 0);
    EXPECT_EQ(WriteComm(cid, &byte, 1), 0);
    EXPECT_EQ(CloseComm(cid), 0);
    cid = -1;
}

TEST_F(PtyPort, PortTextsAndHomeEntries) {
    namespace fs = std::filesystem;
    const std::string dev = home.path() + "/dosdevices/";
    fs::create_directory(dev + "com5");
    vxtest::TempHome::writeFile(dev + "com6", "something else\n");
    fs::create_symlink(home.path() + "/no-such-device", dev + "com8");
    vxtest::TempHome::writeFile(home.path() + "/plain-file", "x");
    fs::create_symlink(home.path() + "/plain-file", dev + "com9");
    struct Case {
        const char* port;
        bool opens;
        int error;
    };
    // An entry that yields no device or address gives IE_BADID; a link whose target cannot be
    // opened as a serial device gives IE_HARDWARE. COM3 opens in three spellings, and each success
    // is closed at once, since a port still held would refuse the next row.
    const Case cases[] = {
        {"COM3:", true, 0},
        {"com3", true, 0},
        {"Com3:", true, 0},
        {"COM3::", false, IE_BADID},
        {"COM0:", false, IE_BADID},
        {"COM10:", false, IE_BADID},
        {"LPT1:", false, IE_BADID},
        {"", false, IE_BADID},
        {"COM5:", false, IE_BADID},    // a folder
        {"COM6:", false, IE_BADID},    // a file with no address in it
        {"COM8:", false, IE_HARDWARE}, // a link to nothing
        {"COM9:", false, IE_HARDWARE}, // not a serial device
    };
    for (const Case& c : cases) {
        const int got = OpenComm(c.port, QUEUE, QUEUE);
        if (c.opens) {
            EXPECT_GE(got, 0) << c.port;
            EXPECT_EQ(CloseComm(got), 0);
        } else {
            EXPECT_EQ(got, c.error) << c.port;
        }
    }
}

TEST_F(PtyPort, AFailedOpeningLogsTheHostPathAndTheReasonOnceAndRepeatsOnlyAtDebug) {
    namespace fs = std::filesystem;
    const std::string dev = home.path() + "/dosdevices/";
    fs::create_symlink("/dev/serial/by-id/no-such-adapter", dev + "com8");
    vxtest::TempHome::writeFile(home.path() + "/plain-file", "x");
    fs::create_symlink(home.path() + "/plain-file", dev + "com9");
    vxtest::TempHome::writeFile(dev + "com6", "rfc2217://127.0.0.1:1\n");
    vxtest::TempHome::writeFile(dev + "com7", "tcp://no port\n");
    struct Case {
        const char* port;
        std::string line;
    };
    const Case cases[] = {
        {"COM8:", "vessaro: warn: COM8: cannot open " + dev +
                      "com8 -> /dev/serial/by-id/no-such-adapter: No such file or directory "
                      "(device unplugged, or a wrong link in dosdevices?)"},
        {"COM9:", "vessaro: warn: COM9: cannot open " + dev + "com9 -> " + home.path() +
                      "/plain-file: not a serial device"},
        {"COM6:", "vessaro: warn: COM6: cannot open rfc2217://127.0.0.1:1: Connection refused"},
        {"COM7:", "vessaro: warn: COM7: cannot open tcp://no port: not an address of the form "
                  "tcp://HOST:PORT or rfc2217://HOST:PORT"},
        {"LPT2:", "vessaro: warn: LPT2: cannot open (names no port): no such port, or its entry "
                  "in dosdevices cannot be read"},
    };
    platform::test::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_LT(OpenComm(c.port, QUEUE, QUEUE), 0);
        const auto lines = log.take();
        ASSERT_EQ(lines.size(), 1u);
        // Only the start of the line is compared, so the log may add more after the text in the
        // table. take() also empties the capture, which is why the repeated opening below can be
        // checked for silence.
        EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
        // The same failure again is said only at debug level.
        EXPECT_LT(OpenComm(c.port, QUEUE, QUEUE), 0);
        EXPECT_TRUE(log.take().empty());
    }

    // A port held already: busy. Once it opens, a later failure is new again.
    open();
    EXPECT_LT(OpenComm("COM3:", QUEUE, QUEUE), 0);
    EXPECT_EQ(log.take(),
              std::vector<std::string>{
                  "vessaro: warn: COM3: cannot open " + dev + "com3 -> " + pty.slavePath() +
                  ": Device or resource busy (another program has the port open?)"});
    fs::remove(dev + "com8");
    // COM8 failed earlier because its link led nowhere. Now it leads to the device COM3 holds, so
    // the reason becomes busy and a new line is due although the port is the same.
    fs::create_symlink(pty.slavePath(), dev + "com8");
    EXPECT_LT(OpenComm("COM8:", QUEUE, QUEUE), 0);
    EXPECT_EQ(log.take().size(), 1u) << "another reason is said again";
}

// A lost device whose entry is gone for a moment (a udev link that flaps) is
// awaited at its entry: the fallback for a missing entry is for a port
// chosen so, never for one that was somewhere else.
TEST_F(PtyPort, AReopeningWaitsForTheEntryAndNeverTakesTheFallback) {
    namespace fs = std::filesystem;
    using platform::PortOpening;
    const std::string entry = home.path() + "/dosdevices/com3";
    open();
    ASSERT_EQ(CloseComm(cid), 0);
    cid = -1;
    // COM3 has been opened and closed at this entry before the entry disappears, which is the
    // state of a device lost in use.
    fs::remove(entry);
    struct Case {
        PortOpening why;
        std::string line;
    };
    // The second text stops after the colon because the reason for /dev/ttyS2 failing depends on
    // the machine.
    const Case cases[] = {
        {PortOpening::Reopening, "vessaro: warn: COM3: cannot open " + entry +
                                     ": no such entry; the lost device is awaited there"},
        {PortOpening::Chosen, "vessaro: warn: COM3: cannot open /dev/ttyS2: "},
    };
    platform::test::LogCapture log;
    for (const Case& c : cases) {
        const int got = platform::openCommNow("COM3:", QUEUE, QUEUE, c.why);
        if (got >= 0) {
            CloseComm(got); // a machine with a real /dev/ttyS2: chosen, it is taken
            continue;
        }
        const auto lines = log.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
    }
    fs::create_symlink(pty.slavePath(), entry);
    cid = platform::openCommNow("COM3:", QUEUE, QUEUE, PortOpening::Reopening);
    EXPECT_GE(cid, 0) << "the device back at its entry is opened";
}

} // namespace
