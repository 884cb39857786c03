// The whole application, its message loop running, serving a plotter on a
// pseudo-terminal while the host fails it: the device vanishes while the link
// is open, the job folder is deleted while it is current, a flood of random
// bytes arrives at full speed. The program must not crash, spin or stop
// painting, and must serve the plotter again once the fault is gone.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <random>
#include <sys/ioctl.h>
#include <tuple>
#include <unistd.h>

#include "app/state.h"
#include "jobstore/joblist.h"
#include "link/link.h"
#include "link/protocol.h"
#include "res/ids.h"
#include "support/app_fixture.h"
#include "support/link_fixture.h"
#include "support/memory.h"
#include "support/pty.h"
#include "win/comm.h"
#include "win/windows.h"

using namespace vxtest;
namespace fs = std::filesystem;
namespace vl = vx::link;

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class ReliabilityApp : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        pty = std::make_unique<PtyPair>();
        linkPort(*pty);
        home.writeProfile("tov.ini", tovIni({"Cutter=9999,0,0,0,0,0,COM1:"}, "C:\\VESSAROS"));
    }

    void linkPort(const PtyPair& to) {
        const fs::path link = home.path() + "/dosdevices/com1";
        std::error_code ignored;
        fs::remove(link, ignored);
        fs::create_symlink(to.slavePath(), link);
    }

    // Started, with the link open and waiting for the first command.
    void startServing() {
        ASSERT_TRUE(start());
        ASSERT_TRUE(platform::test::pumpUntil(
            [] { return vl::theLink.state == vl::LinkState::Resynchronising; }, 6000));
    }

    // What the plotter reads, the message loop running meanwhile.
    Bytes answer(std::size_t count, int timeout_ms = 3000) {
        Bytes got;
        for (int waited = 0; got.size() < count && waited < timeout_ms; waited += 20) {
            platform::test::pumpFor(10);
            const Bytes more = pty->read(count - got.size(), 10);
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    }

    // The window paints what it is asked to within the time given.
    bool paints(int timeout_ms = 2000) {
        InvalidateRect(vx::app::App.mainWindow, nullptr, TRUE);
        return platform::test::pumpUntil(
            [] { return platform::test::invalidBounds(vx::app::App.mainWindow).right == 0; },
            timeout_ms);
    }

    // A tick of LINK_TIMER as the main window handles it, at once.
    void hurriedTick() {
        KillTimer(vx::app::App.mainWindow, vl::LINK_TIMER);
        vl::linkStep();
        platform::test::pumpFor(0);
    }

    COMSTAT portStatus() {
        COMSTAT stat{};
        GetCommError(vl::theLink.portId, &stat);
        return stat;
    }

    std::unique_ptr<PtyPair> pty;
};

struct Vanishing {
    const char* name;
    void (*vanish)(PtyPair& pty);
    bool newDevice; // whether the device that comes back is a new one
    bool needsRoot; // to open a line that the program holds exclusively
};

const Vanishing VANISHINGS[] = {
    // The far end goes away: the slave reads EIO and polls as hung up.
    {"FarEndClosed", [](PtyPair& pty) { pty.closeMaster(); }, true, false},
    // The line itself is hung up; the same device can be opened afresh.
    {"LineHungUp",
     [](PtyPair& pty) {
         const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
         ASSERT_GE(fd, 0) << std::strerror(errno);
         ASSERT_EQ(::ioctl(fd, TIOCVHANGUP), 0) << std::strerror(errno);
         ::close(fd);
     },
     false, true},
};

class DeviceVanishes : public ReliabilityApp,
                       public ::testing::WithParamInterface<std::tuple<int, int>> {
  public:
    // The moments below are reached through these.
    using ReliabilityApp::answer;
    using ReliabilityApp::pty;
};

// Where the plotter is when its device goes: between exchanges, or half way
// through one that can now never end.
struct Moment {
    const char* name;
    void (*reach)(DeviceVanishes& d);
};

