// The link state machine over an in-memory port: opening with and without a
// device number, the modem lines, resynchronising, waiting, the status reply,
// the status dialog, closing and the pacing by the link timer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <string>

#include "host/host.h"
#include "host/timer.h"
#include "link/link.h"
#include "link/protocol.h"
#include "res/ids.h"
#include "support/link_fixture.h"
#include "testing/testing.h"
#include "win/comm.h"
#include "win/user.h"

namespace fs = std::filesystem;
using namespace vxtest;
namespace vxl = vx::link;

namespace {

// The text of the status dialog between commands; an exchange or a lost device replaces it for a
// time.
constexpr const char* WAITING = "Waiting for Command From Plotter";

// Whether a quit message with exit code 0 is queued; takes it.
bool quitQueued() {
    MSG msg;
    // Messages ahead of the quit are taken and thrown away undispatched, so this belongs after the
    // checks that still need the queue. A quit with another exit code also ends the search, with
    // false.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            return msg.wParam == 0;
        }
    }
    return false;
}

// Sums offsets 5 to 27, since the end iterator is exclusive, and keeps the low 8 bits. That sum is
// how a select block names its device.
int selectSum(const Bytes& block) {
    return std::accumulate(block.begin() + 5, block.begin() + 28, 0) % 256;
}

using LinkTest = LinkFixture;

// ---- States --------------------------------------------------------------

struct StateRow {
    vxl::LinkState state;
    int number; // as the line trace shows it
    const char* name;
    // True in the two states in which no command has been taken up yet: Resynchronising and
    // Waiting.
    bool awaitsCommand;
    bool inExchange;
    // What choosing a device does in this state. It opens at once from Closed, closes first in
    // Resynchronising, Waiting and AwaitingDevice, and is ignored while the link is opening,
    // closing or in an exchange.
    vxl::DeviceChoice deviceChoice;
    vxl::Step step;
};

TEST(LinkStates, EachStateHasItsNumberNameAndDecisions) {
    using enum vxl::LinkState;
    using C = vxl::DeviceChoice;
    using S = vxl::Step;
    const StateRow rows[] = {
        {Closed, 0, "Closed", false, false, C::Open, S::None},
        {Opening, 1, "Opening", false, false, C::Ignore, S::Open},
        {Closing, 2, "Closing", false, false, C::Ignore, S::Close},
        {Resynchronising, 3, "Resynchronising", true, false, C::CloseThenOpen, S::Resynchronise},
        {Waiting, 4, "Waiting", true, false, C::CloseThenOpen, S::Wait},
        {Dispatching, 5, "Dispatching", false, true, C::Ignore, S::Dispatch},
        {SearchGoAhead, 6, "SearchGoAhead", false, true, C::Ignore, S::Search},
        {SearchReply, 7, "SearchReply", false, true, C::Ignore, S::Search},
        {SearchData, 8, "SearchData", false, true, C::Ignore, S::Search},
        {StatusReply, 9, "StatusReply", false, true, C::Ignore, S::StatusReply},
        {RecallGoAhead, 10, "RecallGoAhead", false, true, C::Ignore, S::Recall},
        {RecallReply, 11, "RecallReply", false, true, C::Ignore, S::Recall},
        {RecallData, 12, "RecallData", false, true, C::Ignore, S::Recall},
        {SaveData, 13, "SaveData", false, true, C::Ignore, S::Save},
        {SaveReply, 14, "SaveReply", false, true, C::Ignore, S::Save},
        {AwaitingDevice, 15, "AwaitingDevice", false, false, C::CloseThenOpen, S::Reopen},
    };
    // A state added to the enum without a row here stops the build, so no state goes untested.
    static_assert(std::size(rows) == vxl::LINK_STATE_COUNT);
    for (const StateRow& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(vxl::number(r.state), r.number);
        EXPECT_STREQ(vxl::name(r.state), r.name);
        EXPECT_EQ(vxl::awaitsCommand(r.state), r.awaitsCommand);
        EXPECT_EQ(vxl::inExchange(r.state), r.inExchange);
        EXPECT_EQ(vxl::deviceChoice(r.state), r.deviceChoice);
        EXPECT_EQ(vxl::stepFor(r.state), r.step);
    }
}

// ---- Opening -------------------------------------------------------------

struct OpeningCase {
    // -1 stands for no device number: no select block is sent and RTS stays up after opening.
    std::int16_t deviceNumber;
    BYTE parity;
    // Whether RTS is up once the opening is done. With a device number it is up only while the
    // block goes out.
    bool runningRts;
    bool selectBlock;
};

