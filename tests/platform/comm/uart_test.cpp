// Output pacing on a UART, over the modelled UART: what still leaves after
// CTS or DSR drops, and the gaps in a whole job going out while the program
// calls late or not at all. The model's clock is its own, so the figures are
// the design's, not the machine's; each table is printed as it is checked.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

#include "testing/core.h"
#include "win/comm.h"

namespace {

using Bytes = std::vector<BYTE>;
using Micros = platform::test::ModelledUart::Micros;
using Frame = platform::test::ModelledUart::Frame;
using std::chrono::milliseconds;
constexpr const char* PORT = "COM8:";
constexpr int JOB = 5128;
constexpr int REAL_TIMEOUT_MS = 60000;

Bytes job() {
    Bytes bytes(JOB);
    std::iota(bytes.begin(), bytes.end(), BYTE{7});
    return bytes;
}

Bytes bytesOf(const std::vector<Frame>& frames) {
    Bytes bytes;
    for (const Frame& f : frames) {
        bytes.push_back(f.byte);
    }
    return bytes;
}

double ms(Micros t) {
    return static_cast<double>(t.count()) / 1000.0;
}

class ModelledLine : public ::testing::Test {
  protected:
    void SetUp() override { model = platform::test::installModelledUart(PORT); }
    void TearDown() override {
        if (cid >= 0) {
            CloseComm(cid);
        }
        platform::test::removeModelledUart(PORT);
    }
    // 8 data bits, no parity, one stop bit: ten bits a frame.
    void open(UINT baud, bool flowControl) {
        cid = OpenComm(PORT, JOB, JOB);
        ASSERT_GE(cid, 0);
        DCB dcb;
        ASSERT_EQ(GetCommState(cid, &dcb), 0);
        dcb.BaudRate = baud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutxCtsFlow = flowControl ? 1 : 0;
        dcb.fOutxDsrFlow = flowControl ? 1 : 0;
        ASSERT_EQ(SetCommState(&dcb), 0);
    }
    void writeJob() {
        const Bytes bytes = job();
        ASSERT_EQ(WriteComm(cid, bytes.data(), JOB), JOB);
    }

    std::shared_ptr<platform::test::ModelledUart> model;
    int cid = -1;
};

TEST_F(ModelledLine, AtMostSixteenBytesLeaveAfterCtsOrDsrDropsAndTheRestFollowsWhole) {
    using Line = void (platform::test::ModelledUart::*)(bool, Micros);
    const Line cts = &platform::test::ModelledUart::setCts;
    const Line dsr = &platform::test::ModelledUart::setDsr;
    struct Case {
        const char* line;
        Line set;
        UINT baud;
    };
    const Case cases[] = {
        {"CTS", cts, 9600},
        {"DSR", dsr, 9600},
        {"CTS", cts, 19200},
        {"DSR", dsr, 19200},
    };
    // Drops at every quarter millisecond over a few of the writer's rounds,
    // the worst of them shown: right after a top-up the kernel holds most.
    std::printf("%-4s %6s %16s %22s %19s\n", "line", "baud", "drops (ms)", "most bytes after one",
                "latest resume (ms)");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " at " + std::to_string(c.baud));
        const Micros first = milliseconds(250);
        const Micros last = first + milliseconds(30);
        long most = 0;
        Micros latest{0};
        for (Micros drop = first; drop <= last; drop += Micros(250)) {
            SetUp();
            const Micros raise = drop + milliseconds(40);
            ((*model).*c.set)(false, drop);
            ((*model).*c.set)(true, raise);
            open(c.baud, true);
            ASSERT_TRUE(model->runTo(Micros(0), REAL_TIMEOUT_MS));
            writeJob();
            ASSERT_TRUE(model->runUntilIdle(REAL_TIMEOUT_MS));

            const std::vector<Frame> frames = model->frames();
            ASSERT_EQ(bytesOf(frames), job()) << "the job must arrive whole and in order";
            const long after = std::count_if(frames.begin(), frames.end(), [&](const Frame& f) {
                return f.end > drop && f.start < raise;
            });
            const auto resumed = std::find_if(frames.begin(), frames.end(),
                                              [&](const Frame& f) { return f.start >= raise; });
            ASSERT_NE(resumed, frames.end());
            EXPECT_LE(after, 16) << "drop at " << ms(drop) << " ms";
            most = std::max(most, after);
            latest = std::max(latest, resumed->start - raise);
            TearDown();
        }
        std::printf("%-4s %6u %7.1f to %5.1f %22ld %19.1f\n", c.line, c.baud, ms(first), ms(last),
                    most, ms(latest));
        EXPECT_LE(latest, milliseconds(10)) << "output must go on once the line is up";
    }
}

TEST_F(ModelledLine, AWholeJobLeavesWithoutGapsHoweverLateTheProgramCalls) {
    struct Case {
        const char* name;
        bool flowControl;
        std::vector<int> steps_ms; // when the program calls the driver
    };
    std::vector<int> onTime;
    std::vector<int> late;
    for (int t = 100; t <= 6000; t += 100) {
        onTime.push_back(t);
        // The step due at 300 ms comes 500 ms late; the grid goes on from it.
        late.push_back(t < 300 ? t : t + 500);
    }
    const Case cases[] = {
        {"steps every 100 ms", true, onTime},
        {"a step 500 ms late", true, late},
        {"no step at all", true, {}},
        {"no flow control, no step", false, {}},
    };
    const UINT baud = 9600;
    std::printf("%-26s %16s %12s\n", "case", "longest gap (ms)", "time / ideal");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        open(baud, c.flowControl);
        ASSERT_TRUE(model->runTo(Micros(0), REAL_TIMEOUT_MS));
        writeJob();
        for (int t : c.steps_ms) {
            ASSERT_TRUE(model->runTo(milliseconds(t), REAL_TIMEOUT_MS));
            COMSTAT stat;
            GetCommError(cid, &stat); // as canSend and inputCount do
        }
        ASSERT_TRUE(model->runUntilIdle(REAL_TIMEOUT_MS));

        const std::vector<Frame> frames = model->frames();
        ASSERT_EQ(bytesOf(frames), job());
        Micros gap{0};
        for (std::size_t i = 1; i < frames.size(); ++i) {
            gap = std::max(gap, frames[i].start - frames[i - 1].end);
        }
        const Micros frame = frames.front().end - frames.front().start;
        const double ratio =
            static_cast<double>((frames.back().end - frames.front().start).count()) /
            static_cast<double>((frame * JOB).count());
        std::printf("%-26s %16.2f %12.4f\n", c.name, ms(gap), ratio);
        EXPECT_LE(gap, milliseconds(20));
        EXPECT_LE(ratio, 1.01);
        TearDown();
    }
}

} // namespace