const Moment MOMENTS[] = {
    {"BetweenExchanges",
     [](DeviceVanishes& d) {
         d.pty->write(packet(3, 0, 0, 0));
         ASSERT_EQ(d.answer(5), packet(9, 0, 0, 0));
     }},
    {"DuringASave",
     [](DeviceVanishes& d) {
         d.pty->write(packet(1, 7, 100, 0));
         ASSERT_EQ(d.answer(5), packet(1, 7, 0, 0));
         d.pty->write(Bytes(10, 0x33));
         platform::test::pumpFor(300);
         ASSERT_EQ(vl::theLink.state, vl::LinkState::SaveData);
     }},
    // The part of the job that came would make a save of job 10 of its own.
    {"DuringASaveWhoseDataHoldsAPacket",
     [](DeviceVanishes& d) {
         d.pty->write(packet(1, 7, 100, 0));
         ASSERT_EQ(d.answer(5), packet(1, 7, 0, 0));
         Bytes part = packet(1, 10, 0, 0);
         part.resize(40, 0x33);
         d.pty->write(part);
         platform::test::pumpFor(300);
         ASSERT_EQ(vl::theLink.state, vl::LinkState::SaveData);
     }},
    {"BeforeARecallsGoAhead",
     [](DeviceVanishes& d) {
         d.pty->write(packet(2, 1, 0, 0));
         ASSERT_EQ(d.answer(5).size(), 5u);
         platform::test::pumpFor(300);
         ASSERT_EQ(vl::theLink.state, vl::LinkState::RecallGoAhead);
     }},
};

TEST_P(DeviceVanishes, NoSpinTheWindowPaintsAndThePortReopensWhenTheDeviceIsBack) {
    const Vanishing& way = VANISHINGS[std::get<0>(GetParam())];
    const Moment& moment = MOMENTS[std::get<1>(GetParam())];
    if (way.needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "only root opens a line held exclusively";
    }
    TempHome::writeJob(jobFolder() + "/001.vxo", "001-STORED", "PD;PU;");
    startServing();
    moment.reach(*this);
    if (HasFatalFailure()) {
        return;
    }

    way.vanish(*pty);
    if (way.newDevice) {
        // Another process may be given the old pseudo-terminal's number at
        // once: until the new device comes the home's link leads nowhere, as
        // the by-id link of an unplugged adapter does.
        const fs::path link = home.path() + "/dosdevices/com1";
        fs::remove(link);
        fs::create_symlink(home.path() + "/no-device", link);
    }
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        platform::test::pumpFor(250);
        ASSERT_TRUE(paints()) << "the window stopped painting";
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;
    // Polling a dead device in a loop would take the whole of a core.
    EXPECT_LT(cpu, wall / 2) << "CPU " << cpu << " s in " << wall << " s";
    EXPECT_TRUE(running());
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(jobFolder())) {
        files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    // The lock file is tried at start: it holds no job.
    EXPECT_EQ(files, (std::vector<std::string>{".jobs.lock", "001.vxo"}))
        << "a job the plotter never sent";

    if (way.newDevice) {
        // An exchange that can never end is given up; the port waits closed.
        EXPECT_EQ(vl::theLink.state, vl::LinkState::AwaitingDevice) << vl::theLink.state;
        EXPECT_EQ(vl::theLink.portId, -1);
        char status[80] = {};
        GetDlgItemText(vl::theLink.statusDialog, vx::res::IDC_STATUS_TEXT, status, sizeof status);
        EXPECT_STREQ(status, "Waiting for the Device to Come Back");
        pty = std::make_unique<PtyPair>();
        linkPort(*pty);
    } // a line hung up opens again at once: the first try has served it
    // Tried 1, 3 and 7 s after the loss: the device is back for the second
    // or the third try.
    ASSERT_TRUE(platform::test::pumpUntil(
        [] { return vl::theLink.state == vl::LinkState::Resynchronising; }, 8000));
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
    pty->write(packet(3, 0, 0, 0));
    EXPECT_EQ(answer(5), packet(9, 0, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DeviceVanishes,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(VANISHINGS))),
                       ::testing::Range(0, static_cast<int>(std::size(MOMENTS)))),
    [](const auto& info) {
        return std::string(VANISHINGS[std::get<0>(info.param)].name) +
               MOMENTS[std::get<1>(info.param)].name;
    });