TEST_F(LinkTest, OpeningConfiguresThePortAndTheLinesByDeviceNumber) {
    // 261 and 5 have to give the same block sum, as 261 - 256 = 5. Device 0 is a real number and
    // gets a block, unlike -1.
    const OpeningCase cases[] = {
        {-1, EVENPARITY, true, false},
        {5, NOPARITY, false, true},
        {261, NOPARITY, false, true}, // only the low 8 bits name the device
        {0, NOPARITY, false, true},
    };
    for (const OpeningCase& c : cases) {
        SCOPED_TRACE("device " + std::to_string(c.deviceNumber));
        // The port object lives through all cases and its counters run on, so each case compares
        // with the values it started from.
        const int opensBefore = comm->openCount();
        const auto linesBefore = comm->lineHistory().size();
        openLink(c.deviceNumber);
        ASSERT_EQ(vxl::theLink.state, vxl::LinkState::Resynchronising);
        EXPECT_EQ(comm->openCount(), opensBefore + 1);
        EXPECT_TRUE(comm->isOpen());

        const DCB dcb = comm->settings();
        EXPECT_EQ(dcb.BaudRate, 9600u);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        EXPECT_EQ(dcb.Parity, c.parity);
        EXPECT_EQ(dcb.fOutxCtsFlow, 1u);
        EXPECT_EQ(dcb.fOutxDsrFlow, 1u);
        EXPECT_EQ(dcb.CtsTimeout, 0xFFFFu);
        EXPECT_EQ(dcb.DsrTimeout, 0xFFFFu);

        // written() also takes the bytes away, which is why each case with a device number can
        // expect exactly 32.
        const Bytes out = written();
        const auto history = comm->lineHistory();
        const std::vector<std::string> lines(history.begin() + linesBefore, history.end());
        if (c.selectBlock) {
            ASSERT_EQ(out.size(), 32u);
            EXPECT_EQ(selectSum(out), c.deviceNumber & 0xFF) << hex(out);
            // The block is rebuilt from a fixed seed, so the link's clock has to stand at that
            // second when the port is opened.
            const auto expected = vxl::buildSelectBlock(c.deviceNumber, 1'700'000'000u);
            EXPECT_EQ(out, Bytes(expected.begin(), expected.end()));
            // Up for the block, RTS down once it has gone, then the running lines.
            EXPECT_EQ(lines, (std::vector<std::string>{"RTS+", "DTR+", "RTS-", "RTS-", "DTR+"}));
        } else {
            EXPECT_TRUE(out.empty()) << hex(out);
            EXPECT_EQ(lines, (std::vector<std::string>{"RTS+", "DTR+"}));
        }
        EXPECT_EQ(comm->rts(), c.runningRts);
        EXPECT_TRUE(comm->dtr());

        // -1 means that there is no dialog, as after a close.
        ASSERT_NE(vx::link::theLink.statusDialog, -1);
        EXPECT_TRUE(IsWindow(vx::link::theLink.statusDialog));
        EXPECT_EQ(statusText(), WAITING);
        EXPECT_FALSE(vxl::theLink.restoreStatusText);
        EXPECT_EQ(platform::test::timerInterval(window, vxl::LINK_TIMER), std::optional<UINT>(100));

        // The next case needs a closed link to open from.
        closeLink();
    }
}

TEST_F(LinkTest, SelectBlockSumsToTheDeviceOverOffsetsFiveToTwentySeven) {
    // The seeds include both ends of the 32-bit range. Devices above 255 wrap: 256 gives 0, 261
    // gives 5 and 9998 gives 9998 - 39 * 256 = 14.
    for (std::uint32_t seed : {0u, 1u, 42u, 1'700'000'000u, 0xFFFFFFFFu}) {
        for (std::int16_t device : {0, 5, 255, 256, 261, 9998}) {
            const auto block = vxl::buildSelectBlock(device, seed);
            EXPECT_EQ(selectSum(Bytes(block.begin(), block.end())), device & 0xFF)
                << "seed " << seed << " device " << device;
            EXPECT_EQ(block, vxl::buildSelectBlock(device, seed)) << "same seed, same block";
        }
    }
    // The blocks differ with the seed, also outside the summed bytes.
    EXPECT_NE(vxl::buildSelectBlock(5, 1), vxl::buildSelectBlock(5, 2));
}

TEST_F(LinkTest, SelectBlockIsSeededFromTheTimeInSeconds) {
    // Static, so that the lambda can read it without a capture. The test moves the time by
    // assigning to it.
    static std::time_t now = 1000;
    vxl::selectBlockClock = [] { return now; };
    // Without a seed argument the clock is read at the call, so one second later the block is
    // another one.
    EXPECT_EQ(vxl::buildSelectBlock(5), vxl::buildSelectBlock(5, 1000u));
    now = 1001;
    EXPECT_EQ(vxl::buildSelectBlock(5), vxl::buildSelectBlock(5, 1001u));
}

TEST_F(LinkTest, EachOpeningMakesANewDialogAndANewBlock) {
    static std::time_t now = 5000;
    vxl::selectBlockClock = [] { return now; };
    openLink(5);
    const HWND first = vx::link::theLink.statusDialog;
    const Bytes firstBlock = written();
    // Both values are set to what an earlier exchange could have left, so the checks below show
    // that the next opening puts them right.
    vxl::theLink.state = vxl::LinkState::Waiting;
    vxl::theLink.restoreStatusText = true;
    closeLink();
    EXPECT_FALSE(IsWindow(first));

    // One second on is enough for another seed; with the same second the two blocks would be
    // equal.
    now = 5001;
    openLink(5);
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Resynchronising);
    EXPECT_NE(vx::link::theLink.statusDialog, -1);
    EXPECT_TRUE(IsWindow(vx::link::theLink.statusDialog));
    EXPECT_EQ(statusText(), WAITING);
    EXPECT_FALSE(vxl::theLink.restoreStatusText);
    const Bytes secondBlock = written();
    EXPECT_EQ(selectSum(secondBlock), 5);
    EXPECT_NE(firstBlock, secondBlock);
    EXPECT_EQ(comm->openCount(), 2);
}

TEST_F(LinkTest, TheBlockLeavesWhileCtsIsLowOnEveryOpening) {
    openLink(5);
    // Takes the first block away, so that the sum below covers the second one alone.
    written();
    closeLink();
    // The handshake of the first opening is still set in the driver.
    comm->setCts(false);
    // With both lines low a port that obeys its handshake would hold the block back. The block
    // must leave all the same, and the settings read afterwards must show the handshake on again.
    comm->setDsr(false);
    openLink(5);
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Resynchronising);
    EXPECT_EQ(selectSum(written()), 5);
    const DCB dcb = comm->settings();
    EXPECT_EQ(dcb.fOutxCtsFlow, 1u);
    EXPECT_EQ(dcb.fOutxDsrFlow, 1u);
}

