// The driver's queues and output flow control, over the in-memory device.
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

#include "testing/core.h"
#include "win/comm.h"

namespace {

using Bytes = std::vector<BYTE>;
constexpr const char* PORT = "COM7:";
// Used for both queues unless a test opens its own. The overflow test feeds 6000 bytes and needs
// this to stay below that.
constexpr UINT QUEUE = 5128;

// Gives consecutive values from start that wrap after 255, so lost or swapped bytes show up.
// pattern(10, 10) carries on where pattern(10) ends, and pattern(300) ends in 43.
Bytes pattern(std::size_t count, BYTE start = 0) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

// Works on both ends of the port: cid is the program's side, through the driver's calls, and
// device is the far side, which feeds bytes, sets the lines and takes what was sent.
class MemoryPort : public ::testing::Test {
  protected:
    void SetUp() override {
        device = platform::test::installMemoryComm(PORT);
        open(QUEUE, QUEUE);
    }
    void TearDown() override {
        if (cid >= 0) {
            CloseComm(cid);
        }
        platform::test::removeMemoryComm(PORT);
    }
    // Closes the port first, since a port that is open cannot be opened again. A test also calls
    // this to get other queue sizes or to start with empty queues.
    void open(UINT in, UINT out) {
        if (cid >= 0) {
            CloseComm(cid);
        }
        cid = OpenComm(PORT, in, out);
        ASSERT_GE(cid, 0);
    }
    void setFlow(bool cts, bool dsr) {
        DCB dcb;
        // Reads the present settings first, so that only the flow control fields change and dcb
        // carries the Id by which SetCommState finds the port.
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        dcb.fOutxCtsFlow = cts ? 1 : 0;
        dcb.fOutxDsrFlow = dsr ? 1 : 0;
        dcb.CtsTimeout = 0xFFFF;
        dcb.DsrTimeout = 0xFFFF;
        ASSERT_EQ(SetCommState(&dcb), 0);
    }
    // Hands back WriteComm's own result, which is negative when not all bytes fitted.
    int write(const Bytes& bytes) {
        return WriteComm(cid, bytes.data(), static_cast<int>(bytes.size()));
    }
    Bytes read(int count) {
        Bytes bytes(static_cast<std::size_t>(count));
        const int got = ReadComm(cid, bytes.data(), count);
        // Cuts the buffer to what was really read, so a test can ask for more than there is. A
        // negative result counts as no bytes.
        bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
        return bytes;
    }
    COMSTAT stat() {
        COMSTAT s;
        // GetCommError clears the error word as it gives it, so lastErrors holds what this call
        // reported and the next call replaces it. Tests that need both keep the COMSTAT and look
        // at lastErrors before asking again.
        lastErrors = static_cast<UINT>(GetCommError(cid, &s));
        return s;
    }

