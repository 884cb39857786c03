// The link under faults of the line, over the in-memory device: output held
// back by DSR, a device that fails in the middle of an exchange, a flood of
// random bytes.
#include <cctype>
#include <iterator>
#include <random>

#include "jobstore/joblist.h"
#include "link/link.h"
#include "link/protocol.h"
#include "support/link_fixture.h"
#include "win/comm.h"

using namespace vxtest;
namespace vl = vx::link;

namespace {

class ReliabilityLink : public LinkFixture {
  protected:
    COMSTAT portStatus(int* errors = nullptr) {
        COMSTAT stat{};
        const int e = GetCommError(vl::theLink.portId, &stat);
        if (errors) {
            *errors = e;
        }
        return stat;
    }

    // What a plotter does to end an exchange that noise has begun: it sends
    // what the PC waits for (zeros) until the link waits for a command with
    // nothing queued. False when that does not come.
    bool finishWhatTheLinkWaitsFor() {
        for (int i = 0; i < 200; ++i) {
            step();
            const UINT waiting = portStatus().cbInQue;
            switch (vl::theLink.state) {
            case vl::LinkState::Waiting:
                if (waiting == 0) {
                    return true;
                }
                [[fallthrough]];
            case vl::LinkState::SearchGoAhead:
            case vl::LinkState::RecallGoAhead:
                if (waiting < 5) {
                    feed(Bytes(5 - waiting, 0));
                }
                break;
            case vl::LinkState::SaveData:
                if (waiting < vl::theLink.saveLength) {
                    feed(Bytes(vl::theLink.saveLength - waiting, 0));
                }
                break;
            default: // the writing states go on by themselves while CTS is up
                break;
            }
        }
        return false;
    }
};

TEST_F(ReliabilityLink, RecallOfAWholeJobWaitsWhileDsrHoldsTheReplyAndThenArrivesWhole) {
    openWaiting();
    const Bytes job = jobContent("009-FULL", Bytes(vl::JOB_BUFFER_SIZE - 10, 0x41));
    ASSERT_EQ(job.size(), static_cast<std::size_t>(vl::JOB_BUFFER_SIZE));
    putFile("009.vxo", job);
    vx::jobstore::rebuild();

    comm->setDsr(false); // CTS stays up: the link may write, the port holds it
    feed(packet(2, 9, 0, 0));
    step(2); // the recall reply is written and held
    feed(Bytes(5, 0));
    step(3);
    EXPECT_EQ(vl::theLink.state, vl::LinkState::RecallData) << "the job must wait for room";
    EXPECT_TRUE(written().empty());

    comm->setDsr(true);
    step();
    Bytes expected = packet(2, 9, vl::JOB_BUFFER_SIZE, sum8(job));
    expected.insert(expected.end(), job.begin(), job.end());
    EXPECT_EQ(written(), expected);
    EXPECT_EQ(vl::theLink.state, vl::LinkState::Waiting);
}

TEST_F(ReliabilityLink, APacketWaitsWhileAJobHeldByDsrFillsTheOutputQueue) {
    openWaiting();
    const Bytes job = jobContent("009-FULL", Bytes(vl::JOB_BUFFER_SIZE - 10, 0x41));
    putFile("009.vxo", job);
    vx::jobstore::rebuild();
    feed(packet(2, 9, 0, 0));
    step(2);
    EXPECT_EQ(written(), packet(2, 9, vl::JOB_BUFFER_SIZE, sum8(job)));

    comm->setDsr(false); // after the reply: the whole job stays in the queue
    feed(Bytes(5, 0));
    step();
    ASSERT_EQ(vl::theLink.state, vl::LinkState::Waiting);
    ASSERT_EQ(portStatus().cbOutQue, static_cast<UINT>(vl::JOB_BUFFER_SIZE));
    const struct {
        const char* name;
        Bytes command;
        Bytes reply;
    } next[] = {
        {"command 3", packet(3, 0, 0, 0), packet(9, 0, 0, 0)},
        {"a search", packet(4, 9, 0, 0),
         packet(4, 9, 9, sum8(Bytes{8, '0', '0', '9', '-', 'F', 'U', 'L', 'L'}))},
        {"a save", packet(1, 10, 3, 0), packet(1, 10, 0, 0)},
    };
    for (const auto& n : next) {
        SCOPED_TRACE(n.name);
        comm->setDsr(false);
        feed(n.command);
        step(3);
        EXPECT_TRUE(written().empty());
        comm->setDsr(true);
        step();
        const Bytes out = written();
        ASSERT_GE(out.size(), n.reply.size());
        EXPECT_EQ(Bytes(out.end() - static_cast<long>(n.reply.size()), out.end()), n.reply)
            << "the reply was cut or lost behind the held job";
        // Back to a full queue for the next row: the job once more.
        if (vl::theLink.state == vl::LinkState::SearchGoAhead) {
            feed(Bytes(5, 0));
            step();
            written();
        }
        if (vl::theLink.state == vl::LinkState::SaveData) {
            feed({1, 'X', 0});
            step(2);
            written();
        }
        ASSERT_EQ(vl::theLink.state, vl::LinkState::Waiting);
        feed(packet(2, 9, 0, 0));
        step(2);
        written();
        comm->setDsr(false);
        feed(Bytes(5, 0));
        step();
    }
}

class LinkDeviceFails : public ReliabilityLink, public ::testing::WithParamInterface<int> {
  public:
    // The table below prepares each case through these.
    using LinkFixture::feed;
    using LinkFixture::step;
    void holdCts() { comm->setCts(false); }
};

struct FailCase {
    const char* name;
    void (*prepare)(LinkDeviceFails&);
    vl::LinkState state; // where the link is when the device fails
};

const FailCase FAIL_CASES[] = {
    {"waiting for a command", [](LinkDeviceFails&) {}, vl::LinkState::Waiting},
    {"receiving a job",
     [](LinkDeviceFails& t) {
         t.feed(packet(1, 7, 100, 0));
         t.step();
         t.feed(Bytes(40, 0x33));
         t.step();
     },
     vl::LinkState::SaveData},
    // The bytes of the lost job would make a save of job 10 of their own.
    {"receiving a job that holds a packet",
     [](LinkDeviceFails& t) {
         t.feed(packet(1, 7, 100, 0));
         t.step();
         t.feed(packet(1, 10, 0, 0));
         t.feed(Bytes(35, 0x33));
         t.step();
     },
     vl::LinkState::SaveData},
    {"waiting for a recall's go-ahead",
     [](LinkDeviceFails& t) {
         t.feed(packet(2, 1, 0, 0));
         t.step(2);
     },
     vl::LinkState::RecallGoAhead},
    {"holding a status reply for CTS",
     [](LinkDeviceFails& t) {
         t.holdCts();
         t.feed(packet(3, 0, 0, 0));
         t.step();
     },
     vl::LinkState::StatusReply},
};

TEST_P(LinkDeviceFails, TheExchangeIsGivenUpHarmlesslyAndTheDeviceReopensByItself) {
    const FailCase& c = FAIL_CASES[GetParam()];
    openWaiting();
    storeJobs({1});
    const Bytes stored = fileBytes("001.vxo");
    c.prepare(*this);
    ASSERT_EQ(vl::theLink.state, c.state);
    written();

    comm->fail();
    step(50);
    // Nothing can end the exchange now: the port is closed and the device
    // is awaited, tried less and less often.
    EXPECT_EQ(vl::theLink.state, vl::LinkState::AwaitingDevice);
    EXPECT_FALSE(comm->isOpen());
    EXPECT_EQ(vl::theLink.retryDelayMs, vl::RETRY_LAST_MS);
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(fileBytes("001.vxo"), stored);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"001.vxo"});

    // The device is back: the next try opens it, and the plotter is served.
    comm->restore();
    comm->setCts(true);
    step();
    ASSERT_EQ(vl::theLink.state, vl::LinkState::Resynchronising);
    EXPECT_EQ(comm->openCount(), 2);
    feed(packet(3, 0, 0, 0));
    step(2);
    EXPECT_EQ(written(), packet(9, 0, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(States, LinkDeviceFails,
                         ::testing::Range(0, static_cast<int>(std::size(FAIL_CASES))),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = FAIL_CASES[info.param].name; *p; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) {
                                     name += *p;
                                 }
                             }
                             return name;
                         });