// The drain of the select block on a modelled UART, whose clock moves one
// millisecond with each reading of the link's: the block's wire time then
// passes in model time, however fast the machine spins.
platform::test::ModelledUart* drainModel = nullptr;

// The link polls this clock while it drains, and each poll carries the model one millisecond
// further, so the loop makes its own time pass. The model counts in microseconds, hence the
// division by 1000. drainModel has to be set before the clock is installed.
DWORD modelTick() {
    drainModel->runTo(drainModel->now() + std::chrono::milliseconds(1), 10000);
    return static_cast<DWORD>(drainModel->now().count() / 1000);
}

TEST_F(LinkTest, TheSelectBlockDrainGivesUpAfterItsWireTimeAndLetsThePortGo) {
    // Wire time is bytes times bits per byte over bits per millisecond. With 9600,n,8,1 a byte
    // takes 10 bits, so 32 * 10 / 9.6 is about 33.3 ms; with 300,e,7,2 it takes 11, so 32 * 11 /
    // 0.3 is about 1173.3 ms. A fixed limit would not suit both.
    struct Case {
        const char* settings;
        bool stalls;    // the line never takes the block
        double wire_ms; // the block's own time on the wire
    };
    const Case cases[] = {
        {"COM7:9600,n,8,1", false, 32 * 10 / 9.6},
        {"COM7:9600,n,8,1", true, 32 * 10 / 9.6},
        {"COM7:300,e,7,2", false, 32 * 11 / 0.3},
        {"COM7:300,e,7,2", true, 32 * 11 / 0.3},
    };
    std::printf("%-16s %-7s %13s %22s\n", "settings", "stalls", "wire (ms)", "drain ended at (ms)");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + (c.stalls ? " stalling" : ""));
        auto model = platform::test::installModelledUart(PORT);
        if (c.stalls) {
            model->stall();
        }
        drainModel = model.get();
        vxl::drainClock = modelTick;
        // The request is filled in by hand because each case brings its own speed and frame; the
        // step after it does the opening and the drain.
        vxl::PortSelection selection;
        selection.deviceNumber = 5;
        std::snprintf(selection.portName.data(), selection.portName.size(), "%s", PORT);
        std::snprintf(selection.portSettings.data(), selection.portSettings.size(), "%s",
                      c.settings);
        vxl::requestOpen(selection);
        step();

        const double ended_ms = static_cast<double>(model->now().count()) / 1000;
        std::printf("%-16s %-7s %13.1f %22.1f\n", c.settings, c.stalls ? "yes" : "no", c.wire_ms,
                    ended_ms);
        EXPECT_EQ(vxl::theLink.state,
                  c.stalls ? vxl::LinkState::AwaitingDevice : vxl::LinkState::Resynchronising);
        // A block that never leaves is handled as a lost device, without asking the user.
        EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
        if (c.stalls) {
            // The drain may give up only after the wire time plus its margin, and the 3 ms above
            // that allow for the one-millisecond steps of the model clock.
            EXPECT_GE(ended_ms, c.wire_ms + vxl::SELECT_DRAIN_MARGIN_MS);
            EXPECT_LE(ended_ms, c.wire_ms + vxl::SELECT_DRAIN_MARGIN_MS + 3);
            EXPECT_EQ(vxl::theLink.portId, -1) << "a port whose output never leaves is let go";
            EXPECT_TRUE(model->frames().empty());
        } else {
            EXPECT_LE(ended_ms, c.wire_ms + 2) << "the drain ends when the block has left";
            EXPECT_GE(vxl::theLink.portId, 0);
            Bytes block;
            for (const auto& frame : model->frames()) {
                block.push_back(frame.byte);
            }
            ASSERT_EQ(block.size(), 32u);
            EXPECT_EQ(selectSum(block), 5);
        }
        closeLink();
        // The real clock goes back in before the model is let go at the end of the loop body;
        // modelTick would otherwise run on a pointer to a model that is gone.
        vxl::drainClock = GetTickCount;
        platform::test::removeModelledUart(PORT);
    }
}

// ---- The port cannot be opened -----------------------------------------------

TEST_F(LinkTest, NoToThePortErrorEndsTheApplication) {
    // COM9 leads nowhere.
    fs::create_symlink(home / "no-such-device", home / "dosdevices" / "com9");
    int boxes = 0;
    // The hook answers from inside the open box. Without it the step would not return, since the
    // box is modal.
    platform::test::setModalHook([&](HWND box) {
        ++boxes;
        platform::test::clickButton(box, IDNO);
    });
    vxl::PortSelection com9;
    std::snprintf(com9.portName.data(), com9.portName.size(), "COM9:");
    std::snprintf(com9.portSettings.data(), com9.portSettings.size(), "COM9:9600,e,8,1");
    vxl::requestOpen(com9);
    step();

    EXPECT_EQ(boxes, 1);
    // Taking the boxes also empties the record, so the count covers this opening alone.
    const auto shown = platform::test::takeMessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, window);
    EXPECT_EQ(shown[0].text, "Error opening COM9:, Retry ? (check Trellan)");
    EXPECT_EQ(shown[0].caption, "Vessaro - Communicatons Error");
    EXPECT_EQ(shown[0].type, MB_YESNO | MB_ICONSTOP);
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Closed);
    EXPECT_EQ(vx::link::theLink.statusDialog, -1);
    EXPECT_FALSE(platform::test::timerInterval(window, vxl::LINK_TIMER).has_value());
    // The quit check comes last because it empties the message queue.
    EXPECT_TRUE(quitQueued());
}