    std::shared_ptr<platform::test::MemoryComm> device;
    // -1 means that no port is open. A test that closes the port itself sets this, or TearDown
    // would close it a second time.
    int cid = -1;
    UINT lastErrors = 0;
};

TEST_F(MemoryPort, OutputWaitsForTheLinesThatFlowControlNames) {
    struct Case {
        const char* name;
        bool ctsFlow, dsrFlow;
        bool cts, dsr;
        BYTE held; // the status bits while the lines are as given
    };
    const Case cases[] = {
        {"no flow control, both lines low", false, false, false, false, 0},
        {"CTS flow, CTS low", true, false, false, true, CSTF_CTSHOLD},
        {"CTS flow, only DSR low", true, false, true, false, 0},
        {"DSR flow, DSR low", false, true, true, false, CSTF_DSRHOLD},
        {"both, both low", true, true, false, false, CSTF_CTSHOLD | CSTF_DSRHOLD},
        {"both, both raised", true, true, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each row empty queues, so nothing from the row before is counted.
        open(QUEUE, QUEUE);
        setFlow(c.ctsFlow, c.dsrFlow);
        device->setCts(c.cts);
        device->setDsr(c.dsr);
        const Bytes job = pattern(300);
        ASSERT_EQ(write(job), 300);
        COMSTAT s = stat();
        EXPECT_EQ(s.status, c.held);
        // held serves twice: it is the expected status and also decides whether the row has to go
        // through the waiting part.
        if (c.held != 0) {
            EXPECT_EQ(s.cbOutQue, 300u);
            EXPECT_TRUE(device->takeWritten().empty());
            // Nothing written is lost while it waits; it leaves once the lines rise.
            device->setCts(true);
            device->setDsr(true);
            // s is a snapshot, so the driver has to be asked again after the lines have changed.
            s = stat();
            EXPECT_EQ(s.status, 0);
        }
        EXPECT_EQ(s.cbOutQue, 0u);
        // Rows with and without a hold end alike: the whole job has left, once and in order.
        EXPECT_EQ(device->takeWritten(), job);
    }
}

TEST_F(MemoryPort, HoldIsReportedWithNothingQueued) {
    // The link asks before it writes: the bit must show although the queue is empty.
    setFlow(true, true);
    device->setCts(false);
    EXPECT_EQ(stat().status, CSTF_CTSHOLD);
    device->setCts(true);
    EXPECT_EQ(stat().status, 0);
}

TEST_F(MemoryPort, HeldOutputLeavesInOrderAcrossWrites) {
    setFlow(true, false);
    device->setCts(false);
    ASSERT_EQ(write({1, 2, 3}), 3);
    ASSERT_EQ(write({4, 5}), 2);
    EXPECT_EQ(stat().cbOutQue, 5u);
    device->setCts(true);
    // The byte written after CTS rises must not overtake the five that were held.
    ASSERT_EQ(write({6}), 1);
    EXPECT_EQ(device->takeWritten(), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST_F(MemoryPort, WriteBeyondTheFreeSpaceTakesWhatFitsAndSaysSo) {
    open(QUEUE, 16);
    setFlow(true, false);
    device->setCts(false);
    ASSERT_EQ(write(pattern(10)), 10);
    // With 10 of 16 places taken, six of these ten bytes fit: 10 to 15 are queued and the result
    // is -6.
    EXPECT_EQ(write(pattern(10, 10)), -6);
    COMSTAT s = stat();
    EXPECT_EQ(lastErrors & CE_TXFULL, CE_TXFULL);
    EXPECT_EQ(s.cbOutQue, 16u);
    device->setCts(true);
    s = stat();
    EXPECT_EQ(lastErrors, 0u);
    // The sixteen queued bytes are all that leaves. The four that did not fit, 16 to 19, are not
    // sent later; the caller has to write them again.
    EXPECT_EQ(device->takeWritten(), pattern(16));
}

TEST_F(MemoryPort, XoffEscapeHoldsOutputUntilXon) {
    ASSERT_EQ(EscapeCommFunction(cid, SETXOFF), 0);
    ASSERT_EQ(write({7, 8}), 2);
    // No flow control by the lines was switched on here, so the hold comes from the escape alone.
    EXPECT_EQ(stat().status, CSTF_XOFFHOLD);
    EXPECT_TRUE(device->takeWritten().empty());
    ASSERT_EQ(EscapeCommFunction(cid, SETXON), 0);
    EXPECT_EQ(device->takeWritten(), (Bytes{7, 8}));
}

TEST_F(MemoryPort, WholeJobGathersAcrossCallsAndOneReadTakesIt) {
    const Bytes job = pattern(QUEUE, 3);
    // 5128 bytes go in as five pieces of 1000 and one of 128. The driver is asked after each
    // piece, and the count must grow by just that piece.
    for (std::size_t at = 0; at < job.size(); at += 1000) {
        const std::size_t n = std::min<std::size_t>(1000, job.size() - at);
        device->feed(std::span(job).subspan(at, n));
        EXPECT_EQ(stat().cbInQue, at + n);
    }
    EXPECT_EQ(lastErrors, 0u);
    EXPECT_EQ(read(static_cast<int>(QUEUE)), job);
    EXPECT_EQ(stat().cbInQue, 0u);
}

TEST_F(MemoryPort, FullInputQueueDropsTheRestAndReportsOverflowOnce) {
    const Bytes flood = pattern(6000);
    device->feed(flood);
    COMSTAT s = stat();
    EXPECT_EQ(lastErrors & CE_RXOVER, CE_RXOVER);
    EXPECT_EQ(s.cbInQue, QUEUE); // the queue does not grow
    s = stat();
    // The count of 5128 stays while the error goes: asking clears the report, not the queue.
    EXPECT_EQ(lastErrors, 0u) << "the error word is cleared once given";
    // What arrived first is kept; what did not fit is gone for good.
    EXPECT_EQ(read(6000), Bytes(flood.begin(), flood.begin() + QUEUE));
    device->feed(Bytes{0xAA, 0xBB});
    // The 872 bytes that did not fit must not turn up in front of these two, and the queue takes
    // input again once it has been read.
    EXPECT_EQ(read(10), (Bytes{0xAA, 0xBB}));
    stat();
    EXPECT_EQ(lastErrors, 0u);
}

TEST_F(MemoryPort, PutBackByteComesBeforeTheQueue) {
    device->feed(Bytes{1, 9, 0, 0, 5, 6});
    ASSERT_EQ(read(1), (Bytes{1}));
    EXPECT_EQ(UngetCommChar(cid, 1), 0);
    // Six bytes came, one was read and put back, so six are there again. The next read starts with
    // the put back byte and gets the five bytes as if nothing had been taken.
    EXPECT_EQ(stat().cbInQue, 6u);
    EXPECT_EQ(read(5), (Bytes{1, 9, 0, 0, 5}));
}

TEST_F(MemoryPort, PutBackIntoAFullQueueFailsAndKeepsTheQueue) {
    open(4, QUEUE);
    device->feed(Bytes{1, 2, 3, 4});
    // Makes sure that all four places are taken before the byte is put back.
    EXPECT_EQ(stat().cbInQue, 4u);
    EXPECT_EQ(UngetCommChar(cid, 9), -1);
    EXPECT_EQ(read(8), (Bytes{1, 2, 3, 4}));
}

TEST_F(MemoryPort, LineHistoryHoldsEveryRequestInOrder) {
    // CLRRTS comes twice on purpose: the history records requests, not changes of the line, so
    // both must appear.
    const int requests[] = {SETRTS, SETDTR, CLRRTS, CLRRTS, CLRDTR};
    for (const int r : requests) {
        ASSERT_EQ(EscapeCommFunction(cid, r), 0);
    }
    EXPECT_EQ(device->lineHistory(),
              (std::vector<std::string>{"RTS+", "DTR+", "RTS-", "RTS-", "DTR-"}));
    EXPECT_FALSE(device->rts());
    EXPECT_FALSE(device->dtr());
    ASSERT_EQ(EscapeCommFunction(cid, SETDTR), 0);
    EXPECT_TRUE(device->dtr());
    // A function number the driver does not know is refused.
    EXPECT_EQ(EscapeCommFunction(cid, 99), -1);
}

TEST_F(MemoryPort, SettingsReachTheDeviceAndComeBack) {
    DCB dcb;
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    EXPECT_EQ(dcb.Id, cid);
    ASSERT_EQ(BuildCommDCB("COM7:9600,e,8,1", &dcb), 0);
    ASSERT_EQ(SetCommState(&dcb), 0);
    EXPECT_EQ(device->settings().Parity, EVENPARITY);
    EXPECT_EQ(device->settings().BaudRate, 9600u);
    // A fresh DCB, so the values checked can only come from the driver and not from what was set
    // above.
    DCB back;
    ASSERT_EQ(GetCommState(cid, &back), 0);
    EXPECT_EQ(back.Parity, EVENPARITY);
    EXPECT_EQ(back.ByteSize, 8);
}

TEST_F(MemoryPort, SettingsTheDriverCannotApplyAreRefusedAndChangeNothing) {
    struct Case {
        const char* name;
        // Spoils a single field of settings that were just accepted, so the error returned can
        // only be due to that field.
        void (*spoil)(DCB&);
        int error;
    };
    const Case cases[] = {
        {"speed", [](DCB& d) { d.BaudRate = 12345; }, IE_BAUDRATE},
        {"no speed", [](DCB& d) { d.BaudRate = 0; }, IE_BAUDRATE},
        {"9 data bits", [](DCB& d) { d.ByteSize = 9; }, IE_BYTESIZE},
        {"4 data bits", [](DCB& d) { d.ByteSize = 4; }, IE_BYTESIZE},
        {"parity", [](DCB& d) { d.Parity = 7; }, IE_DEFAULT},
        {"stop bits", [](DCB& d) { d.StopBits = 3; }, IE_DEFAULT},
    };
    DCB good;
    ASSERT_EQ(GetCommState(cid, &good), 0);
    // A speed that no row uses. It must still be there after each refusal, both in the driver's
    // answer and at the device.
    good.BaudRate = 2400;
    ASSERT_EQ(SetCommState(&good), 0);
    for (const Case& c : cases) {
        DCB bad = good;
        c.spoil(bad);
        EXPECT_EQ(SetCommState(&bad), c.error) << c.name;
        DCB now;
        ASSERT_EQ(GetCommState(cid, &now), 0);
        EXPECT_EQ(now.BaudRate, 2400u) << c.name;
        EXPECT_EQ(device->settings().BaudRate, 2400u) << c.name;
    }
}

TEST_F(MemoryPort, FailedDeviceDropsHeldOutputAndNeverHoldsACallerBack) {
    setFlow(true, false);
    device->setCts(false);
    ASSERT_EQ(write(pattern(100)), 100);
    device->fail();
    // A caller that waits for the output queue to empty gets out at once.
    COMSTAT s = stat();
    EXPECT_EQ(lastErrors & CE_IOE, CE_IOE);
    EXPECT_EQ(s.cbOutQue, 0u);
    // CTS is still low, yet no hold is reported: a failed device has nothing left that could wait
    // for the line.
    EXPECT_EQ(s.status, 0);
    stat();
    EXPECT_EQ(lastErrors & CE_IOE, CE_IOE) << "the failure lasts until the port is closed";
    EXPECT_EQ(write({1, 2}), 0);
    // Raises the line and brings the device back, so everything that held the 100 bytes is gone.
    // They must still not appear, as the failure dropped them.
    device->setCts(true);
    device->restore();
    stat();
    EXPECT_TRUE(device->takeWritten().empty());
    EXPECT_EQ(CloseComm(cid), 0);
    cid = -1;
    EXPECT_FALSE(device->isOpen());
}

TEST_F(MemoryPort, NothingFromBeforeALossOrAReopeningIsEverRead) {
    struct Case {
        const char* name;
        bool fails; // or is closed and opened again
    };
    const Case cases[] = {{"the device fails", true},
                          {"the port is closed and opened again", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(QUEUE, QUEUE);
        device->feed(pattern(40));
        // Asking brings the first 40 bytes into the driver's queue. The 10 fed next are not asked
        // for, so there is old input in both places when the loss or the reopening comes.
        ASSERT_EQ(stat().cbInQue, 40u);
        device->feed(pattern(10, 100)); // still at the device
        if (c.fails) {
            device->fail();
        } else {
            open(QUEUE, QUEUE);
        }
        EXPECT_EQ(stat().cbInQue, 0u);
        EXPECT_TRUE(read(100).empty());
        if (c.fails) {
            EXPECT_EQ(UngetCommChar(cid, 'x'), -1) << "a byte read before the loss goes nowhere";
            EXPECT_EQ(stat().cbInQue, 0u);
        }
        // A failed device does not open, so the next row needs it back.
        device->restore();
    }
}

TEST_F(MemoryPort, OpeningFollowsTheDevice) {
    EXPECT_TRUE(device->isOpen());
    EXPECT_EQ(device->openCount(), 1);
    EXPECT_EQ(OpenComm(PORT, QUEUE, QUEUE), IE_OPEN) << "open twice";
    // The port is recognised without regard to case or the colon, so another spelling does not get
    // round the first opening.
    EXPECT_EQ(OpenComm("com7", QUEUE, QUEUE), IE_OPEN) << "same port, other spelling";
    ASSERT_EQ(CloseComm(cid), 0);
    EXPECT_EQ(CloseComm(cid), IE_NOPEN);
    cid = -1;
    device->fail();
    EXPECT_LT(OpenComm(PORT, QUEUE, QUEUE), 0) << "an unplugged device does not open";
    device->restore();
    open(QUEUE, QUEUE);
    // Only the two openings that succeeded are counted, not the three that were refused.
    EXPECT_EQ(device->openCount(), 2);
}

TEST_F(MemoryPort, ClosedIdIsRefusedEverywhere) {
    const int closed = cid;
    ASSERT_EQ(CloseComm(cid), 0);
    cid = -1;
    DCB dcb;
    COMSTAT s;
    BYTE byte = 0;
    EXPECT_EQ(GetCommState(closed, &dcb), IE_NOPEN);
    // SetCommState finds the port by this field, and the failed GetCommState cannot be relied on
    // to have filled it.
    dcb.Id = static_cast<BYTE>(closed);
    EXPECT_EQ(SetCommState(&dcb), IE_NOPEN);
    EXPECT_EQ(EscapeCommFunction(closed, SETRTS), IE_NOPEN);
    // GetCommError returns an error word rather than a result code, so a closed port shows as
    // CE_MODE here and not as IE_NOPEN.
    EXPECT_EQ(static_cast<UINT>(GetCommError(closed, &s)), CE_MODE);
    EXPECT_EQ(ReadComm(closed, &byte, 1), 0);
    EXPECT_EQ(WriteComm(closed, &byte, 1), 0);
    EXPECT_EQ(UngetCommChar(closed, 'x'), IE_NOPEN);
    // None of the refused calls reached the device.
    EXPECT_TRUE(device->lineHistory().empty());
}

TEST(MemoryComm, QueueSizesOutsideTheDriversRangeAreRefused) {
    // Installs the device without the fixture, whose SetUp would already hold the port open; these
    // calls are to fail for their sizes and not with IE_OPEN.
    auto device = platform::test::installMemoryComm(PORT);
    EXPECT_EQ(OpenComm(PORT, 0, QUEUE), IE_MEMORY);
    // 70000 is more than 16 bits can hold, whose largest value is 65535.
    EXPECT_EQ(OpenComm(PORT, QUEUE, 70000), IE_MEMORY);
    EXPECT_FALSE(device->isOpen());
    platform::test::removeMemoryComm(PORT);
}

} // namespace