TEST_F(ReliabilityLink, AFloodOfRandomBytesStaysWithinTheQueuesAndTheNextCommandIsAnswered) {
    openWaiting();
    storeJobs({1, 2, 5});
    std::mt19937 random(20261222);
    Bytes flood(1 << 20);
    for (BYTE& b : flood) {
        b = static_cast<BYTE>(random());
    }
    feed(flood);

    int errors = 0;
    COMSTAT stat = portStatus(&errors);
    EXPECT_NE(errors & CE_RXOVER, 0) << "what does not fit is dropped and reported";
    EXPECT_EQ(stat.cbInQue, static_cast<UINT>(vl::JOB_BUFFER_SIZE));

    int quiet = 0;
    for (int i = 0; i < 20000 && quiet < 50; ++i) {
        step();
        stat = portStatus();
        ASSERT_LE(stat.cbInQue, static_cast<UINT>(vl::JOB_BUFFER_SIZE));
        ASSERT_LE(stat.cbOutQue, static_cast<UINT>(vl::JOB_BUFFER_SIZE));
        quiet = stat.cbInQue < 5 ? quiet + 1 : 0;
        written();
    }
    ASSERT_TRUE(finishWhatTheLinkWaitsFor()) << "LinkState " << vl::theLink.state;
    written();

    feed(packet(3, 0, 0, 0));
    step();
    EXPECT_EQ(written(), packet(9, 0, 0, 0));
    for (const std::string& name : folderNames()) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

} // namespace