// Service mode for one test.
class ServiceMode {
  public:
    // Tied to the object's lifetime, so the mode is switched off again even when an ASSERT leaves
    // the test early.
    ServiceMode() { platform::setServiceMode(true); }
    ~ServiceMode() { platform::setServiceMode(false); }
};

TEST_F(LinkTest, InServiceModeAPortThatWillNotOpenIsAwaitedWithoutABox) {
    const ServiceMode service;
    // The port refuses to open from here on, until restore().
    comm->fail();
    vxl::PortSelection selection;
    std::snprintf(selection.portName.data(), selection.portName.size(), "%s", PORT);
    std::snprintf(selection.portSettings.data(), selection.portSettings.size(), "%s9600,n,8,1",
                  PORT);
    selection.deviceNumber = 5;
    vxl::requestOpen(selection);
    // Each try that fails waits twice as long for the next, up to 30 s.
    for (const UINT delay : {1000u, 2000u, 4000u, 8000u, 16000u, 30000u, 30000u}) {
        step();
        ASSERT_EQ(vxl::theLink.state, vxl::LinkState::AwaitingDevice);
        EXPECT_EQ(platform::test::timerInterval(window, vxl::LINK_TIMER), delay);
    }
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
    EXPECT_EQ(statusText(), "Waiting for the Device to Come Back");
    // Seven tries have failed and none counts as an opening; no byte of the select block has gone
    // out either.
    EXPECT_EQ(comm->openCount(), 0);
    EXPECT_TRUE(written().empty());

    comm->restore();
    step();
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Resynchronising);
    EXPECT_EQ(comm->openCount(), 1);
    EXPECT_EQ(selectSum(written()), 5) << "the device-select block goes out as on any opening";
    EXPECT_EQ(statusText(), WAITING);
    // The step interval is back at once; the long retry delay does not carry over into the open
    // link.
    EXPECT_EQ(platform::test::timerInterval(window, vxl::LINK_TIMER), 100u);
}

TEST_F(LinkTest, ALostDeviceIsReopenedWithItsSelectBlockAndTheDialogSaysItWaits) {
    openLink(5);
    const HWND dialog = vxl::theLink.statusDialog;
    // Checks the first block and takes it away, so the one read after the reopening can only be
    // the second.
    ASSERT_EQ(selectSum(written()), 5);
    // The loss shows at the next step. This test runs without service mode: an open port that goes
    // away is awaited there too, with no box.
    comm->fail();
    step();
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::AwaitingDevice);
    EXPECT_FALSE(comm->isOpen());
    EXPECT_EQ(vxl::theLink.statusDialog, dialog) << "the dialog stays, with its text changed";
    EXPECT_EQ(statusText(), "Waiting for the Device to Come Back");
    EXPECT_EQ(platform::test::timerInterval(window, vxl::LINK_TIMER), vxl::RETRY_FIRST_MS);

    comm->restore();
    step();
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Resynchronising);
    EXPECT_EQ(comm->openCount(), 2);
    // Coming back keeps the same dialog window, whereas closing and opening by hand makes a new
    // one.
    EXPECT_EQ(vxl::theLink.statusDialog, dialog);
    EXPECT_EQ(statusText(), WAITING);
    EXPECT_EQ(selectSum(written()), 5);
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
}

struct LogRow {
    const char* event;
    // A plain function on the base fixture. The rows cast to LinkLogTest, which is what the
    // running test object is, to reach the helpers it makes public.
    void (*act)(LinkFixture& t);
    std::vector<std::string> lines;
};

// The fixture's helpers, reachable from the rows.
class LinkLogTest : public LinkFixture {
  public:
    using LinkFixture::closeLink;
    using LinkFixture::comm;
    using LinkFixture::feed;
    using LinkFixture::openLink;
    using LinkFixture::step;
    using LinkFixture::storeJobs;
};