TEST_F(ReliabilityApp, JobFolderDeletedWhileCurrentListsNothingAndASaveFails) {
    TempHome::writeJob(jobFolder() + "/001.vxo", "001-STORED");
    startServing();
    ASSERT_EQ(shownRows(), std::vector<std::string>{"001-STORED"});

    fs::remove_all(jobFolder());
    platform::test::setApplicationActive(false);
    platform::test::pumpFor(20);
    platform::test::setApplicationActive(true);
    platform::test::pumpUntil([] { return vx::jobstore::JobList.lineCount == 0; }, 1000);
    EXPECT_TRUE(shownRows().empty());
    EXPECT_EQ(vx::jobstore::JobList.lineCount, 0);

    const Bytes job = jobContent("002-LOST", Bytes(40, 0x55));
    pty->write(packet(1, 2, static_cast<int>(job.size()), sum8(job)));
    ASSERT_EQ(answer(5), packet(1, 2, 0, 0));
    pty->write(job);
    EXPECT_EQ(answer(5), packet(9, 2, 0, 0));
    EXPECT_TRUE(shownRows().empty());
    EXPECT_TRUE(paints());
    EXPECT_TRUE(running());
}

TEST_F(ReliabilityApp, AFloodAtFullSpeedKeepsMemoryAndWindowAndTheNextCommandIsAnswered) {
    TempHome::writeJob(jobFolder() + "/001.vxo", "001-STORED");
    startServing();
    std::mt19937 random(1222);
    Bytes flood(1 << 20);
    for (BYTE& b : flood) {
        b = static_cast<BYTE>(random());
    }
    const long residentBefore = residentBytes();
    long residentMost = residentBefore;

    // As much as the line takes, as fast as it takes it; the link hurried
    // along at one step per turn of the message loop.
    std::size_t sent = 0;
    for (int turn = 0; sent < flood.size(); ++turn) {
        const ssize_t n = ::write(pty->masterFd(), flood.data() + sent, flood.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        }
        pty->read(1 << 16, 0); // the plotter takes the PC's replies off the line
        hurriedTick();
        const COMSTAT stat = portStatus();
        ASSERT_LE(stat.cbInQue, static_cast<UINT>(vl::JOB_BUFFER_SIZE));
        ASSERT_LE(stat.cbOutQue, static_cast<UINT>(vl::JOB_BUFFER_SIZE));
        if (turn % 200 == 0) {
            ASSERT_TRUE(paints()) << "the window stopped painting during the flood";
            residentMost = std::max(residentMost, residentBytes());
        }
        ASSERT_LT(turn, 200000) << "the flood is not taken off the line";
    }
    residentMost = std::max(residentMost, residentBytes());
    EXPECT_LT(residentMost - residentBefore, static_cast<long>(flood.size()) / 2)
        << "memory grew with the flood";

    // The plotter finishes whatever the noise began, then asks again.
    bool idle = false;
    for (int i = 0; i < 20000 && !idle; ++i) {
        hurriedTick();
        pty->read(1 << 16, 0);
        const UINT waiting = portStatus().cbInQue;
        switch (vl::theLink.state) {
        case vl::LinkState::Resynchronising: // no command code yet: a packet that begins with one
                                             // ends it
            idle = waiting == 0;
            if (waiting > 0 && waiting < 5) {
                pty->write(packet(3, 0, 0, 0));
            }
            break;
        case vl::LinkState::Waiting:
            idle = waiting == 0;
            [[fallthrough]];
        case vl::LinkState::SearchGoAhead:
        case vl::LinkState::RecallGoAhead:
            if (waiting > 0 && waiting < 5) {
                pty->write(Bytes(5 - waiting, 0));
            }
            break;
        case vl::LinkState::SaveData:
            if (waiting < vl::theLink.saveLength) {
                pty->write(Bytes(vl::theLink.saveLength - waiting, 0));
            }
            break;
        default:
            break;
        }
    }
    ASSERT_TRUE(idle) << "LinkState " << vl::theLink.state;
    pty->drain(100);
    if (vl::theLink.state == vl::LinkState::Resynchronising) {
        // Still resynchronising after opening: a command code ends it.
        pty->write(packet(3, 0, 0, 0));
        ASSERT_EQ(answer(5), packet(9, 0, 0, 0));
    }
    pty->write(packet(3, 0, 0, 0));
    EXPECT_EQ(answer(5), packet(9, 0, 0, 0));
    EXPECT_TRUE(paints());
    EXPECT_TRUE(running());
}

} // namespace
