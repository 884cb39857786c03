// Ports on the network when the far end misbehaves: a server that floods
// the option negotiation and never reads, and one that goes away half way
// through a save.
#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "link/link.h"
#include "support/app_fixture.h"
#include "support/comm_port.h"
#include "support/home.h"
#include "support/link_fixture.h"
#include "support/memory.h"
#include "support/plotter_process.h"
#include "support/ser2net.h"
#include "testing/core.h"
#include "win/comm.h"

using namespace vxtest;
namespace fs = std::filesystem;
namespace vl = vx::link;

namespace {

// A server that takes the Com Port option, then sends what it is given
// without end and never reads its socket.
class HostileServer {
  public:
    explicit HostileServer(Bytes flood) : flood_(std::move(flood)) {
        listener_ = loopbackListener(&port_);
        thread_ = std::thread([this] { run(); });
    }
    ~HostileServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::size_t sent() const { return sent_; }
    void flood() { flooding_ = true; }

  private:
    void run() {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) {
            return;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
        const Bytes agree{255, 253, 44, 255, 251, 0, 255, 253, 0};
        ::send(fd, agree.data(), agree.size(), MSG_NOSIGNAL);
        while (!stop_ && !flooding_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (!stop_) {
            const ssize_t n = ::send(fd, flood_.data(), flood_.size(), MSG_NOSIGNAL);
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
            } else {
                pollfd w{fd, POLLOUT, 0};
                ::poll(&w, 1, 10);
            }
        }
        ::close(fd);
    }

    Bytes flood_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> flooding_{false};
    std::atomic<std::size_t> sent_{0};
};

class HostileNetworkPeer : public CommPortTest {
  protected:
    TempHome home;
};

TEST_F(HostileNetworkPeer, AServerThatFloodsAnswersAndNeverReadsFailsThePortAndMemoryStaysBounded) {
    struct Case {
        const char* name;
        Bytes unit;
    };
    Bytes doOne, toggles;
    for (int i = 0; i < 1000; ++i) {
        doOne.insert(doOne.end(), {255, 253, 1});
        // Takes and drops binary mode each time: every one is answered.
        toggles.insert(toggles.end(), {255, 252, 0, 255, 251, 0});
    }
    const Case cases[] = {{"IAC DO 1", doOne}, {"WILL/WONT BINARY", toggles}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.unit);
        TempHome::writeFile(home.path() + "/dosdevices/com2",
                            "rfc2217://127.0.0.1:" + std::to_string(server.port()) + "\n");
        openPort("COM2:", 5128);
        server.flood();
        const long before = residentBytes();
        long most = before;
        UINT errors = 0;
        EXPECT_TRUE(pollUntil(
            [&] {
                errors |= static_cast<UINT>(GetCommError(cid, nullptr));
                most = std::max(most, residentBytes());
                return (errors & CE_IOE) != 0;
            },
            20000, 2))
            << server.sent() << " bytes of flood sent";
        EXPECT_GT(server.sent(), 1u << 20) << "the kernel's buffers took all of it";
        // Socket buffers are the kernel's; the process keeps a few kilobytes.
        EXPECT_LT(most - before, 16L << 20) << "grew by " << (most - before) << " bytes";
        EXPECT_EQ(CloseComm(cid), 0);
        cid = -1;
    }
}

// The program serving a plotter behind the simulator's RFC 2217 server.
class NetworkPlotterApp : public AppFixture {
  protected:
    void startWith(std::vector<std::string> script) {
        script.insert(script.begin(), {"--rfc2217-listen", "0", "--settle", "300"});
        plotter = std::make_unique<PlotterProcess>(script);
        ASSERT_TRUE(plotter->waitForOutput("\n", 5000));
        const std::string first = plotter->output().substr(0, plotter->output().find('\n'));
        ASSERT_EQ(first.rfind("rfc2217: ", 0), 0u) << first;
        TempHome::writeFile(home.path() + "/dosdevices/com1",
                            "rfc2217://" + first.substr(9) + "\n");
        home.writeProfile("tov.ini", tovIni({"Cutter=9999,0,0,0,0,0,COM1:"}, "C:\\VESSAROS"));
        ASSERT_TRUE(start());
    }
    static std::string hexOf(const Bytes& bytes) {
        std::ostringstream text;
        for (const BYTE b : bytes) {
            text << std::hex << (b >> 4) << (b & 15);
        }
        return text.str();
    }

    std::unique_ptr<PlotterProcess> plotter;
};

// The part of the save that came before the server went is never read as
// commands: here it holds a whole save of job 10.
TEST_F(NetworkPlotterApp, ServerGoneMidSaveStoresNothing) {
    const Bytes ghost = jobContent("010-GHOST", Bytes(8, 0x44));
    Bytes inner = packet(1, 10, static_cast<int>(ghost.size()), sum8(ghost));
    inner.insert(inner.end(), ghost.begin(), ghost.end());
    ASSERT_LT(inner.size(), 100u);
    startWith({"raw", hexOf(packet(1, 7, 100, 0)), ";", "expect", hexOf(packet(1, 7, 0, 0)), ";",
               "raw", hexOf(inner)});
    // The program answers only while its messages are pumped.
    for (int waited = 0; waited < 10000 && !plotter->waitForOutput("] done", 1); waited += 20) {
        platform::test::pumpFor(20);
    }
    EXPECT_EQ(plotter->wait(2000), 0) << plotter->output();
    platform::test::pumpFor(2000);
    EXPECT_TRUE(running());
    EXPECT_FALSE(fs::exists(jobFolder() + "/010.vxo")) << "stale bytes were read as a save\n"
                                                       << plotter->output();
    EXPECT_FALSE(fs::exists(jobFolder() + "/007.vxo"));
    // The server is gone: the device is awaited (or, back already, served).
    EXPECT_TRUE(vl::theLink.state == vl::LinkState::AwaitingDevice ||
                vl::theLink.state == vl::LinkState::Resynchronising ||
                vl::theLink.state == vl::LinkState::Waiting)
        << vl::theLink.state;
}

// A name server that takes seconds to answer holds neither the window nor
// the link: the messages are pumped as always while the opening waits, and
// the plotter is served once the name resolves.
TEST_F(NetworkPlotterApp, ASlowNameServerHoldsNothingUp) {
    using Clock = std::chrono::steady_clock;
    const auto answered = std::make_shared<std::atomic<bool>>(false);
    platform::test::replaceNameLookup([answered](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        answered->store(true);
        return std::optional<std::string>("127.0.0.1");
    });
    startWith({"noop"});
    const std::string url = vxtest::TempHome::readFile(home.path() + "/dosdevices/com1");
    TempHome::writeFile(home.path() + "/dosdevices/com1",
                        "rfc2217://plotter-server:" + url.substr(url.rfind(':') + 1));
    Clock::duration longest{};
    const Clock::time_point start = Clock::now();
    while (!plotter->waitForOutput("] done", 5) &&
           Clock::now() - start < std::chrono::seconds(15)) {
        const Clock::time_point before = Clock::now();
        platform::test::pumpFor(10);
        longest = std::max(longest, Clock::now() - before);
    }
    EXPECT_TRUE(answered->load()) << "the lookup was not asked";
    EXPECT_EQ(plotter->wait(2000), 0) << plotter->output();
    // A step of the link, not the lookup's 2.5 s.
    EXPECT_LT(longest, std::chrono::milliseconds(100));
    platform::test::replaceNameLookup(nullptr);
}

} // namespace