TEST_F(LinkLogTest, EachEventOfTheLinkIsOneLine) {
    const std::string device = platform::portDescription(PORT);
    const auto open = [](LinkFixture& t) { static_cast<LinkLogTest&>(t).openLink(-1); };
    // The rows are one story on one link and depend on their order: each starts in the state that
    // the row before left, so a row cannot be moved or dropped alone.
    const LogRow rows[] = {
        {"opened", open, {"vessaro: info: COM7: opened " + device}},
        {"lost while waiting",
         [](LinkFixture& t) {
             auto& l = static_cast<LinkLogTest&>(t);
             l.comm->fail();
             l.step();
         },
         {"vessaro: warn: COM7: device lost; waiting for it to come back"}},
        {"tried again, still away",
         [](LinkFixture& t) { static_cast<LinkLogTest&>(t).step(); },
         {"vessaro: warn: COM7: cannot open " + device + ": the device refused"}},
        {"tried again for the same reason",
         [](LinkFixture& t) { static_cast<LinkLogTest&>(t).step(); },
         {}}, // at debug level only
        {"reopened",
         [](LinkFixture& t) {
             auto& l = static_cast<LinkLogTest&>(t);
             l.comm->restore();
             l.step();
         },
         {"vessaro: info: COM7: reopened " + device}},
        {"lost during a save",
         [](LinkFixture& t) {
             auto& l = static_cast<LinkLogTest&>(t);
             // A save of job 7 that announces 100 bytes, none of which arrive. After the reopening
             // the first step finds the command code and the second reads the packet, so the loss
             // falls while the data is awaited.
             l.feed(packet(1, 7, 100, 0));
             l.step(2);
             l.comm->fail();
             l.step();
         },
         {"vessaro: warn: COM7: device lost, save of job 7 given up; waiting for it to come "
          "back"}},
        {"back, then lost before a recall's go-ahead",
         [](LinkFixture& t) {
             auto& l = static_cast<LinkLogTest&>(t);
             l.comm->restore();
             l.step();
             // The job has to exist before the recall is asked for. The three steps then bring the
             // exchange as far as waiting for the plotter's go-ahead, where the port fails.
             l.storeJobs({1});
             l.feed(packet(2, 1, 0, 0));
             l.step(3);
             l.comm->fail();
             l.step();
         },
         {"vessaro: info: COM7: reopened " + device,
          "vessaro: warn: COM7: device lost, recall of job 1 given up; waiting for it to come "
          "back"}},
        {"closed while awaited",
         [](LinkFixture& t) { static_cast<LinkLogTest&>(t).closeLink(); },
         {}},
        {"opened with a device number",
         [](LinkFixture& t) {
             auto& l = static_cast<LinkLogTest&>(t);
             // The port is still failing from the recall row, and the close in between did not
             // change that.
             l.comm->restore();
             l.openLink(5);
         },
         {"vessaro: info: COM7: opened " + device + ", device-select block sent"}},
        {"closed",
         [](LinkFixture& t) { static_cast<LinkLogTest&>(t).closeLink(); },
         {"vessaro: info: COM7: closed"}},
    };
    // Started after the description has been read, so only lines written by the rows are captured.
    platform::test::LogCapture log;
    for (const LogRow& row : rows) {
        SCOPED_TRACE(row.event);
        row.act(*this);
        // take() empties the capture, so each row is compared with its own lines alone; an empty
        // list means that the event must stay silent.
        EXPECT_EQ(log.take(), row.lines);
    }
}

TEST_F(LinkTest, YesToThePortErrorRetriesAtOnceAsOftenAsAsked) {
    fs::create_symlink(home / "no-such-device", home / "dosdevices" / "com9");
    // Declared outside the hook, so that the device made in it outlives the box and can be
    // examined afterwards.
    std::shared_ptr<platform::test::MemoryComm> late;
    int boxes = 0;
    platform::test::setModalHook([&](HWND box) {
        // The device appears after the second refusal.
        if (++boxes == 2) {
            late = platform::test::installMemoryComm("COM9:");
        }
        platform::test::clickButton(box, IDYES);
    });
    vxl::PortSelection com9;
    std::snprintf(com9.portName.data(), com9.portName.size(), "COM9:");
    std::snprintf(com9.portSettings.data(), com9.portSettings.size(), "COM9:9600,e,8,1");
    vxl::requestOpen(com9);
    step();

    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(platform::test::takeMessageBoxes().size(), 2u);
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->isOpen());
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Resynchronising);
    EXPECT_EQ(statusText(), WAITING);
    EXPECT_EQ(platform::test::timerInterval(window, vxl::LINK_TIMER), std::optional<UINT>(100));
    EXPECT_FALSE(quitQueued());
    // The link lets the port go before the device behind it is removed.
    closeLink();
    platform::test::removeMemoryComm("COM9:");
}

// ---- The steps' grid --------------------------------------------------------

// The steps keep one grid: the next step falls due at the first grid point
// after the step began, however late the step or its wake-up; one that came
// before its time (not the timer's) leaves the due point as it was.
TEST_F(LinkTest, EachStepIsDueAtTheNextPointOfOneGrid) {
    using std::chrono::milliseconds;
    struct GridCase {
        const char* what;
        // How long ago the step was due when it runs; a negative value puts the due point in the
        // future.
        milliseconds late;
        // A step 60 ms late still has the next point 40 ms ahead, so 1. At 250 ms late, the points
        // at 100 and 200 have passed and the one at 300 is next, so 3. A step 50 ms early moves
        // nothing, so 0.
        int pointsOn; // the next due point, in periods after the one before
    };
    const GridCase cases[] = {
        {"on time", milliseconds(0), 1},
        {"late", milliseconds(60), 1},
        {"a period late: one point missed", milliseconds(100), 2},
        {"two and a half periods late", milliseconds(250), 3},
        {"before its time", milliseconds(-50), 0},
    };
    openWaiting();
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The due point is set back by hand instead of waiting, so the step finds itself late by
        // the chosen amount.
        const auto due = platform::TimerClock::now() - c.late;
        vxl::theLink.tickDue = due;
        step();
        ASSERT_TRUE(vxl::theLink.tickDue.has_value());
        EXPECT_EQ(*vxl::theLink.tickDue, due + c.pointsOn * milliseconds(vxl::LINK_STEP_MS));
        // Lateness moves the due point but leaves the timer's interval alone.
        EXPECT_EQ(platform::test::timerInterval(window, vxl::LINK_TIMER),
                  std::optional<UINT>(vxl::LINK_STEP_MS));
    }
}

// ---- No timer left ---------------------------------------------------------

// SetTimer fails while the main window handle is stale; the box's hook can
// mend it before it answers.
struct TimerCase {
    const char* what;
    // One answer for each box expected; their number is also the number of failed tries.
    std::vector<int> answers;
    vxl::LinkState state;
    bool quit;
};

TEST_F(LinkTest, InServiceModeNoTimerEndsTheApplicationWithAFailureAndNoBox) {
    const ServiceMode service;
    openWaiting();
    // A window made and destroyed at once leaves a handle that was real and is no longer valid,
    // which makes SetTimer fail.
    HWND stale =
        CreateWindow("LinkTest", "stale", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, 0, 0, 1, nullptr);
    DestroyWindow(stale);
    // The timer set by the opening is removed, so the one that the step asks for is really a new
    // one.
    KillTimer(window, vxl::LINK_TIMER);
    vxl::theLink.host.window = stale;
    platform::test::LogCapture log;
    step();
    // The good handle goes back as soon as the step is over, so the rest of the test and the
    // fixture work on the real window.
    vxl::theLink.host.window = window;
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Closed);
    EXPECT_FALSE(comm->isOpen());
    MSG msg{};
    bool quit = false;
    // quitQueued() reports exit code 0 alone, so the queue is searched here by hand and the
    // message kept for its code, which is 1 for an ending by failure.
    while (!quit && PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        quit = msg.message == WM_QUIT;
    }
    ASSERT_TRUE(quit);
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"vessaro: warn: COM7: no timer for the link: ending",
                                        "vessaro: info: COM7: closed"}));
}

TEST_F(LinkTest, NoTimerAsksUntilRetryWorksOrCancelEndsTheApplication) {
    const TimerCase cases[] = {
        {"retry once and succeed", {IDRETRY}, vxl::LinkState::Waiting, false},
        {"retry twice and succeed", {IDRETRY, IDRETRY}, vxl::LinkState::Waiting, false},
        {"cancel", {IDCANCEL}, vxl::LinkState::Closed, true},
    };
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.what);
        openWaiting();
        HWND stale =
            CreateWindow("LinkTest", "stale", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, 0, 0, 1, nullptr);
        DestroyWindow(stale);
        KillTimer(window, vxl::LINK_TIMER);
        std::size_t asked = 0;
        platform::test::setModalHook([&](HWND box) {
            const int answer = c.answers[asked++];
            // The handle is mended during the last box, so that the retry after it succeeds; on
            // Cancel the link shuts down with the real window.
            if (asked == c.answers.size()) {
                vxl::theLink.host.window = window; // a timer can be had again
            }
            platform::test::clickButton(box, answer);
        });
        vxl::theLink.host.window = stale;
        // One step covers the boxes and the retries; it does not return until a timer is had or
        // the user cancels.
        step();
        // The hook holds references to variables of this round of the loop, so it must not outlive
        // it.
        platform::test::setModalHook({});
        vxl::theLink.host.window = window;

        EXPECT_EQ(asked, c.answers.size());
        const auto shown = platform::test::takeMessageBoxes();
        ASSERT_EQ(shown.size(), c.answers.size());
        EXPECT_EQ(shown[0].text, "No System Timers available");
        EXPECT_EQ(shown[0].caption, "Vessaro");
        EXPECT_EQ(shown[0].type, MB_RETRYCANCEL | MB_ICONEXCLAMATION);
        EXPECT_EQ(vxl::theLink.state, c.state);
        EXPECT_EQ(quitQueued(), c.quit);
        // Cancel has closed the link already, so the round ends with checks and no closeLink();
        // the other branch still has an open port to close.
        if (c.quit) {
            // The port and the lines are let go on the way out.
            EXPECT_FALSE(comm->isOpen());
            EXPECT_FALSE(comm->rts());
            EXPECT_FALSE(comm->dtr());
            EXPECT_EQ(vx::link::theLink.statusDialog, -1);
            EXPECT_FALSE(platform::test::timerInterval(window, vxl::LINK_TIMER).has_value());
        } else {
            EXPECT_EQ(platform::test::timerInterval(window, vxl::LINK_TIMER),
                      std::optional<UINT>(100));
            closeLink();
        }
    }
}

// ---- Closing ---------------------------------------------------------------

TEST_F(LinkTest, ClosingDropsTheLinesClosesThePortAndDestroysTheDialog) {
    // The states are set directly, without the exchange that leads to them, to show that closing
    // does not depend on how far an exchange had come.
    for (const vxl::LinkState state :
         {vxl::LinkState::Resynchronising, vxl::LinkState::Waiting, vxl::LinkState::SearchGoAhead,
          vxl::LinkState::StatusReply, vxl::LinkState::SaveData}) {
        SCOPED_TRACE(std::string("closed in state ") + vxl::name(state));
        openLink(5);
        const HWND dialog = vx::link::theLink.statusDialog;
        vxl::theLink.state = state;
        closeLink();
        EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Closed);
        EXPECT_FALSE(comm->isOpen());
        EXPECT_FALSE(comm->rts());
        EXPECT_FALSE(comm->dtr());
        const auto lines = comm->lineHistory();
        // The history runs on through the rounds, so only its last two entries belong to this
        // close: RTS falls first, then DTR.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "RTS-");
        EXPECT_EQ(lines.back(), "DTR-");
        EXPECT_EQ(vx::link::theLink.statusDialog, -1);
        EXPECT_FALSE(IsWindow(dialog));
        EXPECT_FALSE(platform::test::timerInterval(window, vxl::LINK_TIMER).has_value());
        // Takes away the select block of this round's opening.
        written();
    }
}

TEST_F(LinkTest, ClosingWithoutAnOpenPortTouchesNothing) {
    // The closing step is run with no port behind it. It has to reach Closed without moving a line
    // or setting a timer.
    vxl::theLink.state = vxl::LinkState::Closing;
    vxl::linkStep();
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Closed);
    EXPECT_TRUE(comm->lineHistory().empty());
    EXPECT_EQ(comm->openCount(), 0);
    EXPECT_FALSE(platform::test::timerInterval(window, vxl::LINK_TIMER).has_value());
}

TEST_F(LinkTest, AStrayTickInStateZeroDoesNothing) {
    openWaiting();
    closeLink();
    // A status request that would be answered if the port were still read, which makes the silence
    // below mean something.
    feed(packet(3, 0, 0, 0));
    const auto linesBefore = comm->lineHistory();
    // The step is called directly here and then once more through a posted WM_TIMER, so both ways
    // into it are covered.
    vxl::linkStep();
    // And one that comes through the main window's queue.
    PostMessage(window, WM_TIMER, vxl::LINK_TIMER, 0);
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        DispatchMessage(&msg);
    }
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Closed);
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(comm->lineHistory(), linesBefore);
    EXPECT_EQ(comm->openCount(), 1);
    EXPECT_EQ(vx::link::theLink.statusDialog, -1);
    EXPECT_FALSE(platform::test::timerInterval(window, vxl::LINK_TIMER).has_value());
}

// ---- Resynchronising -------------------------------------------------------

struct ResyncCase {
    const char* what;
    Bytes input;
    // After each step: the state and the bytes still waiting.
    std::vector<std::pair<vxl::LinkState, UINT>> after;
};

TEST_F(LinkTest, ResynchronisingDropsOneByteAStepUntilACommandCode) {
    using enum vxl::LinkState;
    // A step acts only with five bytes waiting, the size of a packet. It then looks at the first
    // byte: 1 to 4 is a command code and stays, anything else is dropped. From nine bytes 0, 9, 5
    // and 0xFF go one at a time, leaving five with the 2 in front. In the last case one drop
    // leaves four, so the 3 further back is not reached.
    const ResyncCase cases[] = {
        {"four bytes are left alone", {0, 0, 0, 0}, {{Resynchronising, 4}, {Resynchronising, 4}}},
        {"a command code first stays in the queue", {3, 0, 0, 0, 0}, {{Waiting, 5}}},
        {"every command code counts", {4, 1, 1, 1, 1}, {{Waiting, 5}}},
        {"code 0 and codes above 4 are dropped",
         {0, 9, 5, 0xFF, 2, 0, 0, 0, 0},
         {{Resynchronising, 8},
          {Resynchronising, 7},
          {Resynchronising, 6},
          {Resynchronising, 5},
          {Waiting, 5}}},
        {"dropping stops below five bytes",
         {7, 7, 3, 0, 0},
         {{Resynchronising, 4}, {Resynchronising, 4}}},
    };
    for (const ResyncCase& c : cases) {
        SCOPED_TRACE(c.what);
        openLink(-1);
        feed(c.input);
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            step();
            EXPECT_EQ(vxl::theLink.state, c.after[i].first) << "after step " << i + 1;
            EXPECT_EQ(vxl::inputCount(), c.after[i].second) << "after step " << i + 1;
        }
        EXPECT_TRUE(written().empty());
        closeLink();
    }
}

TEST_F(LinkTest, AfterResynchronisingTheNextStepReadsThePacket) {
    openLink(-1);
    // Six bytes: dropping the stray 0x55 leaves exactly one packet, with code 3 first and 4 as its
    // checksum byte.
    feed({0x55, 3, 1, 2, 3, 4});
    step(); // drops 0x55
    step(); // finds 3
    ASSERT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
    // Finding the code only changes the state. The packet is read, and answered, by the step after
    // it.
    EXPECT_TRUE(written().empty());
    step();
    EXPECT_EQ(written(), Bytes({9, 0, 0, 0, 0}));
    EXPECT_EQ(vxl::theLink.receivedPacket.kind, 3);
    EXPECT_EQ(vxl::theLink.receivedPacket.checksum, 4);
    EXPECT_EQ(vxl::inputCount(), 0u);
}

// ---- Waiting and the status reply ------------------------------------------

TEST_F(LinkTest, APacketIsReadOnlyWithFiveBytesWaiting) {
    openWaiting();
    // One byte short of a packet. The four bytes stay in the queue through three steps, so the
    // fifth completes them and nothing is lost.
    feed({3, 0, 0, 0});
    step(3);
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(vxl::inputCount(), 4u);
    EXPECT_EQ(statusText(), WAITING);
    feed({0});
    step();
    EXPECT_EQ(written(), Bytes({9, 0, 0, 0, 0}));
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
}

TEST_F(LinkTest, APacketLostBetweenItsCountAndItsReadIsNoCommand) {
    openWaiting();
    // A job of three bytes: title length 1, the title "X" and a zero. The save packet announces
    // the length 3 and the 8-bit sum of these bytes, so the job is accepted and its packet remains
    // as the last one read.
    const Bytes job = {1, 'X', 0};
    feed(packet(1, 20, 3, sum8(job))); // a save, stored and answered
    step();
    feed(job);
    step(2);
    ASSERT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
    ASSERT_TRUE(hasFile("020.vxo"));

    feed(packet(3, 0, 0, 0));
    // Counted by the step's one look at the port, gone before its read.
    comm->failAfterReceives(1);
    step();
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting) << "the save was dispatched again";
    EXPECT_EQ(vxl::theLink.receivedPacket.kind, 0);
}

TEST_F(LinkTest, InStateFourAnyFirstByteStartsAPacket) {
    openWaiting();
    // Waiting does not search for a command code as resynchronising does. The five bytes are taken
    // as a packet whatever the first is, and the unknown code 0x41 is answered with an 8 in the
    // second byte of the reply.
    feed({0x41, 3, 3, 3, 3});
    step();
    EXPECT_EQ(written(), Bytes({9, 8, 0, 0, 0}));
}

TEST_F(LinkTest, AStatusReplyWaitsForCtsAndGoesOutOnTheFirstStepItMay) {
    openWaiting();
    // With CTS low the packet is still read, but the reply cannot leave. The link stays in
    // StatusReply and tries again at each step, so the answer goes out once and is not lost.
    comm->setCts(false);
    feed(packet(3, 0, 0, 0));
    step();
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::StatusReply);
    EXPECT_TRUE(written().empty());
    step(2);
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::StatusReply);
    EXPECT_TRUE(written().empty());
    comm->setCts(true);
    step();
    EXPECT_EQ(written(), Bytes({9, 0, 0, 0, 0}));
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
    // The waiting text is not put back here but left for the next step.
    EXPECT_TRUE(vxl::theLink.restoreStatusText);
}

TEST_F(LinkTest, TheWaitingTextReturnsInTheStepAfterAnExchange) {
    storeJobs({3});
    openWaiting();
    feed(packet(4, 0, 0, 0));
    step();
    EXPECT_EQ(statusText(), "Search Command From Plotter");
    step(); // the reply
    // Five zero bytes are the plotter's go-ahead for the title. The text of the search stays up
    // through the step that ends the exchange, so even a short exchange can be seen for one step.
    feed({0, 0, 0, 0, 0});
    step(); // the go-ahead and the title: the exchange ends here
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
    EXPECT_EQ(statusText(), "Search Command From Plotter");
    step();
    EXPECT_EQ(statusText(), WAITING);
    EXPECT_FALSE(vxl::theLink.restoreStatusText);
}

TEST_F(LinkTest, EveryStepOnAnOpenPortKeepsTheTimerAtOneHundredMilliseconds) {
    openWaiting();
    // Gives SaveData something to wait for: none of the 100 bytes arrives, so the state holds.
    vxl::theLink.saveLength = 100;
    using enum vxl::LinkState;
    for (const vxl::LinkState state :
         {Resynchronising, Waiting, SearchGoAhead, SearchReply, StatusReply, RecallGoAhead,
          RecallReply, SaveData, SaveReply}) {
        vxl::theLink.state = state;
        comm->setCts(false); // nothing leaves, nothing changes
        step();
        EXPECT_EQ(platform::test::timerInterval(window, vxl::LINK_TIMER), std::optional<UINT>(100))
            << "state " << state;
    }
    comm->setCts(true);
}

TEST_F(LinkTest, TheStatusDialogProcedureHandlesNothing) {
    // FALSE leaves each message to the default handling, so even the OK command has no effect of
    // its own.
    EXPECT_EQ(vxl::VX_HAPPEN(0, WM_INITDIALOG, 0, 0), FALSE);
    EXPECT_EQ(vxl::VX_HAPPEN(0, WM_COMMAND, IDOK, 0), FALSE);
}

TEST_F(LinkTest, TheLineTraceRecordsWhatCrossesTheLine) {
    const fs::path trace = home / "line.trace";
    setenv("VESSARO_TRACE", trace.c_str(), 1);
    openLink(5);
    // Skips the resynchronising step, so that the single step below reads the packet and answers
    // it.
    vxl::theLink.state = vxl::LinkState::Waiting;
    feed(packet(3, 0, 0, 0));
    step();
    // Switched off before the file is read, so later tests do not write to it.
    unsetenv("VESSARO_TRACE");
    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Drops everything before the first space, a column that the test does not compare.
        lines.push_back(line.substr(line.find(' ')));
    }
    ASSERT_EQ(lines.size(), 4u);
    // rfind with position 0 is a test for a prefix. The 32 bytes of the block and the start of the
    // grid are left open, while the two packets below are compared in full.
    EXPECT_EQ(lines[0].rfind(" PC->plotter LinkState=1 32: ", 0), 0u) << lines[0];
    // The open step starts the steps' grid.
    EXPECT_EQ(lines[1].rfind(" steps every 100 ms from ", 0), 0u) << lines[1];
    // LinkState shows the number of the state at that moment: the packet is traced in Dispatching
    // (5) and the reply in StatusReply (9), both within the one step.
    EXPECT_EQ(lines[2], " plotter->PC LinkState=5 5: 03 00 00 00 00");
    EXPECT_EQ(lines[3], " PC->plotter LinkState=9 5: 09 00 00 00 00");
}

} // namespace
